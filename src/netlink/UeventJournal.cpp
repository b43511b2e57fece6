/*
 * Records the intake in two forms: atomic counters readable without a lock, and a ring with a run
 * of drops that mLock keeps consistent. An accepted message of any subsystem ends the run, but
 * only display events enter the ring, where a new one overwrites the oldest once it is full.
 */
#include "netlink/UeventJournal.h"

#include <cstring>

#include "base/HistoryRing.h"
#include "base/TextUtil.h"
#include "framework/NetlinkEvent.h"

namespace {

const char *actionText(const NetlinkEvent &evt) {
    // The message's own ACTION text is preferred; the decoded action stands in when it is missing.
    // The result is never null.
    const char *action = evt.findParam("ACTION");
    if (action != nullptr) return action;
    switch (evt.getAction()) {
        case NetlinkEvent::NlActionAdd:
            return "add";
        case NetlinkEvent::NlActionRemove:
            return "remove";
        case NetlinkEvent::NlActionChange:
            return "change";
        default:
            return "";
    }
}

}  // namespace

void UeventJournal::accepted(const NetlinkEvent &evt, long long nowMs) {
    // Messages of the subsystems the daemon ignores are counted, not kept,
    // so that a flood of them does not push the display events out.
    const char *subsystem = evt.getSubsystem();
    if (subsystem == nullptr || strcmp(subsystem, "display") != 0) {
        std::lock_guard<std::mutex> lock(mLock);
        mDropRun = 0;
        mLastReason = nullptr;
        // These messages also count as accepted, so otherCount is a part of acceptedCount, not an
        // addition to it.
        mOther.fetch_add(1, std::memory_order_relaxed);
        mAccepted.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Filled before the lock is taken, which keeps the lookups and copies out of the time readers
    // wait.
    Entry entry{};
    entry.atMs = nowMs;
    TextUtil::copy(entry.action, sizeof(entry.action), actionText(evt));
    TextUtil::copy(entry.subsystem, sizeof(entry.subsystem), evt.getSubsystem());
    TextUtil::copy(entry.iface, sizeof(entry.iface), evt.findParam("INTERFACE"));
    TextUtil::copy(entry.screen, sizeof(entry.screen), evt.findParam("SCREEN"));

    std::lock_guard<std::mutex> lock(mLock);
    mRing[mNext] = entry;
    mNext = (mNext + 1) % kKept;
    if (mCount < kKept) ++mCount;
    mDropRun = 0;
    mLastReason = nullptr;
    mAccepted.fetch_add(1, std::memory_order_relaxed);
    if (HistoryRing::on()) {
        HistoryRing::Text text;
        text.field(actionText(evt))
            .field(evt.getSubsystem())
            .field(evt.findParam("INTERFACE"))
            .field(evt.findParam("SCREEN"));
        HistoryRing::record(HistoryRing::Uevent, text.data(), text.size());
    }
}

void UeventJournal::dropped(const char *reason) {
    std::lock_guard<std::mutex> lock(mLock);
    ++mDropRun;
    // Only the pointer is kept, so the text must outlive its use here.
    mLastReason = reason;
    mDropped.fetch_add(1, std::memory_order_relaxed);
}

unsigned long long UeventJournal::dropsSinceAccepted(const char **lastReason) const {
    std::lock_guard<std::mutex> lock(mLock);
    *lastReason = mLastReason;
    return mDropRun;
}

void UeventJournal::superseded() {
    mSuperseded.fetch_add(1, std::memory_order_relaxed);
}

int UeventJournal::recent(Entry *out) const {
    std::lock_guard<std::mutex> lock(mLock);
    // Index of the oldest entry. With mNext 3 and mCount 3 it is 0; in a full ring it equals
    // mNext. Adding kKept keeps the sum from going negative after a wrap. The caller's array needs
    // room for kKept entries.
    const int first = (mNext - mCount + kKept) % kKept;
    for (int i = 0; i < mCount; ++i) out[i] = mRing[(first + i) % kKept];
    return mCount;
}
