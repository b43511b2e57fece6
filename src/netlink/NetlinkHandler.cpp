#include "netlink/NetlinkHandler.h"

#include <cstdio>
#include <cstring>

#include "display/DisplayManager.h"
#include "framework/NetlinkEvent.h"
#include "framework/ResponseCode.h"
#include "framework/SocketListener.h"
#include "netlink/NetlinkManager.h"
#include "platform/Log.h"
#include "platform/LogWriter.h"

namespace {

const char kTag[] = "LumenarD";
// Message texts keep at most 254 characters.
constexpr size_t kMessageSize = 255;

// SCREEN=1 selects the auxiliary display; anything else, or none, the main one.
int displayOf(const char *screen) { return screen != nullptr && strcmp(screen, "1") == 0 ? 1 : 0; }

const char *orNone(const char *text) { return text != nullptr ? text : "(none)"; }

}  // namespace

NetlinkHandler::NetlinkHandler(NetlinkManager *manager, int listenerSocket, int format)
    : NetlinkListener(listenerSocket, format), mManager(manager) {}

NetlinkHandler::~NetlinkHandler() { stopListener(); }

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
        if (iface != nullptr && screen != nullptr)
            __android_log_print(ANDROID_LOG_WARN, kTag, "iface id %s screen is %s", iface, screen);
        // A reaction pauses: what the batch holds goes out before it.
        if (mInBatch) releaseOutput();
        if (action == NetlinkEvent::NlActionAdd)
            handleIfaceAdded(iface, screen);
        else
            handleIfaceRemoved(iface, screen);
        if (mInBatch) holdOutput();
    } else if (action == NetlinkEvent::NlActionChange) {
        notifyInterfaceChanged("TRIGGER");
    }
}

void NetlinkHandler::handleIfaceAdded(const char *iface, const char *screen) {
    if (gUeventDisplayManager != nullptr) gUeventDisplayManager->setHDMIEnable(displayOf(screen));
    char msg[kMessageSize + 1];
    snprintf(msg, kMessageSize, "Iface added %s", orNone(iface));
    __android_log_print(ANDROID_LOG_WARN, kTag, "Send msg %s", msg);
}

void NetlinkHandler::handleIfaceRemoved(const char *iface, const char *screen) {
    if (gUeventDisplayManager != nullptr) gUeventDisplayManager->setHDMIDisable(displayOf(screen));
    char msg[kMessageSize + 1];
    snprintf(msg, kMessageSize, "Iface removed %s", orNone(iface));
    __android_log_print(ANDROID_LOG_WARN, kTag, "Send msg %s", msg);
}

void NetlinkHandler::notifyInterfaceChanged(const char *trigger) {
    char msg[kMessageSize + 1];
    snprintf(msg, kMessageSize, "Iface changed triggered by %s", orNone(trigger));
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "notifyInterfaceChanged ******************************");
    if (SocketListener *b = broadcaster()) b->sendBroadcast(ResponseCode::InterfaceChange, msg, false);
}
