#pragma once
// The registry of output interfaces and everything done to them: the start-up
// policy, the operations behind the interface and mode commands, the saved
// configuration and the hot-plug reaction.
//
// The command thread and the uevent thread share the lists. saveConfig, init,
// the command operations, inspect and the hot-plug reaction take mLock (the reaction
// releases it for every pause); the registry and node accessors (readSysfs ...
// updatesinkaudioinfo) and readConfig do not, and are called with mLock held,
// or during construction before any listener thread exists.

#include <functional>
#include <mutex>

#include "display/DisplayNode.h"

class SocketClient;

class DisplayManager {
  public:
    DisplayManager();
    virtual ~DisplayManager();
    DisplayManager(const DisplayManager &) = delete;
    DisplayManager &operator=(const DisplayManager &) = delete;

    // Registry: scan and ordered insertion.
    int readSysfs();
    void display_list_add(DisplayNode *node);
    static const char *ifaceTypeToName(int type);
    static int ifaceNameToType(const char *name);
    // The name interface list shows for a type: its text, "Unknown" for none.
    static const char *ifaceListName(int type);

    // Access to one node's attributes.
    int operateIfaceEnable(DisplayNode *node, int operate);
    int readConnect(DisplayNode *node);
    int operateIfaceMode(DisplayNode *node, int operate, char *mode);
    void setLed(DisplayNode *node);
    void updatesinkaudioinfo(DisplayNode *node);

    // Saved configuration and boot parameter record.
    int readConfig();
    void saveConfig();
    static const char *findBaseParameterPath();
    int readUbootConfig(char *hdmiMode, char *tvMode);

    // Start-up activation policy; runs once, from the constructor.
    void init();

    // Operations behind the interface, mode and utils commands.
    void listInterfaces(SocketClient *cli, int display);
    void getCurrentInterface(SocketClient *cli, int display);
    int enableIface(int display, const char *iface, int enable);
    void listModes(SocketClient *cli, int display, const char *iface);
    void getMode(SocketClient *cli, int display, const char *iface);
    int setMode(int display, const char *iface, const char *mode);
    void switchInterface(int display);
    void switchFramebuffer(int display, int xres, int yres);
    void get3DModes(SocketClient *cli, int display, const char *iface);
    void get3DMode(SocketClient *cli, int display, const char *iface);
    int set3DMode(int display, const char *iface, const char *value);

    // State report: runs look over both lists (null when empty) with mLock
    // held, so that the nodes and the driver's attributes are seen between
    // two steps of any other thread, never in the middle of one. look only
    // reads, and quickly: the hot-plug reaction waits for it.
    using LookFn = std::function<void(const DisplayNode *mainList, const DisplayNode *auxList)>;
    void inspect(const LookFn &look);
    // The sink audio property as stored now, into value (PROPERTY_VALUE_MAX
    // bytes); its length.
    static int sinkAudio(char *value);

    // Hot-plug reaction (uevent thread).
    void setHDMIEnable(int display);
    void setHDMIDisable(int display);

    // Pause of the hot-plug reaction, in microseconds; usleep unless replaced.
    // Always called with mLock released. Set it before any thread runs.
    using SleepFn = std::function<void(unsigned usec)>;
    void setSleep(SleepFn sleep);

    DisplayNode *mMainDisplayList = nullptr;  // display 0
    DisplayNode *mAuxDisplayList = nullptr;   // display 1
    int mInitialized = 0;                     // 1 once init has begun

  private:
    // Head of the list a display index selects: 0 main, anything else aux.
    DisplayNode *listFor(int display) const;
    // First node of the display's list whose type is that of the name.
    DisplayNode *findIface(int display, const char *iface) const;
    // The first HDMI node of the display for a 3D request, or null after
    // replying 501 (a name other than "HDMI", or no HDMI interface).
    DisplayNode *findHdmiFor3D(SocketClient *cli, int display, const char *iface);
    // Frees every node of both lists and empties them.
    void clearLists();
    void sleepFor(unsigned usec);

    std::mutex mLock;  // guards the lists' node fields across threads
    SleepFn mSleep;    // empty: usleep
};
