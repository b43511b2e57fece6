#pragma once
// The one object the other rooms call for the displays: the operations behind
// the interface, mode and utils commands, the state report, the saved
// configuration, the hot-plug reaction and mode trials. Each job is a part of
// its own: InterfaceRegistry (the lists), NodeAttributes (every attribute
// read and write), StartupPolicy, HotplugReaction and TrialController.
//
// Locking: mLock is the display guard. It guards the lists and every node
// field, across the command thread, the uevent thread and the trial timer;
// every operation here takes it (the hot-plug reaction releases it for each
// pause, saveConfig holds it only while it copies what it writes, a trial
// start releases it while its record is written), and the
// parts are called with it held, or during construction before any thread
// exists. mSaveLock lets one save run at a time; it is taken before mLock,
// never under it. The trial record's own two locks live in TrialController.

#include <functional>
#include <memory>
#include <mutex>

#include "display/DisplayNode.h"
#include "display/HotplugReaction.h"
#include "display/InterfaceRegistry.h"
#include "display/ModeTrial.h"
#include "display/NodeAttributes.h"
#include "display/TrialController.h"
#include "display/TrialObserver.h"

class DisplayManager {
  public:
    DisplayManager();
    virtual ~DisplayManager();
    DisplayManager(const DisplayManager &) = delete;
    DisplayManager &operator=(const DisplayManager &) = delete;

    // Registry: scan and ordered insertion (InterfaceRegistry).
    int readSysfs() { return mRegistry.scan(); }
    void display_list_add(DisplayNode *node) { mRegistry.add(node); }
    static const char *ifaceTypeToName(int type) { return InterfaceRegistry::typeToName(type); }
    static int ifaceNameToType(const char *name) { return InterfaceRegistry::nameToType(name); }
    // The name interface list shows for a type: its text, "Unknown" for none.
    static const char *ifaceListName(int type) { return InterfaceRegistry::listName(type); }

    // Access to one node's attributes (NodeAttributes): operation 0 reads into
    // the node, 1 writes from it. mLock held.
    int operateIfaceEnable(DisplayNode *node, int operate) {
        return NodeAttributes::operateIfaceEnable(node, operate);
    }
    int readConnect(DisplayNode *node) { return NodeAttributes::readConnect(node); }
    int operateIfaceMode(DisplayNode *node, int operate, char *mode) {
        return NodeAttributes::operateIfaceMode(node, operate, mode);
    }
    void setLed(DisplayNode *node) { NodeAttributes::setLed(node); }
    void updatesinkaudioinfo(DisplayNode *node) { NodeAttributes::updatesinkaudioinfo(node); }

    // Saved configuration and boot parameter record.
    int readConfig();
    // 0 when the configuration file and the boot record (where the device
    // has a boot partition) were written whole; -1, each failure logged, else.
    int saveConfig();
    static const char *findBaseParameterPath();
    int readUbootConfig(char *hdmiMode, char *tvMode);

    // Start-up activation policy (StartupPolicy); runs once, from the constructor.
    void init();

    // Operations behind the interface, mode and utils commands. Each returns
    // what it found; the command room turns it into the replies.
    // Called with each item of a list, in order, with mLock held.
    using ItemFn = std::function<void(const char *item)>;
    // The display's interface names, in list order; -1 (each not called)
    // when the display has no interface.
    int listInterfaces(int display, const ItemFn &each);
    // The first interface both on and connected, else the display's first;
    // -1 when the display has no interface.
    int getCurrentInterface(int display, const char **name);
    // The results of enableIface and setMode besides 0 (done) and -1.
    static constexpr int kNoIface = -3;     // the display has no such interface
    static constexpr int kNotOffered = -4;  // setMode: `modes` lacks it, or too long
    // 0, kNoIface, or -1 when the write failed (or before start-up).
    int enableIface(int display, const char *iface, int enable);
    // The lines of the interface's `modes`, each without its last character
    // (an unreadable list is empty); -1 when there is no such interface.
    int listModes(int display, const char *iface, const ItemFn &each);
    // The interface's mode, read now, into mode (kModeMax bytes); -1 when
    // there is no such interface.
    int getMode(int display, const char *iface, char *mode);
    // setMode's result when the list could not be read or the write failed.
    static constexpr int kWriteFailed = -2;
    // Writes mode when the interface's `modes`, read once, lists it; it
    // becomes the chosen mode and ends a trial on the interface. 0,
    // kNoIface, kNotOffered or kWriteFailed (nothing changed).
    int setMode(int display, const char *iface, const char *mode);
    // 0, or -1 when one of its writes failed.
    int switchInterface(int display);
    // 0, or -1 (logged) when the framebuffer could not be opened or the
    // resolution not be read or set.
    int switchFramebuffer(int display, int xres, int yres);
    // The outcome of a 3D query.
    enum Query3D : int {
        Found3D,    // value holds the value
        None3D,     // the attribute holds none
        NotHdmi3D,  // the name is not "HDMI"
        NoIface3D,  // the display has no HDMI interface
    };
    // The 3D modes (first line of `3dmode`) or the current 3D mode (second
    // line), past the last "=", into value (kDisplayPathMax bytes).
    Query3D get3DModes(int display, const char *iface, char *value);
    Query3D get3DMode(int display, const char *iface, char *value);
    int set3DMode(int display, const char *iface, const char *value);

    // State report: runs look over both lists (null when empty) with mLock
    // held, so that the nodes and the driver's attributes are seen between
    // two steps of any other thread, never in the middle of one. look only
    // reads, and quickly: the hot-plug reaction waits for it.
    using LookFn = std::function<void(const DisplayNode *mainList, const DisplayNode *auxList)>;
    void readState(const LookFn &look);
    // The sink audio property as stored now, into value (PROPERTY_VALUE_MAX
    // bytes); its length.
    static int sinkAudio(char *value) { return NodeAttributes::sinkAudio(value); }

    // Hot-plug reaction (uevent thread; HotplugReaction).
    void setHDMIEnable(int display) { mHotplug.plugged(display); }
    // laterEvent, when given, is asked between the unplug's connect polls
    // whether a later plug or unplug of the display is waiting: true ends
    // the polls with nothing changed, and setHDMIDisable returns true (the
    // caller reacts to that event in this one's place).
    bool setHDMIDisable(int display, const std::function<bool()> &laterEvent = {}) {
        return mHotplug.unplugged(display, laterEvent);
    }

    // Mode trials (TrialController): a mode set for a while, then set back
    // unless confirmed.
    using TrialResult = ::TrialResult;
    using enum ::TrialResult;
    // Sets mode on the interface for seconds (a negative value is invalid)
    // and remembers the mode it replaces as the revert target; a trial of the
    // same interface is restarted and keeps its target. `modes` is read
    // once. TrialFailed, with no trial started and nothing broadcast, when
    // the list cannot be read or the mode's write fails (logged). The guard
    // is not held while a new trial's record reaches the disk; the start is
    // made again if its interface changed meanwhile.
    TrialResult tryMode(int display, const char *iface, const char *mode, int seconds);
    // Ends the display's trial, keeping the mode.
    TrialResult confirmTrial(int display);
    // Ends the display's trial, setting its revert target back.
    TrialResult revertTrial(int display);
    // The trials running now, display 0 first: their count.
    int runningTrials(ModeTrial::Snapshot out[ModeTrial::kDisplays]) const {
        return mTrials.running(out);
    }
    // Who hears of trial changes (null: nobody); takes mLock, so that no
    // change is told to an observer after it was taken away.
    void setTrialObserver(TrialObserver *observer);
    // The trial bookkeeping; tests replace its clock.
    ModeTrial &modeTrial() { return mTrials.modeTrial(); }

    // Pause of the hot-plug reaction, in microseconds; usleep unless replaced.
    // Always called with mLock released. Set it before any thread runs.
    using SleepFn = HotplugReaction::SleepFn;
    void setSleep(SleepFn sleep) { mHotplug.setSleep(std::move(sleep)); }

  private:
    std::mutex mLock;      // the display guard (see above)
    std::mutex mSaveLock;  // one save at a time; taken before mLock, never under it
    InterfaceRegistry mRegistry;

  public:
    DisplayNode *&mMainDisplayList = mRegistry.mMain;  // display 0
    DisplayNode *&mAuxDisplayList = mRegistry.mAux;    // display 1
    int mInitialized = 0;                              // 1 once init has begun
    bool mChoiceSaved = false;                         // start-up read a saved configuration

  private:
    // A copy of a list as a save writes it, taken under mLock.
    struct SavedList {
        std::unique_ptr<DisplayNode[]> nodes;
        DisplayNode *head = nullptr;  // the first node of the copy; null when empty
    };
    // Copies list into *out, each interface with its chosen mode as mode.
    // False when no memory could be had. mLock held.
    static bool copyForSave(const DisplayNode *list, SavedList *out);
    // The first HDMI node of the display for a 3D request, in *node; the
    // query's outcome when there is none.
    Query3D findHdmiFor3D(int display, const char *iface, DisplayNode **node);
    // Line wanted (1 or 2) of the interface's `3dmode`, past its last "=".
    Query3D read3DLine(int display, const char *iface, int wanted, char *value);

    TrialController mTrials{mLock, mRegistry};
    HotplugReaction mHotplug{mLock, mRegistry, mTrials, mInitialized};
};
