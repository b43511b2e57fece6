#pragma once
// The running mode trials, at most one per display, and the one timer thread
// that hands a trial nobody confirmed back for its revert when its deadline
// passes. It keeps the bookkeeping only: the display manager writes the
// modes and broadcasts, under its own guard.
//
// Lock order: the display manager's guard before this object's lock. The
// timer thread holds only this object's lock while it waits, and calls the
// expiry callback with no lock held; the callback takes the manager's guard
// and then claims the trial again with takeExpired.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "display/DisplayNode.h"

class ModeTrial {
  public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    // The monotonic clock the deadlines are kept on; steady_clock unless replaced.
    using NowFn = std::function<TimePoint()>;
    // Called on the timer thread, without any lock, once the deadline of the
    // trial of generation on display has passed.
    using ExpireFn = std::function<void(int display, unsigned long generation)>;

    static constexpr int kDisplays = 2;
    static constexpr int kMinSeconds = 1;
    static constexpr int kMaxSeconds = 600;

    // One running trial.
    struct Trial {
        DisplayNode *node = nullptr;  // the interface on trial
        int display = 0;              // 0 or 1
        char iface[kNameMax] = {};    // the interface's name as listed
        char mode[kModeMax] = {};     // the mode on trial
        char target[kModeMax] = {};   // the mode a revert sets back
        int seconds = 0;              // the trial's length as asked
        TimePoint deadline{};
        unsigned long generation = 0;  // changes with every start and restart
    };

    // What a reader outside the manager may see of a running trial.
    struct Snapshot {
        int display = 0;
        char iface[kNameMax] = {};
        char mode[kModeMax] = {};
        char target[kModeMax] = {};
        int remainingSeconds = 0;  // rounded up; 0 once the deadline has passed
    };

    explicit ModeTrial(ExpireFn expire);
    ~ModeTrial();
    ModeTrial(const ModeTrial &) = delete;
    ModeTrial &operator=(const ModeTrial &) = delete;

    // Replaces the clock; set it before the first trial starts.
    void setClock(NowFn now);
    // Makes the timer read the clock again (after a replaced clock moved on).
    void wake();
    // Stops and joins the timer thread; trials still running stay unserved.
    void stop();

    // Starts the timer thread unless it runs; false when it cannot be started.
    bool ensureTimer();
    // A copy of the trial running on display in *out; false when none runs.
    bool find(int display, Trial *out) const;
    // Starts (or restarts) the trial of trial.display: its deadline becomes
    // now + trial.seconds and it gets a new generation.
    void begin(const Trial &trial);
    // Ends the trial of display, with a copy in *out; false when none runs.
    bool end(int display, Trial *out);
    // Ends the trial of display if it is still the one of generation.
    bool takeExpired(int display, unsigned long generation, Trial *out);
    // The running trials, display 0 first: their count, at most kDisplays.
    int snapshot(Snapshot out[kDisplays]) const;

  private:
    static void *threadStart(void *self);
    void run();
    TimePoint now() const;

    ExpireFn mExpire;
    NowFn mNow;  // empty: steady_clock

    mutable std::mutex mLock;  // guards everything below
    std::condition_variable mWakeCond;
    bool mActive[kDisplays] = {};
    Trial mTrials[kDisplays];
    unsigned long mNextGeneration = 1;
    bool mStop = false;
    bool mRunning = false;
    pthread_t mThread{};
};
