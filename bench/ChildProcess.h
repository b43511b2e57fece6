#pragma once
// A program started by the benchmark: spawned with its own environment
// additions, stopped (SIGKILL) and reaped when the object goes away.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(ChildProcess &&other) noexcept : mPid(std::exchange(other.mPid, -1)) {}
    ChildProcess &operator=(ChildProcess &&other) noexcept {
        if (this != &other) {
            stop();
            mPid = std::exchange(other.mPid, -1);
        }
        return *this;
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts argv[0] (a path) with the current environment, each "NAME=VALUE" of env
    // set over it and each NAME of unset removed; standard output and error
    // go to /dev/null. False (with *err) when it cannot be forked; a failed
    // exec shows as exit status 127.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
               const std::vector<std::string> &unset, std::string *err);
    pid_t pid() const { return mPid; }
    // True while the process has not exited (it is reaped when it has).
    bool running();
    void stop();

    // A "Name:   N kB" line of /proc/PID/status in KiB; -1 when absent.
    static long statusKiB(pid_t pid, const char *name);
    // Entries of /proc/PID/task.
    static int threadCount(pid_t pid);

  private:
    pid_t mPid = -1;
};
