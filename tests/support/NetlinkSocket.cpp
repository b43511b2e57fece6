/*
 * Opens a uevent socket in the constructor and reads it through poll, one datagram per call. The
 * descriptor goes into mFd only once every setup step has succeeded, so ok() also means bound.
 */
#include "support/NetlinkSocket.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

NetlinkSocket::NetlinkSocket(uint32_t port, uint32_t groups) {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        mError = std::string("socket: ") + strerror(errno);
        return;
    }
    const int on = 1;
    const int rcvbuf = 1 << 20;
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = port;
    addr.nl_groups = groups;
    socklen_t len = sizeof(addr);
    // SO_RCVBUFFORCE needs CAP_NET_ADMIN; without it the setup fails here.
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof(rcvbuf)) != 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        // The text is made before close, which may change errno.
        mError = std::string("setup: ") + strerror(errno);
        close(fd);
        return;
    }
    mFd = fd;
    // getsockname has overwritten addr, so a requested port 0 is now the kernel's choice.
    mPort = addr.nl_pid;
}

NetlinkSocket::~NetlinkSocket() {
    if (mFd >= 0) close(mFd);
}

bool NetlinkSocket::receive(std::string *data, int timeoutMs) {
    pollfd p{mFd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    std::vector<char> buf(256 * 1024);
    // A datagram above 256 KiB would be cut to the buffer.
    const ssize_t n = recv(mFd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0) return false;
    data->assign(buf.data(), static_cast<size_t>(n));
    return true;
}

bool NetlinkSocket::pending() const {
    pollfd p{mFd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}
