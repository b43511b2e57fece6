/*
 * Owns one netlink uevent socket and sends datagrams on it, with a helper that lays out the
 * message text. A successful open must come before any send; build needs no socket, and its result
 * goes to sendTo, which is send with no groups and no claimed credentials. Failures return false
 * and, when err is not null, put a message there. The destructor closes the socket.
 */
#include "sim/UeventSender.h"

#include <linux/netlink.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

UeventSender::~UeventSender() {
    if (mFd >= 0) close(mFd);
}

bool UeventSender::open(uint32_t port, uint32_t groups, std::string *err) {
    if (mFd >= 0) {
        if (err) *err = "uevent socket already open";
        return false;
    }
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        if (err) *err = std::string("cannot create uevent socket: ") + strerror(errno);
        return false;
    }
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = port;
    addr.nl_groups = groups;
    socklen_t len = sizeof(addr);
    // getsockname writes the bound address back into addr, which is how the port id is learned
    // when the kernel chose it.
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        // The message is made before close, which could change errno.
        if (err) *err = std::string("cannot bind uevent socket: ") + strerror(errno);
        close(fd);
        return false;
    }
    // Set only once everything has succeeded, so a failed open leaves the object closed and open
    // can be tried again.
    mFd = fd;
    mPort = addr.nl_pid;
    return true;
}

bool UeventSender::send(const void *data, size_t len, uint32_t destPort, uint32_t destGroups,
                        const ucred *creds, std::string *err) {
    if (mFd < 0) {
        if (err) *err = "uevent socket not open";
        return false;
    }
    sockaddr_nl dest{};
    dest.nl_family = AF_NETLINK;
    dest.nl_pid = destPort;
    dest.nl_groups = destGroups;
    iovec iov{const_cast<void *>(data), len};
    msghdr msg{};
    msg.msg_name = &dest;
    msg.msg_namelen = sizeof(dest);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Aligned because the buffer is accessed as a cmsghdr.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
    if (creds != nullptr) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_CREDENTIALS;
        // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counts: for the 12-byte ucred
        // on a 64-bit system, 28 against 32.
        c->cmsg_len = CMSG_LEN(sizeof(ucred));
        memcpy(CMSG_DATA(c), creds, sizeof(ucred));
    }
    ssize_t n;
    do {
        n = sendmsg(mFd, &msg, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (err) {
            if (errno == ECONNREFUSED && destGroups == 0)
                *err = "no uevent socket is bound to port id " + std::to_string(destPort);
            else
                *err = std::string("cannot send uevent: ") + strerror(errno);
        }
        return false;
    }
    return true;
}

bool UeventSender::sendTo(uint32_t destPort, const std::string &message, std::string *err) {
    // Passes size() because the message holds NULs between its strings; a C string length would
    // stop at the first.
    return send(message.data(), message.size(), destPort, 0, nullptr, err);
}

std::string UeventSender::build(const std::string &action, const std::string &devpath,
                                const std::vector<std::string> &pairs) {
    // For add, /devices/x and no pairs the result is add@/devices/x, ACTION=add and
    // DEVPATH=/devices/x, each ended by its own NUL.
    std::string out = action + "@" + devpath;
    out.push_back('\0');
    auto add = [&out](const std::string &s) {
        out += s;
        out.push_back('\0');
    };
    add("ACTION=" + action);
    add("DEVPATH=" + devpath);
    for (const auto &p : pairs) add(p);
    return out;
}
