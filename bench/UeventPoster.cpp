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

bool UeventPoster::sendChange(pid_t pid) {
    // Header, then NUL-separated KEY=VALUE pairs, each ending in a NUL.
    char seqnum[32];
    snprintf(seqnum, sizeof(seqnum), "SEQNUM=%u", ++mSeqnum);
    const char *const parts[] = {"change@/devices/virtual/display/hdmi0", "ACTION=change",
                                 "DEVPATH=/devices/virtual/display/hdmi0", "SUBSYSTEM=display",
                                 seqnum};
    char msg[512];
    size_t len = 0;
    for (const char *part : parts) {
        const size_t n = strlen(part) + 1;
        memcpy(msg + len, part, n);
        len += n;
    }
    sockaddr_nl dest{};
    dest.nl_family = AF_NETLINK;
    dest.nl_pid = static_cast<__u32>(pid);
    dest.nl_groups = 0;
    for (;;) {
        const ssize_t n =
            sendto(mFd.get(), msg, len, 0, reinterpret_cast<const sockaddr *>(&dest), sizeof(dest));
        if (n >= 0) return true;
        if (errno != EINTR) return false;
    }
}
