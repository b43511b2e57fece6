/*
 * Runs a program as a child with its stdout and stderr captured through pipes, under an emulator
 * when it comes from the build's binary folder. start() forks and hands the read ends to the
 * object, and pump() is what moves bytes from them into mOut and mErr. wait(), collect() and
 * readLine() all go through pump(), so output grows only while one of them runs. A positive mPid
 * means a child not yet reaped; reap() clears it and records the exit code or signal.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/TestClient.h"

extern char **environ;

std::string binPath(const char *name) {
    return std::string(LUMENARD_BIN_DIR) + "/" + name;
}

namespace {

// Splits on spaces only, with no quoting: "emu -L /x" gives three words, and repeated spaces add
// no empty ones.
std::vector<std::string> emulatorWords() {
    std::vector<std::string> words;
    std::string word;
    for (const char *p = LUMENARD_EMULATOR;; ++p) {
        if (*p == ' ' || *p == '\0') {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (*p == '\0') break;
        } else {
            word += *p;
        }
    }
    return words;
}

}  // namespace

std::vector<std::string> programCommand(const char *name) {
    std::vector<std::string> argv = emulatorWords();
    argv.push_back(binPath(name));
    return argv;
}

// Only a program whose path begins with the binary folder gets the emulator's words in front; an
// empty command or any other program is returned as it came.
std::vector<std::string> emulated(const std::vector<std::string> &argv) {
    const std::string dir = std::string(LUMENARD_BIN_DIR) + "/";
    if (argv.empty() || argv[0].compare(0, dir.size(), dir) != 0) return argv;
    std::vector<std::string> out = emulatorWords();
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

ChildProcess::~ChildProcess() {
    if (mPid > 0) {
        ::kill(mPid, SIGKILL);
        reap(true);
    }
}

// Returns false for an empty command, a child still unreaped, or a failed pipe or fork. A failed
// exec still returns true and shows up later as exit code 127.
bool ChildProcess::start(const std::vector<std::string> &program,
                         const std::vector<std::string> &env) {
    if (program.empty() || mPid > 0) return false;
    const std::vector<std::string> argv = emulated(program);
    std::vector<std::string> envText;
    for (char **e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
    for (const auto &change : env) {
        const size_t eq = change.find('=');
        const std::string name = change.substr(0, eq);
        // Drops the inherited value first. Comparing with the "=" included keeps a change to PATH
        // from removing PATHEXT. A change without "=", such as "HOME", only removes the variable.
        std::erase_if(envText, [&](const std::string &e) {
            return e.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (eq != std::string::npos) envText.push_back(change);
    }
    // The pointer arrays are built before the fork because allocating memory in the child is not
    // async-signal-safe. They borrow from argv and envText, which must stay unchanged until exec.
    std::vector<char *> argvP, envP;
    for (const auto &a : argv) argvP.push_back(const_cast<char *>(a.c_str()));
    argvP.push_back(nullptr);
    for (const auto &e : envText) envP.push_back(const_cast<char *>(e.c_str()));
    envP.push_back(nullptr);

    int outPipe[2], errPipe[2];
    // Close-on-exec keeps stray pipe ends out of the new program; the copies dup2 makes on 1 and 2
    // do not carry the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return false;
    UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (pipe2(errPipe, O_CLOEXEC) != 0) return false;
    UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);

    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        const int input = mStdinFd >= 0 ? mStdinFd : open("/dev/null", O_RDONLY);
        if (input >= 0) dup2(input, 0);
        dup2(outWrite.get(), 1);
        dup2(mStderrFd >= 0 ? mStderrFd : errWrite.get(), 2);
        execve(argvP[0], argvP.data(), envP.data());
        _exit(127);
    }
    mPid = pid;
    mExitCode = -1;
    mSignal = 0;
    mOut.clear();
    mErr.clear();
    mOutLinePos = 0;
    mOutFd = std::move(outRead);
    if (mStderrFd < 0) mErrFd = std::move(errRead);
    return true;
}

// Waits at most waitMs for output and takes up to 4096 bytes from each ready pipe. False means
// both pipes are closed; a timeout or a failed poll still returns true.
bool ChildProcess::pump(int waitMs) {
    struct pollfd fds[2];
    int n = 0;
    if (mOutFd.ok()) fds[n++] = {mOutFd.get(), POLLIN, 0};
    if (mErrFd.ok()) fds[n++] = {mErrFd.get(), POLLIN, 0};
    if (n == 0) return false;
    if (poll(fds, static_cast<nfds_t>(n), waitMs) <= 0) return true;
    for (int i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        const bool isOut = mOutFd.ok() && fds[i].fd == mOutFd.get();
        char buf[4096];
        const ssize_t got = read(fds[i].fd, buf, sizeof(buf));
        if (got > 0) {
            (isOut ? mOut : mErr).append(buf, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            (isOut ? mOutFd : mErrFd).reset();
        }
    }
    return true;
}

bool ChildProcess::reap(bool block) {
    int status = 0;
    const pid_t r = waitpid(mPid, &status, block ? 0 : WNOHANG);
    if (r != mPid) return false;
    mPid = -1;
    if (WIFEXITED(status)) mExitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) mSignal = WTERMSIG(status);
    return true;
}

// Pumps while waiting, since a child blocked on a full pipe would never exit. On timeout the child
// is killed and reaped, and the result is false.
bool ChildProcess::wait(int timeoutMs) {
    const long long deadline = monotonicMs() + timeoutMs;
    while (mPid > 0) {
        if (reap(false)) break;
        if (monotonicMs() >= deadline) {
            kill(SIGKILL);
            reap(true);
            return false;
        }
        // With both pipes closed pump() returns at once, so the sleep keeps this loop from
        // spinning.
        if (!pump(20)) usleep(10000);
    }
    // The rest of the output; a grandchild holding the pipes cannot hold us long.
    const long long drainEnd = monotonicMs() + 2000;
    while ((mOutFd.ok() || mErrFd.ok()) && monotonicMs() < drainEnd) pump(50);
    mOutFd.reset();
    mErrFd.reset();
    return true;
}

void ChildProcess::collect() {
    for (size_t before = mOut.size() + mErr.size();; before = mOut.size() + mErr.size()) {
        if (!pump(0) || mOut.size() + mErr.size() == before) break;
    }
}

void ChildProcess::kill(int sig) {
    if (mPid > 0) ::kill(mPid, sig);
}

// Consumes lines by moving mOutLinePos, leaving mOut whole. A last line without a newline is not
// returned.
bool ChildProcess::readLine(std::string *line, int timeoutMs) {
    const long long deadline = monotonicMs() + timeoutMs;
    for (;;) {
        const size_t nl = mOut.find('\n', mOutLinePos);
        if (nl != std::string::npos) {
            *line = mOut.substr(mOutLinePos, nl - mOutLinePos);
            mOutLinePos = nl + 1;
            return true;
        }
        const long long left = deadline - monotonicMs();
        if (left <= 0 || !mOutFd.ok()) return false;
        pump(static_cast<int>(left < 50 ? left : 50));
    }
}

// Gives -2 when the child cannot be started or times out, and -1 when a signal ended it, as
// mExitCode then keeps its starting value.
int ChildProcess::run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                      std::string *out, std::string *err) {
    ChildProcess child;
    if (!child.start(argv, env)) return -2;
    if (!child.wait()) return -2;
    if (out != nullptr) *out = child.out();
    if (err != nullptr) *err = child.err();
    return child.exitCode();
}
