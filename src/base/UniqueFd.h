#pragma once
// Owns one file descriptor and closes it when it goes (RAII for every
// descriptor of the daemon, its libraries and the tools).

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : mFd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd &&other) noexcept : mFd(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return mFd; }
    bool ok() const { return mFd >= 0; }
    // Gives the descriptor up without closing it.
    int release();
    // Closes the current descriptor (keeping errno) and takes fd.
    void reset(int fd = -1);

  private:
    int mFd = -1;
};
