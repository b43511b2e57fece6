#pragma once
// One benchmark run: sets up the emulated device and both servers on tmpfs,
// measures every figure against its reference and fills the result table.

#include <string>

#include "BenchOptions.h"
#include "ResultTable.h"
#include "ServerUnderTest.h"

class BenchSuite {
  public:
    BenchSuite(const BenchOptions &options, const std::string &binDir);
    ~BenchSuite();
    BenchSuite(const BenchSuite &) = delete;
    BenchSuite &operator=(const BenchSuite &) = delete;

    // Work folder, device tree, daemon and reference server; false with *err.
    bool setUp(std::string *err);
    void run(ResultTable *table);

  private:
    void idleMemory(ResultTable *table);
    void fanout(ResultTable *table);
    void roundTrips(ResultTable *table, const std::string &command, const std::string &expect);
    void pipelining(ResultTable *table);
    void concurrency(ResultTable *table);
    void stalledClient(ResultTable *table);
    void startup(ResultTable *table);

    const BenchOptions &mOptions;
    std::string mBinDir;
    std::string mWork;  // folder on /dev/shm holding trees, sockets and logs
    std::string mRoot;  // the emulated device of the main daemon
    ServerUnderTest mDaemon;
    ServerUnderTest mReference;
    long mIdleHwmKiB = -1;
    int mCpuA = -1;  // CPU of the latency figures (client and server), -1: unpinned
    int mCpuB = -1;  // CPU of the uevent sender during the stalled-client figure
};
