#pragma once
// What the uevent intake took and dropped: a count of every message accepted
// or dropped and of the plugs and unplugs superseded by a later one, the last
// kKept accepted events of the display subsystem (the others only counted) (when, action,
// subsystem, INTERFACE, SCREEN), and the run of drops since the last accepted message with the last
// one's reason, for the daemon's state report (read through IntakeHistory). Recorded on the netlink
// listener thread, read from any thread.

#include <atomic>
#include <cstddef>
#include <mutex>

#include "framework/IntakeHistory.h"
#include "framework/IntakeRecorder.h"

class NetlinkEvent;

class UeventJournal final : public IntakeRecorder, public IntakeHistory {
  public:
    UeventJournal() = default;
    UeventJournal(const UeventJournal &) = delete;
    UeventJournal &operator=(const UeventJournal &) = delete;

    // A decoded message passed on to the handler, at monotonic time nowMs.
    void accepted(const NetlinkEvent &evt, long long nowMs) override;
    // A message refused; reason is a static text.
    void dropped(const char *reason) override;
    // A plug or unplug folded into a later one of its display.
    void superseded() override;

    unsigned long long acceptedCount() const override {
        return mAccepted.load(std::memory_order_relaxed);
    }
    unsigned long long droppedCount() const override {
        return mDropped.load(std::memory_order_relaxed);
    }
    unsigned long long supersededCount() const override {
        return mSuperseded.load(std::memory_order_relaxed);
    }
    unsigned long long otherCount() const override {
        return mOther.load(std::memory_order_relaxed);
    }
    int recent(Entry *out) const override;
    unsigned long long dropsSinceAccepted(const char **lastReason) const override;

  private:
    std::atomic<unsigned long long> mAccepted{0};
    std::atomic<unsigned long long> mDropped{0};
    std::atomic<unsigned long long> mSuperseded{0};
    std::atomic<unsigned long long> mOther{0};

    mutable std::mutex mLock;  // guards the ring
    Entry mRing[kKept] = {};
    int mNext = 0;                      // slot of the next entry
    int mCount = 0;                     // entries held, at most kKept
    unsigned long long mDropRun = 0;    // drops since the last accepted message
    const char *mLastReason = nullptr;  // reason of the last drop
};
