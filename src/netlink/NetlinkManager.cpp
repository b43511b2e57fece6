/*
 * Opens, binds and starts a handler on each of three netlink sockets. openSocket does the whole
 * sequence for one socket: it returns a listening handler, or null with the descriptor at -1 and
 * errno kept. start gives up when the uevent or route socket fails but carries on without the
 * quota socket; what it had already opened stays open until stop. getInstance has no lock, so its
 * first call must come before other threads use it.
 */
#include "netlink/NetlinkManager.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/AccessTrace.h"
#include "netlink/NetlinkHandler.h"
#include "platform/Log.h"

DisplayManager *gUeventDisplayManager = nullptr;

namespace {

const char kTag[] = "LumenarD";
NetlinkManager *sNetlinkManager = nullptr;

constexpr int kUeventProtocol = NETLINK_KOBJECT_UEVENT;  // 15
constexpr int kRouteProtocol = NETLINK_ROUTE;            // 0
constexpr int kQuotaProtocol = 5;                        // NFLOG
constexpr unsigned kAllGroups = 0xffffffff;
constexpr unsigned kRouteGroups = 1;  // link changes
constexpr int kReceiveBuffer = 64 * 1024;

// Closes a socket that failed on the way; errno keeps the failure's value for
// the caller's message, whatever the clean-up does to it.
void closeFailed(int *fd, int err) {
    close(*fd);
    *fd = -1;
    errno = err;
}

}  // namespace

NetlinkManager *NetlinkManager::getInstance(DisplayManager *displayManager) {
    // The nothrow form yields null when memory runs out, so callers have to check the result.
    if (sNetlinkManager == nullptr) sNetlinkManager = new (std::nothrow) NetlinkManager();
    // The first non-null manager stays; an argument passed on a later call is then ignored.
    if (gUeventDisplayManager == nullptr) gUeventDisplayManager = displayManager;
    return sNetlinkManager;
}

NetlinkManager::NetlinkManager() = default;

NetlinkManager::~NetlinkManager() {
    stop();
}

int NetlinkManager::start() {
    mUeventListener =
        openSocket(&mUeventFd, kUeventProtocol, kAllGroups, NetlinkEvent::kFormatText);
    if (mUeventListener == nullptr) return -1;
    mRouteListener =
        openSocket(&mRouteFd, kRouteProtocol, kRouteGroups, NetlinkEvent::kFormatBinary);
    if (mRouteListener == nullptr) return -1;
    mQuotaListener = openSocket(&mQuotaFd, kQuotaProtocol, 1, NetlinkEvent::kFormatBinary);
    // Not fatal: the listener stays null and its descriptor -1, both of which closeSocket skips.
    if (mQuotaListener == nullptr)
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Unable to open quota2 logging socket");
    return 0;
}

void NetlinkManager::closeSocket(NetlinkHandler **handler, int *fd) {
    // The handler goes before its descriptor. Closing first could let the number be reused for
    // another file while the listener still works on it. Both steps reset what they release, so a
    // second stop does nothing.
    if (*handler != nullptr) {
        (*handler)->stopListener();
        delete *handler;
        *handler = nullptr;
    }
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

int NetlinkManager::stop() {
    closeSocket(&mUeventListener, &mUeventFd);
    closeSocket(&mRouteListener, &mRouteFd);
    closeSocket(&mQuotaListener, &mQuotaFd);
    return 0;
}

NetlinkHandler *NetlinkManager::openSocket(int *fd, int protocol, unsigned groups, int format) {
    struct sockaddr_nl nladdr;
    memset(&nladdr, 0, sizeof(nladdr));
    nladdr.nl_family = AF_NETLINK;
    // A netlink port id must be unique within one protocol. The three sockets use different
    // protocols and can share the process id; a second bound socket of the same protocol could
    // not.
    nladdr.nl_pid = static_cast<__u32>(getpid());
    nladdr.nl_groups = groups;

    // Large enough for any int: 8 characters of prefix, at most 11 for the number and the NUL make
    // 20.
    char name[24];
    snprintf(name, sizeof(name), "netlink:%d", protocol);
    AccessTrace::record("socket", "create", name);
    *fd = socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    if (*fd < 0) {
        // Saved at once, because logging may change errno, and put back for start's caller.
        const int err = errno;
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Unable to create netlink socket: %s",
                            strerror(err));
        errno = err;
        return nullptr;
    }
    int size = kReceiveBuffer;
    // SO_RCVBUFFORCE passes the buffer limit only with CAP_NET_ADMIN.
    AccessTrace::record("capability", "use", "net_admin");
    AccessTrace::record("socket", "setopt", name);
    if (setsockopt(*fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) < 0) {
        const int err = errno;
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "Unable to set uevent socket SO_RCVBUFFORCE option: %s", strerror(err));
        closeFailed(fd, err);
        return nullptr;
    }
    // Makes the kernel attach the sender's credentials to received messages. It is set before
    // bind, so messages from the joined groups carry them from the first one.
    int on = 1;
    if (setsockopt(*fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) < 0) {
        const int err = errno;
        __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_ERROR, kTag,
                                "Unable to set uevent socket SO_PASSCRED option: %s",
                                strerror(err));
        closeFailed(fd, err);
        return nullptr;
    }
    AccessTrace::record("socket", "bind", name);
    if (bind(*fd, reinterpret_cast<struct sockaddr *>(&nladdr), sizeof(nladdr)) < 0) {
        const int err = errno;
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Unable to bind netlink socket: %s",
                            strerror(err));
        closeFailed(fd, err);
        return nullptr;
    }
    // Each socket's handler is made here and owned by the manager (closeSocket frees it).
    NetlinkHandler *handler = new (std::nothrow) NetlinkHandler(this, *fd, format);
    // The text socket is the uevent intake: what it takes and drops is journaled.
    if (handler != nullptr && format == NetlinkEvent::kFormatText)
        handler->setJournal(&mUeventJournal);
    // The journal and the name are set before startListener, so both are in place when listening
    // begins.
    if (handler != nullptr) handler->setSocketName(name);
    if (handler == nullptr || handler->startListener() != 0) {
        // A failed nothrow allocation need not set errno, so ENOMEM is supplied here.
        const int err = handler == nullptr ? ENOMEM : errno;
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Unable to start NetlinkHandler: %s",
                            strerror(err));
        // The handler's destructor stops a listener that never ran, which sets errno.
        delete handler;
        closeFailed(fd, err);
        return nullptr;
    }
    return handler;
}
