#pragma once
// Mode trials on the displays' interfaces: a mode set for a while, then set
// back unless confirmed; the trial record on disk that lets a restart set
// back a trial it cut short; the changes told to the trial observer.
//
// Locking: every operation but expire is called with the display manager's
// guard held (start releases it while a new trial's record is written), and
// tells the timekeeping (ModeTrial, its own lock) under it;
// the timer thread takes the guard only in expire, for the revert's writes.
// The record's next content is noted under the guard (mPendingLock, the
// innermost lock, guards it) and written by writeRecord, ordered by
// mRecordLock, mostly once the guard is released: a RecordFlush declared
// before the guard's lock_guard writes it when both go out of scope.

#include <mutex>

#include "display/DisplayNode.h"
#include "display/ModeTrial.h"
#include "display/TrialObserver.h"
#include "display/TrialRecord.h"

class InterfaceRegistry;

// The outcome of a trial operation; the command room turns it into a reply.
enum TrialResult : int {
    TrialStarted,
    TrialNoIface,           // no such interface on the display
    TrialOtherIface,        // a trial runs for another interface of the display
    TrialModeNotSupported,  // not in the interface's `modes`, or too long
    TrialInvalidTime,       // seconds out of range
    TrialFailed,            // no timer, `modes` unreadable or the write failed; nothing written
    TrialConfirmed,
    TrialReverted,
    TrialRevertFailed,  // the trial ended, but its target could not be written
    TrialNone,          // no trial runs on the display
};

class TrialController {
  public:
    // guard: the display manager's; registry: the lists it guards.
    TrialController(std::mutex &guard, InterfaceRegistry &registry);
    TrialController(const TrialController &) = delete;
    TrialController &operator=(const TrialController &) = delete;

    // Sets mode on node (of display index) for seconds and remembers the mode
    // it replaces as the revert target; a trial of the same interface is
    // restarted and keeps its target. `modes` is read once: what it allowed
    // is written. TrialFailed, with no trial started and nothing told, when
    // the list cannot be read or the mode's write fails (logged). guard
    // holds the display manager's guard; a new trial releases it while its
    // record is written, and starts again when its interface changed
    // meanwhile (TrialFailed after three attempts). The caller's RecordFlush
    // writes what is left.
    TrialResult start(std::unique_lock<std::mutex> &guard, DisplayNode *node, int index,
                      const char *mode, int seconds);
    // Ends the display's trial, keeping the mode.
    TrialResult confirm(int index);
    // Ends the display's trial, setting its revert target back.
    TrialResult revert(int index);
    // Reverts the display's trial when it runs on its HDMI interface (an unplug).
    void revertHdmi(int index);
    // Ends the display's trial when it runs on node, without a revert: a
    // mode the daemon wrote to node in the trial's place (mode set, a
    // hot-plug reaction, interface switch) stands, and is told as ended.
    void endTrialOf(int index, DisplayNode *node);
    // After the start-up sequence: when it wrote the modes (wrote), sets back
    // the modes of trials a restart cut short, as the record names them, and
    // removes the record; else the record waits for a start that gets through.
    void afterStartup(bool wrote, bool choiceSaved);

    // The trials running now, display 0 first: their count. Any thread.
    int running(ModeTrial::Snapshot out[ModeTrial::kDisplays]) const {
        return mTrial.snapshot(out);
    }
    void setObserver(TrialObserver *observer) { mObserver = observer; }
    // The timekeeping; tests replace its clock.
    ModeTrial &modeTrial() { return mTrial; }
    // Stops the timer thread; first on destruction of the manager.
    void stop() { mTrial.stop(); }

    // Writes the record noted under the guard once it is gone: declared
    // before the lock_guard, it outlives it. When nothing was noted since it
    // was made, it writes nothing and so never waits for another thread's
    // slow write (a plug during a trial start's record on slow flash).
    struct RecordFlush {
        explicit RecordFlush(TrialController &t) : trials(t), before(t.pendingVersion()) {}
        ~RecordFlush() {
            if (trials.pendingVersion() != before) trials.writeRecord();
        }
        RecordFlush(const RecordFlush &) = delete;
        RecordFlush &operator=(const RecordFlush &) = delete;
        TrialController &trials;
        const unsigned long before;
    };

  private:
    // The trial record as it is to be: the trials running (and adding, about
    // to begin, when not null), and a version that grows with each change.
    struct PendingRecord {
        TrialRecord::Entry entries[TrialRecord::kEntriesMax];
        int count = 0;
        unsigned long version = 0;
    };
    // The timer thread's call for a trial whose deadline passed.
    void expire(int index, unsigned long generation);
    // Writes an ended trial's target back and tells the revert, or that it
    // failed; false when it failed.
    bool applyRevert(const ModeTrial::Trial &trial);
    // Sets back the trials the record names, and removes it.
    void restoreInterrupted(bool choiceSaved);
    // Takes down what the record is to hold now. Written by writeRecord.
    void noteRecord(const ModeTrial::Trial *adding);
    // Puts the record noted last on disk (or removes it when it holds no
    // trial) unless that was done already; false (logged) when it failed.
    // With or without the guard; never under mRecordLock.
    bool writeRecord();
    // The version of the record noted last.
    unsigned long pendingVersion() {
        std::lock_guard<std::mutex> lock(mPendingLock);
        return mPendingRecord.version;
    }
    void tell(TrialObserver::Kind kind, int display, const char *iface, const char *mode,
              int seconds = 0);

    std::mutex &mGuard;
    InterfaceRegistry &mRegistry;
    TrialObserver *mObserver = nullptr;  // under the guard; none: not told
    // A trial whose record is being written with the guard released: every
    // record noted meanwhile holds it. Under the guard.
    ModeTrial::Trial mStarting;
    bool mHasStarting = false;
    std::mutex mPendingLock;
    PendingRecord mPendingRecord;  // under mPendingLock
    std::mutex mRecordLock;
    unsigned long mWrittenVersion = 0;  // under mRecordLock
    // Its timer thread calls expire; it is stopped first on destruction.
    ModeTrial mTrial{
        [this](int display, unsigned long generation) { expire(display, generation); }};
};
