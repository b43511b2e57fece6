#pragma once
// A bound NETLINK_KOBJECT_UEVENT socket for tests, with SO_PASSCRED set as
// the daemon sets it; closed on destruction.

#include <cstdint>
#include <string>

class NetlinkSocket {
  public:
    // port 0: the kernel picks a free port id. groups: multicast groups joined.
    NetlinkSocket(uint32_t port, uint32_t groups);
    ~NetlinkSocket();
    NetlinkSocket(const NetlinkSocket &) = delete;
    NetlinkSocket &operator=(const NetlinkSocket &) = delete;

    bool ok() const { return mFd >= 0; }
    // Why opening failed.
    const std::string &error() const { return mError; }
    int fd() const { return mFd; }
    uint32_t port() const { return mPort; }

    // Receives one datagram, waiting at most timeoutMs; false when none came.
    bool receive(std::string *data, int timeoutMs);
    // True when a datagram is waiting.
    bool pending() const;

  private:
    int mFd = -1;
    uint32_t mPort = 0;
    std::string mError;
};
