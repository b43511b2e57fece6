/*
 * Moves pass ownership through release() and reset(), which leaves the source holding -1.
 */
#include "base/UniqueFd.h"

#include <unistd.h>

#include <cerrno>

UniqueFd::~UniqueFd() {
    reset();
}

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int UniqueFd::release() {
    const int fd = mFd;
    mFd = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    // Resetting to the descriptor already held must not close it.
    if (mFd >= 0 && mFd != fd) {
        const int saved = errno;
        ::close(mFd);
        errno = saved;
    }
    mFd = fd;
}
