#pragma once
// A FrameworkListener serving the TestCommands on a socket in a fresh temporary
// folder, started on construction and stopped (thread joined) on destruction.

#include <memory>
#include <string>

#include "base/UniqueFd.h"
#include "framework/FrameworkListener.h"
#include "support/TestEnv.h"

class TestServer {
  public:
    explicit TestServer(bool withSeq = true);
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    // True when the socket was made and the listener runs.
    bool ok() const { return mOk; }
    const std::string &path() const { return mPath; }
    FrameworkListener &listener() { return *mListener; }

  private:
    TempDir mDir;
    std::string mPath;
    UniqueFd mSocket;
    std::unique_ptr<FrameworkListener> mListener;
    bool mOk = false;
};
