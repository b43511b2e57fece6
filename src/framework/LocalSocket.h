#pragma once
// Local (Unix domain) stream sockets by path, for the tools and tests: the
// default control socket path, addresses, connecting, binding.

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include "base/UniqueFd.h"

class LocalSocket {
  public:
    // "$LUMENARD_ROOT/dev/socket/<name>" ("/dev/socket/<name>" without a root).
    static std::string defaultPath(const char *name);
    // Fills addr for path; false (errno ENAMETOOLONG, or EINVAL for an empty
    // path) when it does not fit a socket address.
    static bool makeAddress(const char *path, struct sockaddr_un *addr, socklen_t *len);
    // The longest path a socket address holds.
    static size_t maxPathLength();
    // A stream socket connected to path (close-on-exec); invalid with errno on failure.
    static UniqueFd connectTo(const char *path);
    // A stream socket bound to path and listening; inheritable across exec
    // when inheritable is true. Invalid with errno on failure.
    static UniqueFd listenAt(const char *path, bool inheritable = false);
};
