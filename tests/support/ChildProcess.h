#pragma once
// Runs a program of the build (or any program) for an end-to-end test:
// environment changes, captured standard output and error, waiting with a
// timeout (generous, only so that a fault cannot hang the suite). A child
// still running when the object goes is killed.

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/UniqueFd.h"

class ChildProcess {
  public:
    static constexpr int kTimeoutMs = 20000;

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts argv[0] (a path) with the test's environment changed by env:
    // "NAME=VALUE" sets a variable, "NAME" removes it. Descriptors without
    // close-on-exec are inherited. False when it cannot start.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});
    // Standard input of the next start: fd (which stays the caller's), or -1
    // (the default) for /dev/null.
    void setStdin(int fd) { mStdinFd = fd; }
    // Standard error of the next start: fd (which stays the caller's, and is
    // then not captured), or -1 (the default) for a pipe that is captured.
    void setStderr(int fd) { mStderrFd = fd; }
    // Waits for the end; false on timeout (the child is then killed).
    bool wait(int timeoutMs = kTimeoutMs);
    // After wait: the exit status, or -1 when a signal ended the child.
    int exitCode() const { return mExitCode; }
    int termSignal() const { return mSignal; }
    bool running() const { return mPid > 0; }
    pid_t pid() const { return mPid; }
    void kill(int sig);

    // The next line of standard output without its newline; false on timeout or end.
    bool readLine(std::string *line, int timeoutMs = kTimeoutMs);
    // Output gathered so far (all of it once wait returned true).
    const std::string &out() const { return mOut; }
    const std::string &err() const { return mErr; }
    // Takes in what the pipes hold now, without waiting.
    void collect();

    // Runs a program to its end; the exit code (-1 signal, -2 timeout or no start).
    static int run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
                   std::string *out = nullptr, std::string *err = nullptr);

  private:
    // Reads what the pipes hold, waiting up to waitMs; false when both are at their end.
    bool pump(int waitMs);
    bool reap(bool block);

    pid_t mPid = -1;
    int mStdinFd = -1;
    int mStderrFd = -1;
    int mExitCode = -1;
    int mSignal = 0;
    UniqueFd mOutFd;
    UniqueFd mErrFd;
    std::string mOut;
    std::string mErr;
    size_t mOutLinePos = 0;
};

// A program built in the build folder.
std::string binPath(const char *name);
// The command that runs such a program: its path, after the emulator's words
// in a cross build (see programCommand), for a launcher to exec.
std::vector<std::string> programCommand(const char *name);
// argv with the emulator's words put first when argv[0] is a program of the
// build and the build is a cross build; unchanged otherwise.
std::vector<std::string> emulated(const std::vector<std::string> &argv);
