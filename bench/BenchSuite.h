#pragma once
// One benchmark run: sets up the emulated device and both servers on tmpfs,
// measures every figure against its reference and fills the result table.

#include <cstdint>
#include <string>
#include <vector>

#include "BenchOptions.h"
#include "ResultTable.h"
#include "Samples.h"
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
    void plugToPicture(ResultTable *table);
    void eventToClient(ResultTable *table);
    void storm(ResultTable *table);
    void flappingCable(ResultTable *table);
    void hotplugStorm(ResultTable *table);
    void trialDeadline(ResultTable *table);
    void dumpCost(ResultTable *table);
    void idleWakeups(ResultTable *table);
    void queueBudget(ResultTable *table);
    void steadyReaders(ResultTable *table);
    void slowSave(ResultTable *table);
    void plugDuringSlowTrial(ResultTable *table);

    // A fresh emulated device (stb unless profile says otherwise) at
    // mWork/name and a server on it: lumenard (or, in a self-check, a
    // reference server making the plug's writes there).
    bool startOnDevice(const std::string &name, ServerUnderTest *server, std::string *root,
                       std::string *err, const std::string &profile = "stb");
    // One storm against both servers at once: count change uevents sent as
    // fast as the sender can, event k to one server and then to the other
    // (which one first switching each time), so that both race the very same
    // sender. Per server one client reads broadcasts and another sends
    // commands; their round trips, idle before and during the storm, are
    // added. swapCpus exchanges the two servers' CPUs.
    struct StormResult {
        uint64_t read = 0;     // broadcasts the reading client got
        uint64_t refused = 0;  // sends refused with a full receive buffer (EAGAIN)
        Samples idle;          // command round trips before the storm
        Samples during;        // and during it
    };
    bool stormPair(ServerUnderTest *servers[2], bool swapCpus, StormResult results[2],
                   std::string *err);
    // One run of plug and unplug events (a plug first, then alternating) sent
    // to a fresh daemon on an stb device: spread evenly over one second, or
    // as fast as they can be sent (refused when the receive buffer is full),
    // each after HDMI's connect is set as lumenard-sim sets it. Timed until
    // the log accounts for every event delivered (reacted to or superseded);
    // the device's writes are watched meanwhile.
    struct HotplugRun {
        int sent = 0;           // events sent
        int delivered = 0;      // of them, taken by the kernel
        bool lastPlug = false;  // the last event delivered was a plug
        int reactions = 0;      // "Send msg" lines: one per reaction, after it
        int superseded = 0;     // "Superseded" lines
        long long dumpAccepted = -1, dumpSuperseded = -1;  // dump's counts afterwards
        double firstToLastWriteS = 0;      // first event sent -> last write of the last reaction
        double lastToLastWriteS = 0;       // last event sent -> the same write
        std::string hdmiEnable, tvEnable;  // attributes afterwards
    };
    bool hotplugRun(const std::string &name, int events, bool paced, HotplugRun *out,
                    std::string *err);
    // The cost per event of the uevent intake, free of the storm's race: the
    // server is stopped (SIGSTOP), its receive buffer filled until the kernel
    // refuses more, continued, and timed until one client has every broadcast.
    bool drainOnce(ServerUnderTest &server, Samples *nsPerEvent, int *events, std::string *err);

    const BenchOptions &mOptions;
    std::string mBinDir;
    std::string mWork;  // folder on /dev/shm holding trees, sockets and logs
    std::string mRoot;  // the emulated device of the main daemon
    ServerUnderTest mDaemon;
    ServerUnderTest mReference;
    long mIdleHwmKiB = -1;
    int mCpuA = -1;  // CPU of the latency figures (client and server), -1: unpinned
    int mCpuB = -1;  // CPU of the uevent sender during the stalled-client figure
    // Storm: per side the server's two CPUs and its clients' CPU, and the
    // sender's; unpinned (empty, -1) with fewer than 7 CPUs. The full-buffer
    // figure uses side 0.
    std::vector<int> mStormServerCpus[2];
    int mStormClientCpu[2] = {-1, -1};
    int mStormSenderCpu = -1;
};
