/*
 * Ties a file descriptor to one object at a time: a move leaves -1 behind, and reset closes the
 * old descriptor before it takes over the next, so each is closed once.
 */
#pragma once
// One owned file descriptor, closed on destruction; movable, not copyable.

#include <unistd.h>

#include <utility>

class OwnedFd {
  public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : mFd(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd &&other) noexcept : mFd(std::exchange(other.mFd, -1)) {}
    OwnedFd &operator=(OwnedFd &&other) noexcept {
        // Without this test a self-move would close the descriptor and then keep nothing.
        if (this != &other) {
            reset();
            mFd = std::exchange(other.mFd, -1);
        }
        return *this;
    }
    OwnedFd(const OwnedFd &) = delete;
    OwnedFd &operator=(const OwnedFd &) = delete;

    int get() const { return mFd; }
    bool valid() const { return mFd >= 0; }
    void reset(int fd = -1) {
        if (mFd >= 0) ::close(mFd);
        mFd = fd;
    }

  private:
    int mFd = -1;
};
