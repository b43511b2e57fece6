/*
 * Runs a program with its output on two pipes and gathers both until they end. The constructor
 * forks, wait() drains the pipes before it reaps the child, and the destructor cleans up whatever
 * wait() did not. mPid is positive only while a child remains to be reaped, so a failed start or a
 * second wait() yields the default result.
 */
#include "support/ToolRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "support/ChildProcess.h"

ToolRun::ToolRun(const std::vector<std::string> &program) {
    const std::vector<std::string> argv = emulated(program);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int out[2], err[2];
    // Close-on-exec keeps these ends out of other programs; the copies dup2 makes for the child
    // lack the flag.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    mPid = fork();
    if (mPid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    // While the parent held a write end, the reads in wait() would never meet end of stream.
    close(out[1]);
    close(err[1]);
    mOut = out[0];
    mErr = err[0];
}

ToolRun::~ToolRun() {
    if (mPid > 0) {
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
    }
    if (mOut >= 0) close(mOut);
    if (mErr >= 0) close(mErr);
}

ProgramResult ToolRun::wait(int timeoutMs) {
    ProgramResult r;
    if (mPid <= 0) return r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int fds[2] = {mOut, mErr};
    std::string *sinks[2] = {&r.out, &r.err};
    bool timedOut = false;
    while (fds[0] >= 0 || fds[1] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // A finished stream has descriptor -1, which poll ignores, reporting revents 0.
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (poll(p, 2, static_cast<int>(left.count())) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || p[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i], buf, sizeof(buf));
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    // Closed streams are -1 by now; after a timeout the destructor closes the rest.
    mOut = fds[0];
    mErr = fds[1];
    if (timedOut) kill(mPid, SIGKILL);
    int status = 0;
    if (waitpid(mPid, &status, 0) == mPid && WIFEXITED(status) && !timedOut)
        r.exitCode = WEXITSTATUS(status);
    // The pid may be reused once reaped, so the destructor must not signal it.
    mPid = -1;
    return r;
}

ProgramResult ToolRun::run(const std::vector<std::string> &argv, int timeoutMs) {
    ToolRun child(argv);
    return child.wait(timeoutMs);
}
