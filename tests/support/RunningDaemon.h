#pragma once
// The daemon of the build folder, started through the launcher on an emulated
// device in a temporary folder, for end-to-end tests. The daemon's standard
// error is kept: a sanitizer report there fails the test that stops it.

#include <string>
#include <vector>

#include "sim/EmulatedDevice.h"
#include "support/ChildProcess.h"
#include "support/TestClient.h"
#include "support/TestEnv.h"

class RunningDaemon {
  public:
    // Lays the tree of a profile ("stb", "dual") under a fresh root.
    explicit RunningDaemon(const std::string &profile = "stb");
    ~RunningDaemon();

    const std::string &root() const { return mRoot.path(); }
    std::string socketPath() const { return root() + "/dev/socket/lumenard"; }
    std::string logPath() const { return root() + "/lumenard.log"; }

    // Starts the daemon and waits until it answers a command; false when it
    // exited or never answered. errFd >= 0 becomes the daemon's standard error.
    bool start(const std::vector<std::string> &extraEnv = {}, int errFd = -1);
    // Options given to the launcher before its "--" on the next start.
    void setLauncherOptions(const std::vector<std::string> &options) { mLauncherOptions = options; }
    pid_t pid() const { return mProcess.pid(); }
    bool running();
    // Stops the daemon with SIGSTOP and waits until each of its threads has
    // stopped (the signal alone returns before they have), so that whatever
    // is sent to it now waits until resume(); false when it did not stop.
    bool suspend();
    // Continues a suspended daemon.
    bool resume();
    // Kills the daemon; returns its standard error.
    std::string stop();

    // A new client of the daemon's socket.
    TestClient connect() const { return TestClient(socketPath()); }
    // Sends one command on a fresh connection and returns the reply's raw lines
    // without the sequence number: "CODE TEXT".
    std::vector<std::string> command(const std::string &line);

    // The daemon's log: its log file, then what it wrote to standard error
    // (where the platform's log library writes on a host).
    std::string log();
    std::string attr(const std::string &entry, const std::string &name) const;
    std::string property(const std::string &name) const;
    // Runs lumenard-sim with the root and the daemon's pid appended where needed.
    int sim(const std::vector<std::string> &args);

  private:
    TempDir mRoot;
    ChildProcess mProcess;
    std::vector<std::string> mLauncherOptions;
    int mSeq = 0;
};
