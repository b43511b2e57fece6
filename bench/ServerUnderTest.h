#pragma once
// One server the benchmark drives: lumenard started through its launcher on
// an emulated device, or the bare reference server.

#include <sys/types.h>

#include <string>
#include <vector>

#include "ChildProcess.h"

class ServerUnderTest {
  public:
    // build/lumenard-launch --socket socketPath -- build/lumenard, with
    // LUMENARD_ROOT=root, LUMENARD_LOG=logPath and LUMENARD_UEVENT_ALLOW_ROOT=1.
    bool startDaemon(const std::string &binDir, const std::string &root,
                     const std::string &socketPath, const std::string &logPath, std::string *err);
    // build/lumenard-bench-echo socketPath attrPath [extra...] (--parse, --plug ROOT).
    bool startReference(const std::string &binDir, const std::string &socketPath,
                        const std::string &attrPath, std::string *err,
                        const std::vector<std::string> &extra = {});
    // Connects (retrying while the socket is not there yet) and waits for the
    // reply to "utils switch"; false after timeoutMs or when the server exits.
    bool waitReady(int timeoutMs, std::string *err);

    pid_t pid() const { return mChild.pid(); }
    const std::string &socketPath() const { return mSocket; }
    bool running() { return mChild.running(); }
    void stop() { mChild.stop(); }

  private:
    ChildProcess mChild;
    std::string mSocket;
};
