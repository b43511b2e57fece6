/*
 * Narrows netlink events to the display subsystem and splits them: add and remove drive the
 * DisplayManager, change is broadcast at once. Within a batch, handleEvent only parks a plug or
 * unplug in mPending; runDeferred later hands the earliest one to react. While react runs an
 * unplug, the callback given to setHDMIDisable enters laterEventWaiting, which may refill mPending
 * under it. mFolded then tells react to continue with the newer event. No lock guards this state,
 * so these calls must not overlap across threads.
 */
#include "netlink/NetlinkHandler.h"

#include <cstdio>
#include <cstring>

#include "base/HistoryRing.h"
#include "base/TextUtil.h"
#include "display/DisplayManager.h"
#include "framework/IntakeRecorder.h"
#include "framework/NetlinkEvent.h"
#include "framework/SocketListener.h"
#include "netlink/NetlinkManager.h"
#include "platform/Log.h"
#include "platform/LogWriter.h"
#include "protocol/ReplyCode.h"

namespace {

const char kTag[] = "LumenarD";
// Message texts keep at most 254 characters.
constexpr size_t kMessageSize = 255;

// SCREEN=1 selects the auxiliary display; anything else, or none, the main one.
int displayOf(const char *screen) {
    // The whole text must match, so "10" or "01" gives 0; the result is always a valid index into
    // mPending.
    return screen != nullptr && strcmp(screen, "1") == 0 ? 1 : 0;
}

const char *orNone(const char *text) {
    return text != nullptr ? text : "(none)";
}

}  // namespace

NetlinkHandler::NetlinkHandler(NetlinkManager *manager, int listenerSocket, int format)
    : NetlinkListener(listenerSocket, format), mManager(manager) {}

NetlinkHandler::~NetlinkHandler() {
    // Stopped here, while this class's members and overrides still exist; during the base
    // destructor a virtual call would no longer reach them.
    stopListener();
}

void NetlinkHandler::onBatchBegin() {
    mInBatch = true;
    holdOutput();
}

void NetlinkHandler::onBatchEnd() {
    releaseOutput();
    mInBatch = false;
}

SocketListener *NetlinkHandler::broadcaster() const {
    return mManager != nullptr ? mManager->getBroadcastListener() : nullptr;
}

void NetlinkHandler::holdOutput() {
    LogWriter::hold();
    if (SocketListener *b = broadcaster()) b->holdBroadcasts();
}

void NetlinkHandler::releaseOutput() {
    // The log first: a client that sees a broadcast finds its log line written.
    LogWriter::release();
    if (SocketListener *b = broadcaster()) b->releaseBroadcasts();
}

void NetlinkHandler::handleEvent(NetlinkEvent *evt) {
    const char *subsys = evt->getSubsystem();
    if (subsys == nullptr) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "No subsystem found in netlink event");
        return;
    }
    if (strcmp(subsys, "display") != 0) return;

    const int action = evt->getAction();
    if (action == NetlinkEvent::NlActionAdd || action == NetlinkEvent::NlActionRemove) {
        const char *iface = evt->findParam("INTERFACE");
        const char *screen = evt->findParam("SCREEN");
        // Both must be present, because passing null for %s is undefined.
        if (iface != nullptr && screen != nullptr)
            __android_log_print(ANDROID_LOG_WARN, kTag, "iface id %s screen is %s", iface, screen);
        const bool added = action == NetlinkEvent::NlActionAdd;
        // Taken by the listener: what else is waiting is taken before the
        // reaction. Called on its own: nothing can be waiting.
        if (mInBatch)
            defer(added, iface, screen);
        else
            react(added, iface, screen);
    } else if (action == NetlinkEvent::NlActionChange) {
        notifyInterfaceChanged("TRIGGER");
    }
}

void NetlinkHandler::defer(bool added, const char *iface, const char *screen) {
    const int display = displayOf(screen);
    Pending &p = mPending[display];
    if (p.waiting) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "Superseded %s event for display %d",
                            p.added ? "add" : "remove", display);
        if (IntakeRecorder *j = journal()) j->superseded();
    }
    // The texts are copied so that the pending event does not depend on the NetlinkEvent living
    // on; hasIface and hasScreen keep a missing parameter distinct from an empty one.
    p.waiting = true;
    p.added = added;
    // A superseding event takes a new number and so loses the old one's turn. With add on display
    // 0 (1), add on display 1 (2) and remove on display 0 (3), display 1 is handled first, then
    // the remove.
    p.order = ++mArrivals;
    p.hasIface = iface != nullptr;
    p.hasScreen = screen != nullptr;
    TextUtil::copy(p.iface, sizeof(p.iface), iface);
    TextUtil::copy(p.screen, sizeof(p.screen), screen);
}

// Handles one event per call and returns false only when none waits, so a caller can repeat it
// until then.
bool NetlinkHandler::runDeferred() {
    Pending *first = nullptr;
    for (Pending &p : mPending)
        if (p.waiting && (first == nullptr || p.order < first->order)) first = &p;
    if (first == nullptr) return false;
    // Cleared before the reaction, so an event that arrives during it counts as new and does not
    // supersede the one already running.
    first->waiting = false;
    mInDeferred = true;
    react(first->added, first->hasIface ? first->iface : nullptr,
          first->hasScreen ? first->screen : nullptr);
    mInDeferred = false;
    return true;
}

void NetlinkHandler::react(bool added, const char *iface, const char *screen) {
    // The history keeps the `connect` (and `audioinfo`) values the reaction reads.
    HistoryRing::Reads reads;
    // A private copy is needed: iface and screen may point into mPending, which defer can
    // overwrite while an unplug is polling.
    Pending now;
    now.added = added;
    now.hasIface = iface != nullptr;
    now.hasScreen = screen != nullptr;
    TextUtil::copy(now.iface, sizeof(now.iface), iface);
    TextUtil::copy(now.screen, sizeof(now.screen), screen);
    // Ends with an add or with an unplug that was not folded. Remove, remove, add, each arriving
    // during the polls before it, passes twice through the fold and ends in handleIfaceAdded.
    for (;;) {
        const char *i = now.hasIface ? now.iface : nullptr;
        const char *s = now.hasScreen ? now.screen : nullptr;
        if (now.added) {
            handleIfaceAdded(i, s);
            return;
        }
        // Reset on each pass, since handleIfaceRemoved only ever sets it to true.
        mFolded = false;
        handleIfaceRemoved(i, s);
        if (!mFolded) return;
        // The unplug gave way to the display's later event: it goes on as that one.
        const int display = displayOf(s);
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "Superseded remove event for display %d",
                            display);
        if (IntakeRecorder *j = journal()) j->superseded();
        // The slot is emptied once copied, or runDeferred would react to the same event again.
        now = mPending[display];
        mPending[display].waiting = false;
    }
}

bool NetlinkHandler::laterEventWaiting(int display) {
    if (!mInDeferred) return false;
    takeWaiting();
    const Pending &mine = mPending[display];
    // If display 0 is being unplugged, display 1 waits with order 5 and display 0 with order 6,
    // the answer is false and the polls go on.
    const Pending &other = mPending[1 - display];
    // An earlier event of the other display keeps its turn: no folding past it.
    return mine.waiting && !(other.waiting && other.order < mine.order);
}

void NetlinkHandler::handleIfaceAdded(const char *iface, const char *screen) {
    if (gUeventDisplayManager != nullptr) gUeventDisplayManager->setHDMIEnable(displayOf(screen));
    char msg[kMessageSize + 1];
    TextUtil::format(msg, kMessageSize, "Iface added %s", orNone(iface));
    __android_log_print(ANDROID_LOG_WARN, kTag, "Send msg %s", msg);
}

void NetlinkHandler::handleIfaceRemoved(const char *iface, const char *screen) {
    const int display = displayOf(screen);
    // Without a DisplayManager the removal is only logged and mFolded stays false, which ends the
    // loop in react.
    if (gUeventDisplayManager != nullptr &&
        gUeventDisplayManager->setHDMIDisable(
            display, [this, display] { return laterEventWaiting(display); })) {
        // Folded into the later event (react goes on with it): no reaction of its own.
        mFolded = true;
        return;
    }
    char msg[kMessageSize + 1];
    TextUtil::format(msg, kMessageSize, "Iface removed %s", orNone(iface));
    __android_log_print(ANDROID_LOG_WARN, kTag, "Send msg %s", msg);
}

void NetlinkHandler::notifyInterfaceChanged(const char *trigger) {
    char msg[kMessageSize + 1];
    snprintf(msg, kMessageSize, "Iface changed triggered by %s", orNone(trigger));
    __android_log_print(ANDROID_LOG_DEBUG, kTag,
                        "notifyInterfaceChanged ******************************");
    if (SocketListener *b = broadcaster()) b->sendBroadcast(ReplyCode::InterfaceChange, msg, false);
}
