#pragma once
// What the daemon touches on a device, one line per distinct access:
// "KIND<TAB>OP<TAB>NAME", appended to a descriptor that a host build opens
// at start-up. KIND is file, property, socket, capability or log; NAME is a
// path as the daemon forms it (the root prefix taken off), a property name,
// a socket ("lumenard", "netlink:15") or a capability. Off unless started:
// then a call costs one atomic load. Attempts are recorded, failed or not:
// on a device a denied attempt is what the policy has to allow.

#include <cstddef>

class AccessTrace {
  public:
    // Starts recording to fd, which it owns from then on; hostRoot is taken
    // off the front of every host path. A second start is ignored.
    static void start(int fd, const char *hostRoot);
    static bool on();

    // A file call on hostPath (rooted as the kernel sees it).
    static void file(const char *hostPath, const char *op);
    // The operations an open with these flags makes: read, write, create.
    static void open(const char *hostPath, int flags);
    static void record(const char *kind, const char *op, const char *name);

    // While one lives, nothing its thread does is recorded: the host
    // property store's own files stand for the property service.
    class Quiet {
      public:
        Quiet();
        ~Quiet();
        Quiet(const Quiet &) = delete;
        Quiet &operator=(const Quiet &) = delete;
    };
};
