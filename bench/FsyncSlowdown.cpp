/*
 * Runs strace on a process so that its fsync calls are delayed, and reports success only once the
 * attach can be seen in /proc. start polls the threads' TracerPid while strace is alive; stop ends
 * strace gently first and by force if it lingers.
 */
#include "FsyncSlowdown.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Clock.h"

namespace {

const char *const kStraceCandidates[] = {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"};

// True when every thread of pid has a tracer.
bool allTraced(pid_t pid) {
    std::error_code ec;
    int threads = 0;
    for (const auto &entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(entry.path() / "status");
        std::string line;
        bool traced = false;
        while (std::getline(status, line))
            if (line.rfind("TracerPid:", 0) == 0) traced = std::stol(line.substr(10)) != 0;
        // A thread that exited during the scan has no readable status and also ends up here; start
        // simply scans again.
        if (!traced) return false;
        ++threads;
    }
    // A task directory that cannot be opened yields no entries, which must not pass as fully
    // traced.
    return !ec && threads > 0;
}

}  // namespace

bool FsyncSlowdown::start(pid_t pid, long delayUs, std::string *err) {
    // A thread can have one tracer at a time, so an earlier strace has to go first.
    stop();
    std::string strace;
    for (const char *path : kStraceCandidates)
        if (access(path, X_OK) == 0) strace = path;
    if (strace.empty()) {
        *err = "strace not found (scripts/install-deps.sh installs it)";
        return false;
    }
    const std::string inject = "inject=fsync:delay_enter=" + std::to_string(delayUs);
    if (!mStrace.start({strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e", inject,
                        "-p", std::to_string(pid)},
                       {}, {}, err))
        return false;
    mTarget = pid;
    // 500 tries 10 ms apart, about 5 s; a strace that has exited ends the wait early.
    for (int i = 0; i < 500; ++i) {
        if (allTraced(pid)) return true;
        if (!mStrace.running()) break;
        Clock::sleepNs(10000000);
    }
    *err = "strace could not attach to pid " + std::to_string(pid);
    stop();
    return false;
}

void FsyncSlowdown::stop() {
    if (mStrace.pid() < 0) return;
    // Asked to end, strace detaches from every thread; killed, it might not.
    kill(mStrace.pid(), SIGTERM);
    for (int i = 0; i < 500 && mStrace.running(); ++i) Clock::sleepNs(10000000);
    // Kills strace if it is still there after about 5 s.
    mStrace.stop();
    mTarget = -1;
}
