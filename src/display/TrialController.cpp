#include "display/TrialController.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/HistoryRing.h"
#include "base/TextUtil.h"
#include "display/InterfaceRegistry.h"
#include "display/NodeAttributes.h"
#include "platform/Log.h"

namespace {
constexpr const char *kTag = "Displaymanager";
}  // namespace

TrialController::TrialController(std::mutex &guard, InterfaceRegistry &registry)
    : mGuard(guard), mRegistry(registry) {}

namespace {

// The history's text of a trial change: what, display, interface, mode (and
// the seconds of a start), the words of its broadcast after "Mode trial".
void recordChange(const char *what, int display, const char *iface, const char *mode, int seconds) {
    if (!HistoryRing::on()) return;
    char number[16];
    HistoryRing::Text text;
    text.word(what);
    snprintf(number, sizeof(number), "%d", display);
    text.word(number).field(iface).field(mode);
    if (seconds >= 0) {
        snprintf(number, sizeof(number), "%d", seconds);
        text.word(number);
    }
    HistoryRing::record(HistoryRing::Trial, text.data(), text.size());
}

const char *changeName(TrialObserver::Kind kind) {
    switch (kind) {
        case TrialObserver::Started:
            return "started";
        case TrialObserver::Confirmed:
            return "confirmed";
        case TrialObserver::Reverted:
            return "reverted";
        case TrialObserver::RevertFailed:
            return "revert-failed";
        case TrialObserver::Ended:
            return "ended";
    }
    return "?";
}

}  // namespace

void TrialController::tell(TrialObserver::Kind kind, int display, const char *iface,
                           const char *mode, int seconds) {
    recordChange(changeName(kind), display, iface, mode,
                 kind == TrialObserver::Started ? seconds : -1);
    if (mObserver != nullptr) mObserver->trialChanged({kind, display, iface, mode, seconds});
}

namespace {

// What a trial start looks at of its interface: changed by anyone while the
// start had the guard released, the start is made again on what is there now.
struct NodeState {
    char mode[kModeMax];
    int enable;
    int connect;
    explicit NodeState(const DisplayNode *node) : enable(node->enable), connect(node->connect) {
        memcpy(mode, node->mode, sizeof(mode));
    }
    bool operator==(const NodeState &o) const {
        return enable == o.enable && connect == o.connect &&
               memcmp(mode, o.mode, sizeof(mode)) == 0;
    }
};

// Starts made again at most this often when the interface keeps changing
// under them; then the try fails.
constexpr int kStartAttempts = 3;

}  // namespace

TrialResult TrialController::start(std::unique_lock<std::mutex> &guard, DisplayNode *node,
                                   int index, const char *mode, int seconds) {
    for (int attempt = 1;; ++attempt) {
        ModeTrial::Trial running;
        const bool restart = mTrial.find(index, &running);
        if (restart && running.node != node) return TrialOtherIface;
        // The list is read once: what it allows is what is written.
        const NodeAttributes::Offer offer = NodeAttributes::modeOffered(node, mode);
        if (offer == NodeAttributes::kNotOffered) return TrialModeNotSupported;
        if (seconds < ModeTrial::kMinSeconds || seconds > ModeTrial::kMaxSeconds)
            return TrialInvalidTime;
        if (offer == NodeAttributes::kListUnreadable) return TrialFailed;  // logged
        if (!mTrial.ensureTimer()) return TrialFailed;

        ModeTrial::Trial trial;
        trial.node = node;
        trial.display = index;
        trial.seconds = seconds;
        TextUtil::copy(trial.iface, sizeof(trial.iface), InterfaceRegistry::listName(node->type));
        TextUtil::copy(trial.mode, sizeof(trial.mode), mode);
        if (restart) {
            // A chain of tries comes back to the mode before the first of them.
            memcpy(trial.target, running.target, sizeof(trial.target));
        } else {
            // The remembered mode, refreshed as a mode query refreshes it.
            NodeAttributes::operateIfaceMode(node, 0, node->mode);
            TextUtil::copy(trial.target, sizeof(trial.target), node->mode);
        }
        __android_log_print(ANDROID_LOG_DEBUG, kTag,
                            "[%s] display %d iface %s mode %s seconds %d target %s", "tryMode",
                            index, trial.iface, trial.mode, seconds, trial.target);
        // The way back is on disk before the mode is written, so that a
        // restart meanwhile sets it back. The file replace may take long on
        // slow flash: the guard is released for it (a plug, a save's copy,
        // another trial's revert go on meanwhile), and every record noted
        // meanwhile holds this trial. When it cannot be kept there (logged),
        // the trial still runs: its timer reverts it as long as the daemon lives.
        if (!restart) {
            const NodeState before(node);
            mStarting = trial;
            mHasStarting = true;
            noteRecord(nullptr);
            guard.unlock();
            writeRecord();
            guard.lock();
            mHasStarting = false;
            if (!(NodeState(node) == before)) {
                // Its target or its state is not what the record holds: the
                // record goes back to the trials running (the caller's flush
                // writes it), and the start is made again on what is there now.
                noteRecord(nullptr);
                __android_log_print(ANDROID_LOG_INFO, kTag,
                                    "[%s] display %d iface %s changed while its trial record was "
                                    "written: %s",
                                    "tryMode", index, trial.iface,
                                    attempt < kStartAttempts ? "started again" : "not started");
                if (attempt < kStartAttempts) continue;
                return TrialFailed;
            }
        }
        // The driver did not take the mode (logged): there is nothing to try,
        // nor to revert.
        NodeAttributes::logModeWrite(node, trial.mode);
        if (!NodeAttributes::writeMode(node, trial.mode)) {
            if (!restart) noteRecord(nullptr);
            return TrialFailed;
        }
        mTrial.begin(trial);

        tell(TrialObserver::Started, index, trial.iface, trial.mode, seconds);
        return TrialStarted;
    }
}

TrialResult TrialController::confirm(int index) {
    ModeTrial::Trial trial;
    if (!mTrial.end(index, &trial)) return TrialNone;
    if (trial.node != nullptr) NodeAttributes::choose(trial.node, trial.mode);
    noteRecord(nullptr);
    tell(TrialObserver::Confirmed, trial.display, trial.iface, trial.mode);
    return TrialConfirmed;
}

TrialResult TrialController::revert(int index) {
    ModeTrial::Trial trial;
    if (!mTrial.end(index, &trial)) return TrialNone;
    return applyRevert(trial) ? TrialReverted : TrialRevertFailed;
}

void TrialController::revertHdmi(int index) {
    ModeTrial::Trial trial;
    if (mTrial.find(index, &trial) && trial.node != nullptr && trial.node->type == IFACE_HDMI &&
        mTrial.end(index, &trial))
        applyRevert(trial);
}

void TrialController::expire(int index, unsigned long generation) {
    RecordFlush flush{*this};
    std::lock_guard<std::mutex> lock(mGuard);
    ModeTrial::Trial trial;
    // Confirmed, reverted or restarted meanwhile: nothing is due any more.
    if (!mTrial.takeExpired(index, generation, &trial)) return;
    __android_log_print(ANDROID_LOG_INFO, kTag, "[%s] display %d iface %s mode %s not confirmed",
                        "expireTrial", trial.display, trial.iface, trial.mode);
    applyRevert(trial);
}

bool TrialController::applyRevert(const ModeTrial::Trial &trial) {
    // The target was the driver's own mode a moment ago: it is written back
    // whether or not `modes` lists it now (the driver may have emptied the
    // list when the sink went, or never listed its own mode).
    bool ok = true;
    if (trial.node != nullptr && trial.target[0] != '\0') {
        NodeAttributes::logModeWrite(trial.node, trial.target);
        ok = NodeAttributes::writeMode(trial.node, trial.target);
    }
    // The trial is over either way: the record goes (a failed revert is not
    // tried again at the next start, as it is not tried again now).
    noteRecord(nullptr);
    tell(ok ? TrialObserver::Reverted : TrialObserver::RevertFailed, trial.display, trial.iface,
         trial.target);
    return ok;
}

void TrialController::endTrialOf(int index, DisplayNode *node) {
    ModeTrial::Trial trial;
    if (!mTrial.find(index, &trial) || trial.node != node || !mTrial.end(index, &trial)) return;
    // The mode written in the trial's place stands; whether it is chosen is
    // the writer's business (mode set chooses it, a hot-plug keeps the choice).
    noteRecord(nullptr);
    char mode[sizeof(node->mode) + 1] = {};
    memcpy(mode, node->mode, strnlen(node->mode, sizeof(node->mode)));
    tell(TrialObserver::Ended, trial.display, trial.iface, mode);
}

void TrialController::noteRecord(const ModeTrial::Trial *adding) {
    PendingRecord next;
    auto add = [&](const ModeTrial::Trial &trial) {
        if (trial.node == nullptr || next.count >= TrialRecord::kEntriesMax) return;
        TrialRecord::Entry &e = next.entries[next.count++];
        e.display = trial.display;
        e.type = trial.node->type;
        memcpy(e.mode, trial.target, sizeof(e.mode));
        e.mode[sizeof(e.mode) - 1] = '\0';
    };
    for (int d = 0; d < ModeTrial::kDisplays; ++d) {
        ModeTrial::Trial running;
        if (adding != nullptr && adding->display == d)
            add(*adding);
        else if (mHasStarting && mStarting.display == d)
            add(mStarting);
        else if (mTrial.find(d, &running))
            add(running);
    }
    {
        std::lock_guard<std::mutex> lock(mPendingLock);
        next.version = mPendingRecord.version + 1;
        mPendingRecord = next;
    }
    // No trial left: the record goes at once, so that whoever hears of the
    // trial's end finds it gone; only the flush that makes the removal
    // durable waits until the guard is released.
    if (next.count == 0 && !TrialRecord::unlinkNow())
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] cannot remove %s: %s", "trialRecord",
                            TrialRecord::kPath, strerror(errno));
}

bool TrialController::writeRecord() {
    std::lock_guard<std::mutex> writing(mRecordLock);
    PendingRecord pending;
    {
        std::lock_guard<std::mutex> lock(mPendingLock);
        pending = mPendingRecord;
    }
    // Written already, or a later state was written by another thread.
    if (pending.version <= mWrittenVersion) return true;
    mWrittenVersion = pending.version;
    if (TrialRecord::store(pending.entries, pending.count)) return true;
    __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] cannot %s %s: %s", "trialRecord",
                        pending.count > 0 ? "write" : "remove", TrialRecord::kPath,
                        strerror(errno));
    return false;
}

void TrialController::afterStartup(bool wrote, bool choiceSaved) {
    // A sequence stopped at the framebuffer gate writes nothing; a trial
    // record then waits for a start that gets through.
    if (wrote) {
        restoreInterrupted(choiceSaved);
    } else if (TrialRecord::exists()) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "[%s] %s kept: start-up wrote no mode",
                            "restoreTrial", TrialRecord::kPath);
    }
}

void TrialController::restoreInterrupted(bool choiceSaved) {
    TrialRecord::Entry entries[TrialRecord::kEntriesMax];
    int count = 0;
    bool malformed = false;
    if (!TrialRecord::load(entries, &count, &malformed)) return;
    if (malformed)
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "[%s] %s is malformed: what it holds besides "
                            "%d trial(s) is ignored",
                            "restoreTrial", TrialRecord::kPath, count);
    // A trial the restart cut short was never confirmed: its mode is set back
    // as its revert would have (no `modes` check). No client is connected yet,
    // so nothing is broadcast.
    for (int i = 0; i < count; ++i) {
        DisplayNode *node = mRegistry.list(entries[i].display);
        while (node != nullptr && node->type != entries[i].type) node = node->next;
        if (node == nullptr) {
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "[%s] %s names no interface: display %d iface %d", "restoreTrial",
                                TrialRecord::kPath, entries[i].display, entries[i].type);
            continue;
        }
        const bool written = NodeAttributes::writeMode(node, entries[i].mode);
        // Without a saved choice start-up took the driver's mode, the one
        // under trial, for the chosen one: the mode set back is chosen instead.
        if (written && !choiceSaved) NodeAttributes::choose(node, entries[i].mode);
        recordChange(written ? "restored" : "restore-failed", entries[i].display,
                     InterfaceRegistry::listName(node->type), entries[i].mode, -1);
        __android_log_print(ANDROID_LOG_INFO, kTag,
                            "[%s] display %d iface %s: trial cut short by a restart, mode %s %s",
                            "restoreTrial", entries[i].display,
                            InterfaceRegistry::listName(node->type), entries[i].mode,
                            written ? "set back" : "could not be set back");
    }
    if (!TrialRecord::store(nullptr, 0))
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] cannot remove %s: %s", "restoreTrial",
                            TrialRecord::kPath, strerror(errno));
}
