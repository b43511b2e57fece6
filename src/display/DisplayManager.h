#pragma once
// The registry of output interfaces and everything done to them: the start-up
// policy, the operations behind the interface and mode commands, the saved
// configuration and the hot-plug reaction.
//
// The command thread, the uevent thread and the trial timer (which reverts a
// mode trial nobody confirmed) share the lists. saveConfig (only while it
// copies what it writes), init, the command operations, readState and the
// hot-plug reaction take mLock (the reaction releases it for every pause);
// the registry and node accessors (readSysfs ... updatesinkaudioinfo) and
// readConfig do not, and are called with mLock held,
// or during construction before any listener thread exists.

#include <functional>
#include <memory>
#include <mutex>

#include "display/DisplayNode.h"
#include "display/ModeTrial.h"
#include "display/TrialObserver.h"
#include "display/TrialRecord.h"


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

    // Access to one node's attributes: operation 0 reads into the node, 1
    // writes from it. A failed write is logged (path and reason) and gives
    // -1; the node then keeps the value it had (operateIfaceMode: the mode
    // is remembered only once written; a mode `modes` does not list is not
    // written and gives 0).
    int operateIfaceEnable(DisplayNode *node, int operate);
    int readConnect(DisplayNode *node);
    int operateIfaceMode(DisplayNode *node, int operate, char *mode);
    void setLed(DisplayNode *node);
    void updatesinkaudioinfo(DisplayNode *node);

    // Saved configuration and boot parameter record.
    int readConfig();
    // 0 when the configuration file and the boot record (where the device
    // has a boot partition) were written whole; -1, each failure logged, else.
    int saveConfig();
    static const char *findBaseParameterPath();
    int readUbootConfig(char *hdmiMode, char *tvMode);

    // Start-up activation policy; runs once, from the constructor.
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
    int enableIface(int display, const char *iface, int enable);
    // The lines of the interface's `modes`, each without its last character
    // (an unreadable list is empty); -1 when there is no such interface.
    int listModes(int display, const char *iface, const ItemFn &each);
    // The interface's mode, read now, into mode (kModeMax bytes); -1 when
    // there is no such interface.
    int getMode(int display, const char *iface, char *mode);
    // setMode's result when the mode is listed and its write failed.
    static constexpr int kWriteFailed = -2;
    int setMode(int display, const char *iface, const char *mode);
    // 0, or -1 when one of its writes failed.
    int switchInterface(int display);
    void switchFramebuffer(int display, int xres, int yres);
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
    static int sinkAudio(char *value);

    // Hot-plug reaction (uevent thread).
    void setHDMIEnable(int display);
    void setHDMIDisable(int display);

    // Mode trials: a mode set for a while, then set back unless confirmed.
    // The outcome of a trial operation; the command layer turns it into a reply.
    enum TrialResult : int {
        TrialStarted,
        TrialNoIface,           // no such interface on the display
        TrialOtherIface,        // a trial runs for another interface of the display
        TrialModeNotSupported,  // not in the interface's `modes`, or too long
        TrialInvalidTime,       // seconds out of range
        TrialFailed,            // the timer could not be started; nothing written
        TrialConfirmed,
        TrialReverted,
        TrialRevertFailed,  // the trial ended, but its target could not be written
        TrialNone,  // no trial runs on the display
    };
    // Sets mode on the interface for seconds (a negative value is invalid)
    // and remembers the mode it replaces as the revert target; a trial of the
    // same interface is restarted and keeps its target. TrialFailed, with no
    // trial started and nothing broadcast, when the mode's write fails.
    TrialResult tryMode(int display, const char *iface, const char *mode, int seconds);
    // Ends the display's trial, keeping the mode.
    TrialResult confirmTrial(int display);
    // Ends the display's trial, setting its revert target back.
    TrialResult revertTrial(int display);
    // The trials running now, display 0 first: their count.
    int runningTrials(ModeTrial::Snapshot out[ModeTrial::kDisplays]) const;
    // Who hears of trial changes (null: nobody); takes mLock, so that no
    // change is told to an observer after it was taken away.
    void setTrialObserver(TrialObserver *observer);
    // The trial bookkeeping; tests replace its clock.
    ModeTrial &modeTrial() { return mTrial; }

    // Pause of the hot-plug reaction, in microseconds; usleep unless replaced.
    // Always called with mLock released. Set it before any thread runs.
    using SleepFn = std::function<void(unsigned usec)>;
    void setSleep(SleepFn sleep);

    DisplayNode *mMainDisplayList = nullptr;  // display 0
    DisplayNode *mAuxDisplayList = nullptr;   // display 1
    int mInitialized = 0;                     // 1 once init has begun
    bool mChoiceSaved = false;                // start-up read a saved configuration

  private:
    // Head of the list a display index selects: 0 main, anything else aux.
    DisplayNode *listFor(int display) const;
    // First node of the display's list whose type is that of the name.
    DisplayNode *findIface(int display, const char *iface) const;
    // The first HDMI node of the display for a 3D request, in *node; the
    // query's outcome when there is none.
    Query3D findHdmiFor3D(int display, const char *iface, DisplayNode **node);
    // Line line (1 or 2) of the interface's `3dmode`, past its last "=".
    Query3D read3DLine(int display, const char *iface, int line, char *value);
    // operateIfaceEnable with operation 1: writes node->enable. False when
    // the write failed; node->enable is then set back to previous (what the
    // driver still holds). *receivedOne (optional): the attribute received 1.
    bool writeEnableState(DisplayNode *node, int previous, bool *receivedOne);
    // Sets node->enable and writes it; on failure the old state is kept.
    bool setEnable(DisplayNode *node, int enable);
    // Writes mode to the node's `mode` attribute without the `modes` check
    // and remembers it; false (the remembered mode kept) when the write failed.
    bool writeMode(DisplayNode *node, const char *mode);
    // Frees every node of both lists and empties them.
    void clearLists();
    void sleepFor(unsigned usec);
    // Writes the interface's chosen mode when its `modes` list holds it, else
    // the mode ModePick finds in its place (logged); nothing for an empty or
    // unreadable list. What is written becomes the node's mode; the chosen
    // one stays.
    int writeChosenMode(DisplayNode *node);
    // The debug line of every mode write the daemon asks for.
    static void logModeWrite(const DisplayNode *node, const char *mode);
    // Makes mode the interface's chosen one.
    static void choose(DisplayNode *node, const char *mode);
    // True when the interface's `modes` attribute lists mode, read now.
    bool modeListed(const DisplayNode *node, const char *mode) const;
    // The timer thread's call for a trial whose deadline passed.
    void expireTrial(int display, unsigned long generation);
    // A copy of a list as a save writes it, taken under mLock.
    struct SavedList {
        std::unique_ptr<DisplayNode[]> nodes;
        DisplayNode *head = nullptr;  // the first node of the copy; null when empty
    };
    // Copies list into *out, each interface with its chosen mode as mode.
    // False when no memory could be had. mLock held.
    static bool copyForSave(const DisplayNode *list, SavedList *out);
    // The start-up sequence proper, run once by init; false when it stopped
    // at the framebuffer gate, having written nothing. mLock held.
    bool runStartupSequence();
    // Sets back the modes of trials a restart cut short, as the trial record
    // names them, and removes the record. mLock held, after the start-up sequence.
    void restoreInterruptedTrials();
    // The trial record as it is to be: the trials running (and adding, about
    // to begin, when not null), and a version that grows with each change.
    struct PendingRecord {
        TrialRecord::Entry entries[TrialRecord::kEntriesMax];
        int count = 0;
        unsigned long version = 0;
    };
    // Takes down what the record is to hold now; mLock held. Written by
    // writeTrialRecord, once mLock is released where the wait matters.
    void noteTrialRecord(const ModeTrial::Trial *adding);
    // Puts the record noted last on disk (or removes it when it holds no
    // trial) unless that was done already; false (logged) when it failed.
    // With or without mLock; never under mRecordLock.
    bool writeTrialRecord();
    // Both at once, for a trial's start: its way back is on disk before its
    // mode is written. mLock held.
    bool storeTrialRecord(const ModeTrial::Trial *adding);
    // Writes the record noted under mLock once the guard is gone: declared
    // before the lock_guard, it outlives it.
    struct TrialRecordFlush {
        DisplayManager *manager;
        ~TrialRecordFlush() { manager->writeTrialRecord(); }
    };
    // Writes an ended trial's target back and broadcasts the revert, or that
    // it failed; false when it failed. mLock held.
    bool applyRevert(const ModeTrial::Trial &trial);
    // Ends the display's trial when it runs on node, without a revert
    // (the node's mode stands, and is chosen). mLock held.
    void endTrialOf(int display, DisplayNode *node);
    // Tells the observer of one trial change. mLock held.
    void tellTrial(TrialObserver::Kind kind, int display, const char *iface, const char *mode,
                   int seconds = 0);

    std::mutex mLock;      // guards the lists' node fields across threads
    std::mutex mSaveLock;  // one save at a time; taken before mLock, never under it
    // The trial record: mPendingLock guards mPendingRecord (innermost lock);
    // mRecordLock, taken after mLock or without it, orders its writes.
    std::mutex mPendingLock;
    PendingRecord mPendingRecord;
    std::mutex mRecordLock;
    unsigned long mWrittenVersion = 0;  // under mRecordLock
    SleepFn mSleep;    // empty: usleep
    TrialObserver *mTrialObserver = nullptr;  // under mLock; none: not told
    // Its timer thread calls expireTrial; it is stopped first on destruction.
    ModeTrial mTrial{[this](int display, unsigned long generation) {
        expireTrial(display, generation);
    }};
};
