/*
 * Starts one server process, the daemon behind its launcher or the reference program, and waits
 * until it answers commands. Either start method records the socket path in mSocket, which
 * waitReady then connects to, so one of them must run first. Failures come back as false with a
 * text in *err.
 */
#include "ServerUnderTest.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Clock.h"
#include "FrameClient.h"

bool ServerUnderTest::startDaemon(const std::string &binDir, const std::string &root,
                                  const std::string &socketPath, const std::string &logPath,
                                  std::string *err) {
    mSocket = socketPath;
    // Done before the child starts, so waitReady cannot connect to a socket left by an earlier
    // run. A path that does not exist is no error here.
    unlink(socketPath.c_str());
    return mChild.start(
        {binDir + "/lumenard-launch", "--socket", socketPath, "--", binDir + "/lumenard"},
        {"LUMENARD_ROOT=" + root, "LUMENARD_LOG=" + logPath, "LUMENARD_UEVENT_ALLOW_ROOT=1"},
        {"ANDROID_SOCKET_lumenard", "LUMENARD_PROPERTIES"}, err);
}

bool ServerUnderTest::startReference(const std::string &binDir, const std::string &socketPath,
                                     const std::string &attrPath, std::string *err,
                                     const std::vector<std::string> &extra) {
    mSocket = socketPath;
    unlink(socketPath.c_str());
    std::vector<std::string> argv = {binDir + "/lumenard-bench-echo", socketPath, attrPath};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return mChild.start(argv, {}, {}, err);
}

bool ServerUnderTest::waitReady(int timeoutMs, std::string *err) {
    const int64_t deadline = Clock::nowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
    FrameClient client;
    while (!client.connectTo(mSocket)) {
        // Checked after every failed connect, so a server that dies early is reported at once
        // instead of after the whole timeout.
        if (!mChild.running()) {
            *err = "server exited before it listened on " + mSocket;
            return false;
        }
        if (Clock::nowNs() > deadline) {
            *err = "no socket at " + mSocket + ": " + strerror(errno);
            return false;
        }
        // 20000 ns is 20 microseconds: short enough to add little to a start-up time measured
        // through this loop.
        Clock::sleepNs(20000);
    }
    int code = 0;
    if (!client.roundTrip(0, "utils switch", &code, nullptr) || code != 200) {
        *err = "no 200 reply to \"utils switch\" on " + mSocket;
        return false;
    }
    return true;
}
