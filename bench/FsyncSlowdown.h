#pragma once
// Slows every fsync of a running process from outside, as worn flash under
// load would: strace attached to all its threads (and those it starts later)
// holds each fsync for a while before the kernel makes it. Every other call
// of the process passes through the tracer too, so a figure taken under it
// is compared with one taken under it with nothing slowed being called.

#include <sys/types.h>

#include <string>

#include "ChildProcess.h"

class FsyncSlowdown {
  public:
    FsyncSlowdown() = default;
    ~FsyncSlowdown() { stop(); }
    FsyncSlowdown(const FsyncSlowdown &) = delete;
    FsyncSlowdown &operator=(const FsyncSlowdown &) = delete;

    // Attaches to pid, each fsync then delayed by delayUs; true once every
    // thread of pid is traced, false with *err (no strace, attach refused).
    bool start(pid_t pid, long delayUs, std::string *err);
    // Detaches (the process runs on untraced).
    void stop();

  private:
    ChildProcess mStrace;
    pid_t mTarget = -1;
};
