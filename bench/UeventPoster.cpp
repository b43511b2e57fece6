/*
 * Builds a text uevent for hdmi0 and sends it by netlink unicast to one process. open() has to
 * succeed before send(), which the change, plug and unplug calls all go through. A receiver gets
 * the message if its own netlink socket is bound to the port id passed as pid.
 */
#include "UeventPoster.h"

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool UeventPoster::open() {
    mFd.reset(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT));
    if (!mFd.valid()) return false;
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    self.nl_pid = 0;  // the kernel picks a free port id
    if (bind(mFd.get(), reinterpret_cast<const sockaddr *>(&self), sizeof(self)) != 0) {
        mFd.reset();
        return false;
    }
    return true;
}

bool UeventPoster::send(pid_t pid, Action action, bool dontWait) {
    const char *name = action == Action::Add      ? "add"
                       : action == Action::Remove ? "remove"
                                                  : "change";
    char header[64];
    char actionPair[32];
    char seqnum[32];
    snprintf(header, sizeof(header), "%s@/devices/virtual/display/hdmi0", name);
    snprintf(actionPair, sizeof(actionPair), "ACTION=%s", name);
    // Raised once per call, starting at 1. A failed send still uses up its number, while a retry
    // after EINTR repeats the same message.
    snprintf(seqnum, sizeof(seqnum), "SEQNUM=%u", ++mSeqnum);
    // Header, then NUL-separated KEY=VALUE pairs, each ending in a NUL.
    const char *const common[] = {header, actionPair, "DEVPATH=/devices/virtual/display/hdmi0",
                                  "SUBSYSTEM=display"};
    const char *const hotplug[] = {"INTERFACE=HDMI", "SCREEN=0"};
    // put() does not check the space left. The longest message, a remove with a ten-digit SEQNUM,
    // takes 151 bytes; recount when adding pairs.
    char msg[512];
    size_t len = 0;
    auto put = [&](const char *part) {
        const size_t n = strlen(part) + 1;
        memcpy(msg + len, part, n);
        len += n;
    };
    for (const char *part : common) put(part);
    // A change event carries no INTERFACE or SCREEN pair; only add and remove do.
    if (action != Action::Change)
        for (const char *part : hotplug) put(part);
    put(seqnum);
    sockaddr_nl dest{};
    dest.nl_family = AF_NETLINK;
    dest.nl_pid = static_cast<__u32>(pid);
    dest.nl_groups = 0;
    for (;;) {
        const ssize_t n = sendto(mFd.get(), msg, len, dontWait ? MSG_DONTWAIT : 0,
                                 reinterpret_cast<const sockaddr *>(&dest), sizeof(dest));
        if (n >= 0) return true;
        if (errno != EINTR) return false;
    }
}
