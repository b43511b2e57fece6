#pragma once
// What the uevent intake took and dropped: a count of every message accepted
// What the uevent intake took and dropped: a count of every message accepted
// or dropped and of the plugs and unplugs superseded by a later one, the last
// kKept accepted events (when, action, subsystem, INTERFACE, SCREEN), and the
// run of drops since the last accepted message with the last one's reason,
// for the daemon's state report. Recorded on the netlink listener thread,
// read from any thread.

#include <atomic>
#include <cstddef>
#include <mutex>

#include "framework/IntakeRecorder.h"

class NetlinkEvent;

class UeventJournal final : public IntakeRecorder {
  public:
    static constexpr int kKept = 16;
    // Each text of an entry, terminator included; a longer value is cut.
    static constexpr size_t kFieldMax = 64;

    // One accepted event. A field is empty when the event lacks the key (or
    // carries it with an empty value).
    struct Entry {
        long long atMs;  // monotonic milliseconds when it was accepted
        char action[kFieldMax];
        char subsystem[kFieldMax];
        char iface[kFieldMax];
        char screen[kFieldMax];
    };

    UeventJournal() = default;
    UeventJournal(const UeventJournal &) = delete;
    UeventJournal &operator=(const UeventJournal &) = delete;

    // A decoded message passed on to the handler, at monotonic time nowMs.
    void accepted(const NetlinkEvent &evt, long long nowMs) override;
    // A message refused; reason is a static text.
    void dropped(const char *reason) override;
    // A plug or unplug folded into a later one of its display.
    void superseded() override;

    unsigned long long acceptedCount() const { return mAccepted.load(std::memory_order_relaxed); }
    unsigned long long droppedCount() const { return mDropped.load(std::memory_order_relaxed); }
    unsigned long long supersededCount() const { return mSuperseded.load(std::memory_order_relaxed); }
    // Copies the kept entries, oldest first, into out (room for kKept);
    // returns how many there are.
    int recent(Entry *out) const;
    // The messages dropped since the last accepted one (all of them when none
    // was accepted) and the reason of the last; 0 and nullptr when the last
    // message was accepted or none came. Read together, in one hold.
    unsigned long long dropsSinceAccepted(const char **lastReason) const;

  private:
    std::atomic<unsigned long long> mAccepted{0};
    std::atomic<unsigned long long> mDropped{0};
    std::atomic<unsigned long long> mSuperseded{0};

    mutable std::mutex mLock;  // guards the ring
    Entry mRing[kKept] = {};
    int mNext = 0;                      // slot of the next entry
    int mCount = 0;                     // entries held, at most kKept
    unsigned long long mDropRun = 0;    // drops since the last accepted message
    const char *mLastReason = nullptr;  // reason of the last drop
};
