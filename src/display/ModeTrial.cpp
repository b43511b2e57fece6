/*
 * Keeps one slot per display and a thread that sleeps until the earliest deadline among them.
 * begin fills a slot and wakes the thread; end and takeExpired empty it. When a deadline passes,
 * the thread reports display and generation through the callback, which has to claim the trial
 * with takeExpired. begin does not start the thread, so without a successful ensureTimer a trial
 * never expires.
 */
#include "display/ModeTrial.h"

#include <cstring>
#include <utility>

#include "platform/Log.h"

namespace {
constexpr const char *kTag = "Displaymanager";
}  // namespace

ModeTrial::ModeTrial(ExpireFn expire) : mExpire(std::move(expire)) {}

ModeTrial::~ModeTrial() {
    stop();
}

void ModeTrial::setClock(NowFn now) {
    std::lock_guard<std::mutex> lock(mLock);
    mNow = std::move(now);
}

// Called with mLock held, so a replaced clock must not call back into this object.
ModeTrial::TimePoint ModeTrial::now() const {
    return mNow ? mNow() : Clock::now();
}

void ModeTrial::wake() {
    // Taking the lock orders the wake after any clock check in progress.
    { std::lock_guard<std::mutex> lock(mLock); }
    mWakeCond.notify_all();
}

void ModeTrial::stop() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mRunning) return;
        mStop = true;
    }
    mWakeCond.notify_all();
    // Joined without mLock, which run needs in order to see mStop and return. The caller must not
    // hold a lock the expiry callback waits for, nor be that callback, or the join cannot finish.
    pthread_join(mThread, nullptr);
    std::lock_guard<std::mutex> lock(mLock);
    mRunning = false;
    mStop = false;
}

bool ModeTrial::ensureTimer() {
    std::lock_guard<std::mutex> lock(mLock);
    if (mRunning) return true;
    // The new thread blocks on mLock in run until mRunning is set. pthread_create returns its
    // error instead of setting errno.
    const int rc = pthread_create(&mThread, nullptr, threadStart, this);
    if (rc != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] cannot start the trial timer: %s",
                            "modeTrial", strerror(rc));
        return false;
    }
    mRunning = true;
    return true;
}

bool ModeTrial::find(int display, Trial *out) const {
    if (display < 0 || display >= kDisplays) return false;
    std::lock_guard<std::mutex> lock(mLock);
    if (!mActive[display]) return false;
    *out = mTrials[display];
    return true;
}

void ModeTrial::begin(const Trial &trial) {
    if (trial.display < 0 || trial.display >= kDisplays) return;
    {
        std::lock_guard<std::mutex> lock(mLock);
        Trial &slot = mTrials[trial.display];
        slot = trial;
        slot.deadline = now() + std::chrono::seconds(trial.seconds);
        slot.generation = mNextGeneration++;
        mActive[trial.display] = true;
    }
    // The new deadline may come before the one being slept on, or the timer may be waiting with no
    // trial at all.
    mWakeCond.notify_all();
}

bool ModeTrial::end(int display, Trial *out) {
    if (display < 0 || display >= kDisplays) return false;
    std::lock_guard<std::mutex> lock(mLock);
    if (!mActive[display]) return false;
    *out = mTrials[display];
    // The timer needs no wake here: at worst it wakes at the old deadline, finds the slot empty
    // and waits again.
    mActive[display] = false;
    return true;
}

bool ModeTrial::takeExpired(int display, unsigned long generation, Trial *out) {
    if (display < 0 || display >= kDisplays) return false;
    std::lock_guard<std::mutex> lock(mLock);
    // The trial may have ended or restarted since the timer let go of the lock. If generation 3
    // expired and begin has since stored 4, the claim for 3 fails and the new trial runs on.
    if (!mActive[display] || mTrials[display].generation != generation) return false;
    *out = mTrials[display];
    mActive[display] = false;
    return true;
}

int ModeTrial::snapshot(Snapshot out[kDisplays]) const {
    std::lock_guard<std::mutex> lock(mLock);
    const TimePoint at = now();
    int count = 0;
    for (int d = 0; d < kDisplays; ++d) {
        if (!mActive[d]) continue;
        const Trial &t = mTrials[d];
        Snapshot &s = out[count++];
        s.display = t.display;
        memcpy(s.iface, t.iface, sizeof(s.iface));
        memcpy(s.mode, t.mode, sizeof(s.mode));
        memcpy(s.target, t.target, sizeof(s.target));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - at);
        // Rounded up: 1 ms left shows as 1 second, 1001 ms as 2.
        s.remainingSeconds = left.count() <= 0 ? 0 : static_cast<int>((left.count() + 999) / 1000);
    }
    return count;
}

void *ModeTrial::threadStart(void *self) {
    static_cast<ModeTrial *>(self)->run();
    return nullptr;
}

void ModeTrial::run() {
    std::unique_lock<std::mutex> lock(mLock);
    while (!mStop) {
        // The trial whose deadline comes first.
        int due = -1;
        for (int d = 0; d < kDisplays; ++d)
            if (mActive[d] && (due < 0 || mTrials[d].deadline < mTrials[due].deadline)) due = d;
        if (due < 0) {
            mWakeCond.wait(lock);
            continue;
        }
        const TimePoint at = now();
        if (at < mTrials[due].deadline) {
            // Any wake-up, early or spurious, goes back to the top, where the slots and the clock
            // are read afresh.
            mWakeCond.wait_for(lock, mTrials[due].deadline - at);
            continue;
        }
        // Copied before unlocking, as the slot may be refilled during the callback.
        const unsigned long generation = mTrials[due].generation;
        lock.unlock();
        if (mExpire) mExpire(due, generation);
        lock.lock();
        // A callback that did not claim the trial must not make the loop spin.
        if (mActive[due] && mTrials[due].generation == generation) {
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "[%s] display %d trial not reverted, dropped", "modeTrial", due);
            mActive[due] = false;
        }
    }
}
