#pragma once
// The emulated driver's side of the uevent socket: builds text uevents in
// the kernel's form and sends them from a NETLINK_KOBJECT_UEVENT socket of
// its own, by unicast to one port id (a daemon's process id) or multicast.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class UeventSender {
  public:
    UeventSender() = default;
    ~UeventSender();
    UeventSender(const UeventSender &) = delete;
    UeventSender &operator=(const UeventSender &) = delete;

    // Opens the socket and binds it to port (0: the kernel picks a free one)
    // and to the multicast groups given.
    bool open(uint32_t port, uint32_t groups, std::string *err);
    // The bound port id, 0 before open.
    uint32_t port() const { return mPort; }
    int fd() const { return mFd; }

    // Sends len bytes to destPort, or with destGroups non-zero to those
    // multicast groups (root only). creds, when given, are the credentials
    // claimed for the message (root may claim any uid); otherwise the
    // kernel attaches the sender's own.
    bool send(const void *data, size_t len, uint32_t destPort, uint32_t destGroups,
              const ucred *creds, std::string *err);
    // Unicasts a built message to destPort.
    bool sendTo(uint32_t destPort, const std::string &message, std::string *err);

    // A text uevent: "ACTION@DEVPATH", then ACTION=, DEVPATH= and each of
    // pairs ("KEY=VALUE"), every string followed by a NUL.
    static std::string build(const std::string &action, const std::string &devpath,
                             const std::vector<std::string> &pairs);

  private:
    int mFd = -1;
    uint32_t mPort = 0;
};
