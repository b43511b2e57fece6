/*
 * Builds Unix domain stream sockets for both ends of a connection. connectTo and listenAt first
 * have makeAddress check the path, so an empty or overlong one fails before a socket is created.
 * The descriptor is held by a UniqueFd from the start and is handed over only once every step has
 * succeeded.
 */
#include "framework/LocalSocket.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "io/RootedPath.h"

std::string LocalSocket::defaultPath(const char *name) {
    return std::string(RootedPath::root()) + "/dev/socket/" + name;
}

size_t LocalSocket::maxPathLength() {
    // One byte is kept for the terminator: with the 108 bytes Linux gives sun_path, 107 remain.
    return sizeof(sockaddr_un::sun_path) - 1;
}

bool LocalSocket::makeAddress(const char *path, struct sockaddr_un *addr, socklen_t *len) {
    const size_t pathLen = strlen(path);
    if (pathLen == 0) {
        errno = EINVAL;
        return false;
    }
    if (pathLen > maxPathLength()) {
        errno = ENAMETOOLONG;
        return false;
    }
    memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    // The terminator is copied and also counted in the length: "/a" gives the offset of sun_path
    // plus 3.
    memcpy(addr->sun_path, path, pathLen + 1);
    *len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + pathLen + 1);
    return true;
}

UniqueFd LocalSocket::connectTo(const char *path) {
    struct sockaddr_un addr;
    socklen_t len;
    if (!makeAddress(path, &addr, &len)) return UniqueFd();
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.ok()) return fd;
    while (connect(fd.get(), reinterpret_cast<struct sockaddr *>(&addr), len) != 0) {
        if (errno == EISCONN) break;  // an interrupted attempt completed meanwhile
        if (errno != EINTR) return UniqueFd();
    }
    return fd;
}

UniqueFd LocalSocket::listenAt(const char *path, bool inheritable) {
    struct sockaddr_un addr;
    socklen_t len;
    if (!makeAddress(path, &addr, &len)) return UniqueFd();
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | (inheritable ? 0 : SOCK_CLOEXEC), 0));
    if (!fd.ok()) return fd;
    // bind creates the socket file and fails with EADDRINUSE if the path exists; nothing is
    // unlinked here first.
    if (bind(fd.get(), reinterpret_cast<struct sockaddr *>(&addr), len) != 0) return UniqueFd();
    if (listen(fd.get(), SOMAXCONN) != 0) return UniqueFd();
    return fd;
}
