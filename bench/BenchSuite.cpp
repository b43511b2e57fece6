#include "BenchSuite.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "Clock.h"
#include "CpuPin.h"
#include "FanoutGroup.h"
#include "FrameClient.h"
#include "LoadDriver.h"
#include "Samples.h"
#include "StartupProbe.h"
#include "UeventPoster.h"
#include "sim/EmulatedDevice.h"

namespace {

void progress(const char *what) {
    fprintf(stderr, "lumenard-bench: %s\n", what);
}

double us(int64_t ns) {
    return static_cast<double>(ns) / 1000.0;
}

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// First line of a file without its newline; empty when unreadable.
std::string firstLine(const std::string &path) {
    FILE *raw = fopen(path.c_str(), "re");
    if (!raw) return {};
    std::unique_ptr<FILE, int (*)(FILE *)> f(raw, fclose);
    char buf[256];
    if (!fgets(buf, sizeof(buf), f.get())) return {};
    buf[strcspn(buf, "\n")] = '\0';
    return buf;
}

}  // namespace

BenchSuite::BenchSuite(const BenchOptions &options, const std::string &binDir)
    : mOptions(options), mBinDir(binDir) {}

BenchSuite::~BenchSuite() {
    mDaemon.stop();
    mReference.stop();
    if (mWork.empty()) return;
    if (mOptions.keep) {
        fprintf(stderr, "lumenard-bench: work folder kept: %s\n", mWork.c_str());
    } else {
        std::error_code ec;
        std::filesystem::remove_all(mWork, ec);
    }
}

bool BenchSuite::setUp(std::string *err) {
    // 1,000 clients need as many descriptors in the daemon and here.
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 &&
        lim.rlim_cur < static_cast<rlim_t>(2 * mOptions.fanoutClients + 256)) {
        *err = "descriptor limit " + std::to_string(lim.rlim_cur) + " is too small for " +
               std::to_string(mOptions.fanoutClients) + " clients";
        return false;
    }
    const std::vector<int> cpus = CpuPin::allowedCpus();
    if (mOptions.pin && cpus.size() >= 2) {
        mCpuA = cpus[cpus.size() - 1];
        mCpuB = cpus[cpus.size() - 2];
    }
    char tmpl[] = "/dev/shm/lumenard-bench.XXXXXX";
    if (!mkdtemp(tmpl)) {
        *err = std::string("mkdtemp on /dev/shm: ") + strerror(errno);
        return false;
    }
    mWork = tmpl;
    mRoot = mWork + "/stb";
    if (!EmulatedDevice::create(mRoot, "stb", err)) return false;
    if (!EmulatedDevice::makeDirs(mRoot + "/dev/socket", err)) return false;
    const std::string attr = mRoot + "/sys/class/display/hdmi0/mode";
    if (mOptions.selfCheck ? !mDaemon.startReference(mBinDir, mWork + "/standin.sock", attr, err)
                           : !mDaemon.startDaemon(mBinDir, mRoot, mRoot + "/dev/socket/lumenard",
                                                  mWork + "/lumenard.log", err))
        return false;
    if (!mReference.startReference(mBinDir, mWork + "/reference.sock", attr, err)) return false;
    if (!mDaemon.waitReady(10000, err)) {
        *err = "lumenard: " + *err + " (log: " + mWork + "/lumenard.log)";
        return false;
    }
    if (!mReference.waitReady(10000, err)) {
        *err = "reference: " + *err;
        return false;
    }
    return true;
}

void BenchSuite::run(ResultTable *table) {
    char cores[64];
    snprintf(cores, sizeof(cores), "%ld cores online", sysconf(_SC_NPROCESSORS_ONLN));
    table->note("machine", cores);
    table->note("latency figures",
                mCpuA < 0 ? std::string("unpinned")
                          : "client thread and server on CPU " + std::to_string(mCpuA));
    idleMemory(table);
    fanout(table);
    roundTrips(table, "utils switch", "true");
    roundTrips(table, "mode get 0 HDMI", firstLine(mRoot + "/sys/class/display/hdmi0/mode"));
    pipelining(table);
    concurrency(table);
    stalledClient(table);
    if (mOptions.selfCheck)
        table->note("self-check",
                    "a reference server stood in for lumenard; start-up not measured");
    else
        startup(table);
}

void BenchSuite::idleMemory(ResultTable *table) {
    progress("peak resident memory, idle");
    const char *figure = "peak RSS, idle (vs minimal C++ program, same thread count)";
    Clock::sleepNs(300000000);
    const pid_t pid = mDaemon.pid();
    const int threads = ChildProcess::threadCount(pid);
    mIdleHwmKiB = ChildProcess::statusKiB(pid, "VmHWM");
    if (threads <= 0 || mIdleHwmKiB < 0) {
        table->fail(figure, "cannot read /proc of the daemon");
        return;
    }
    ChildProcess idle;
    std::string err;
    if (!idle.start({mBinDir + "/lumenard-bench-idle", std::to_string(threads)}, {}, {}, &err)) {
        table->fail(figure, err);
        return;
    }
    const int64_t deadline = Clock::nowNs() + 2000000000;
    while (ChildProcess::threadCount(idle.pid()) < threads && Clock::nowNs() < deadline)
        Clock::sleepNs(1000000);
    Clock::sleepNs(100000000);
    const long refKiB = ChildProcess::statusKiB(idle.pid(), "VmHWM");
    // At least: a sanitizer build adds a thread of its own to every program.
    if (ChildProcess::threadCount(idle.pid()) < threads || refKiB < 0) {
        table->fail(figure,
                    "the reference program did not reach " + std::to_string(threads) + " threads");
        return;
    }
    table->add(figure, "KiB", static_cast<double>(mIdleHwmKiB), static_cast<double>(refKiB),
               ResultTable::Target::PlusAtMost, 1024);
    table->note("daemon threads", std::to_string(threads));
}

void BenchSuite::fanout(ResultTable *table) {
    progress("one change uevent to 1,000 clients");
    const std::string figure = "one broadcast to " + std::to_string(mOptions.fanoutClients) +
                               " clients, until the last has it";
    const std::string memFigure =
        "peak RSS with " + std::to_string(mOptions.fanoutClients) + " clients (vs idle)";
    std::string err;
    UeventPoster poster;
    if (!poster.open()) {
        table->fail(figure, std::string("netlink socket: ") + strerror(errno));
        table->fail(memFigure, "not measured");
        return;
    }
    FanoutGroup daemonGroup;
    FanoutGroup refGroup;
    if (!daemonGroup.connect(mDaemon.socketPath(), mOptions.fanoutClients, &err) ||
        !refGroup.connect(mReference.socketPath(), mOptions.fanoutClients, &err)) {
        table->fail(figure, err);
        table->fail(memFigure, err);
        return;
    }
    Samples daemonNs;
    Samples refNs;
    bool ok = true;
    // Two warm-up deliveries each, then trials alternating between the servers.
    for (int t = -2; t < mOptions.fanoutTrials && ok; ++t) {
        int64_t d = 0;
        int64_t r = 0;
        ok = daemonGroup.deliverOnce(poster, mDaemon.pid(), 5000, &d, &err) &&
             refGroup.deliverOnce(poster, mReference.pid(), 5000, &r, &err);
        if (ok && t >= 0) {
            daemonNs.add(d);
            refNs.add(r);
        }
    }
    const long hwm = ChildProcess::statusKiB(mDaemon.pid(), "VmHWM");
    const long refHwm = ChildProcess::statusKiB(mReference.pid(), "VmHWM");
    if (!ok) {
        table->fail(figure, err);
    } else {
        table->add(figure + ", median", "us", us(daemonNs.median()), us(refNs.median()),
                   ResultTable::Target::RatioAtMost, 2.0);
    }
    if (hwm < 0 || mIdleHwmKiB < 0)
        table->fail(memFigure, "cannot read VmHWM");
    else {
        table->add(memFigure, "KiB", static_cast<double>(hwm), static_cast<double>(mIdleHwmKiB),
                   ResultTable::Target::PlusAtMost, 8192);
        if (refHwm >= 0)
            table->note("  reference server with the same clients",
                        std::to_string(refHwm) + " KiB");
    }
}

void BenchSuite::roundTrips(ResultTable *table, const std::string &command,
                            const std::string &expect) {
    progress(("round trips of \"" + command + "\"").c_str());
    const std::string figure = "round trip of `" + command + "`";
    FrameClient d;
    FrameClient r;
    std::string err;
    if (!d.connectTo(mDaemon.socketPath()) || !r.connectTo(mReference.socketPath())) {
        table->fail(figure, std::string("connect: ") + strerror(errno));
        return;
    }
    CpuPin pin(mCpuA, {mDaemon.pid(), mReference.pid()});
    Samples warmD;
    Samples warmR;
    Samples sd;
    Samples sr;
    if (!LoadDriver::alternatingRoundTrips(d, r, command, expect, 1000, &warmD, &warmR, &err) ||
        !LoadDriver::alternatingRoundTrips(d, r, command, expect, mOptions.rttPairs, &sd, &sr,
                                           &err)) {
        table->fail(figure, err);
        return;
    }
    table->add(figure + ", median", "us", us(sd.median()), us(sr.median()),
               ResultTable::Target::RatioAtMost, 1.3);
    table->add(figure + ", p99", "us", us(sd.percentile(99)), us(sr.percentile(99)),
               ResultTable::Target::RatioAtMost, 1.3);
}

void BenchSuite::pipelining(ResultTable *table) {
    progress("pipelined commands on one connection");
    const char *figure = "pipelined `utils switch`, one connection";
    std::string err;
    double warm = 0;
    bool ok = LoadDriver::pipelined(mDaemon.socketPath(), "utils switch", 20000,
                                    mOptions.pipelineBatch, &warm, &err) &&
              LoadDriver::pipelined(mReference.socketPath(), "utils switch", 20000,
                                    mOptions.pipelineBatch, &warm, &err);
    std::vector<double> dv;
    std::vector<double> rv;
    for (int run = 0; run < mOptions.throughputRuns && ok; ++run) {
        double d = 0;
        double r = 0;
        ok = LoadDriver::pipelined(mDaemon.socketPath(), "utils switch", mOptions.pipelineCount,
                                   mOptions.pipelineBatch, &d, &err) &&
             LoadDriver::pipelined(mReference.socketPath(), "utils switch", mOptions.pipelineCount,
                                   mOptions.pipelineBatch, &r, &err);
        dv.push_back(d);
        rv.push_back(r);
    }
    if (!ok) {
        table->fail(figure, err);
        return;
    }
    table->add(figure, "cmd/s", medianOf(dv), medianOf(rv), ResultTable::Target::RatioAtLeast, 0.7);
}

void BenchSuite::concurrency(ResultTable *table) {
    progress("concurrent clients");
    const std::string figure =
        "`utils switch` from " + std::to_string(mOptions.concurrentClients) + " concurrent clients";
    std::string err;
    std::vector<double> dv;
    std::vector<double> rv;
    bool ok = true;
    for (int run = 0; run < mOptions.throughputRuns && ok; ++run) {
        double d = 0;
        double r = 0;
        ok = LoadDriver::concurrent(mDaemon.socketPath(), "utils switch",
                                    mOptions.concurrentClients, mOptions.concurrentThreads,
                                    mOptions.concurrentPerClient, &d, &err) &&
             LoadDriver::concurrent(mReference.socketPath(), "utils switch",
                                    mOptions.concurrentClients, mOptions.concurrentThreads,
                                    mOptions.concurrentPerClient, &r, &err);
        dv.push_back(d);
        rv.push_back(r);
    }
    if (!ok) {
        table->fail(figure, err);
        return;
    }
    table->add(figure, "cmd/s", medianOf(dv), medianOf(rv), ResultTable::Target::RatioAtLeast, 0.7);
}

void BenchSuite::stalledClient(ResultTable *table) {
    progress("round trips next to a client that never reads");
    const char *figure =
        "p99 round trip while a client never reads, broadcasts flowing (vs none stalled)";
    std::string err;
    // A twin of the daemon on a copy of the device, fed the same uevents,
    // has no stalled client: the measuring client alternates between the two.
    ServerUnderTest twin;
    const std::string twinRoot = mWork + "/twin";
    if (!EmulatedDevice::create(twinRoot, "stb", &err) ||
        !EmulatedDevice::makeDirs(twinRoot + "/dev/socket", &err) ||
        !(mOptions.selfCheck
              ? twin.startReference(mBinDir, mWork + "/twin.sock",
                                    twinRoot + "/sys/class/display/hdmi0/mode", &err)
              : twin.startDaemon(mBinDir, twinRoot, twinRoot + "/dev/socket/lumenard",
                                 mWork + "/twin.log", &err)) ||
        !twin.waitReady(10000, &err)) {
        table->fail(figure, "twin: " + err);
        return;
    }
    const pid_t pids[2] = {mDaemon.pid(), twin.pid()};
    CpuPin pin(mCpuA, {pids[0], pids[1]});
    Samples stalled;
    Samples clean;
    uint64_t sent = 0;
    uint64_t seenStalled = 0;
    uint64_t seenClean = 0;
    int stillConnected = 0;
    bool ok = true;
    for (int round = 0; round < mOptions.stallRounds && ok; ++round) {
        FrameClient sleeper;  // answered once, then never read again
        int code = 0;
        if (!sleeper.connectTo(mDaemon.socketPath()) ||
            !sleeper.roundTrip(0, "utils switch", &code, nullptr) || code != 200) {
            err = "the client to be stalled got no reply";
            ok = false;
            break;
        }
        std::atomic<bool> stop{false};
        std::atomic<bool> prefilled{false};
        std::atomic<uint64_t> count{0};
        std::atomic<bool> sendFailed{false};
        const int64_t interval = static_cast<int64_t>(mOptions.stallBroadcastIntervalUs) * 1000;
        const int prefill = mOptions.stallPrefill;
        std::thread broadcaster([&] {
            CpuPin elsewhere(mCpuB, {});
            UeventPoster poster;
            if (!poster.open()) {
                sendFailed = true;
                return;
            }
            // First as fast as the daemons take them, to fill the stalled
            // client's socket and start its queue, then at a steady pace.
            for (int i = 0; !stop; ++i) {
                if (!poster.sendChange(pids[0]) || !poster.sendChange(pids[1])) {
                    sendFailed = true;
                    return;
                }
                ++count;
                if (i + 1 == prefill) prefilled = true;
                if (i + 1 >= prefill) Clock::sleepNs(interval);
            }
        });
        while (!prefilled && !sendFailed) Clock::sleepNs(1000000);
        Clock::sleepNs(100000000);  // let both daemons work off the burst
        FrameClient a;
        FrameClient b;
        if (!a.connectTo(mDaemon.socketPath()) || !b.connectTo(twin.socketPath())) {
            err = std::string("connect: ") + strerror(errno);
            ok = false;
        }
        Samples warmA;
        Samples warmB;
        ok = ok &&
             LoadDriver::alternatingRoundTrips(a, b, "utils switch", "true", 500, &warmA, &warmB,
                                               &err) &&
             LoadDriver::alternatingRoundTrips(a, b, "utils switch", "true", mOptions.stallPairs,
                                               &stalled, &clean, &err);
        stop = true;
        broadcaster.join();
        if (sendFailed) {
            err = std::string("uevent send failed: ") + strerror(errno);
            ok = false;
        }
        sent += count;
        seenStalled += a.broadcasts();
        seenClean += b.broadcasts();
        // Still connected: the stalled client's socket holds data and no end.
        if (sleeper.fillNonBlocking()) ++stillConnected;
    }
    if (!ok) {
        table->fail(figure, err);
        return;
    }
    table->add(figure, "us", us(stalled.percentile(99)), us(clean.percentile(99)),
               ResultTable::Target::RatioAtMost, 1.5);
    table->note("  broadcasts during that figure",
                std::to_string(sent) + " uevents to each; measuring clients read " +
                    std::to_string(seenStalled) + " / " + std::to_string(seenClean) +
                    "; stalled client still connected after " + std::to_string(stillConnected) +
                    " of " + std::to_string(mOptions.stallRounds) + " rounds");
}

void BenchSuite::startup(ResultTable *table) {
    progress("start-up with 16 and 256 interfaces");
    const char *perIface = "start-up cost per interface, 16 -> 256 (vs bare attribute reads)";
    const char *scale = "start-up to first reply, 256 vs 16 interfaces";
    std::string err;
    const int counts[2] = {16, 256};
    std::string roots[2];
    for (int k = 0; k < 2; ++k) {
        roots[k] = mWork + "/ifaces" + std::to_string(counts[k]);
        if (!StartupProbe::writeTree(roots[k], counts[k], &err) ||
            !EmulatedDevice::makeDirs(roots[k] + "/dev/socket", &err)) {
            table->fail(perIface, err);
            table->fail(scale, err);
            return;
        }
    }
    std::vector<double> daemonUs[2];
    std::vector<double> bareUs[2];
    std::vector<double> accessUs[2];
    bool ok = true;
    for (int t = -1; t < mOptions.startupTrials && ok; ++t) {
        for (int k = 0; k < 2 && ok; ++k) {
            int64_t ns = 0;
            ok = StartupProbe::timeDaemon(mBinDir, roots[k], roots[k] + "/dev/socket/lumenard",
                                          mWork + "/startup" + std::to_string(counts[k]) + ".log",
                                          &ns, &err);
            if (ok && t >= 0) daemonUs[k].push_back(us(ns));
            int seenIfaces = 0;
            ok = ok && StartupProbe::timeBareScan(roots[k], &ns, &seenIfaces, &err);
            if (ok && seenIfaces != counts[k]) {
                err = "tree has " + std::to_string(seenIfaces) + " interfaces";
                ok = false;
            }
            if (ok && t >= 0) bareUs[k].push_back(us(ns));
            ok = ok && StartupProbe::timeBareAccesses(roots[k], &ns, &err);
            if (ok && t >= 0) accessUs[k].push_back(us(ns));
        }
    }
    if (!ok) {
        table->fail(perIface, err);
        table->fail(scale, err);
        return;
    }
    const double d16 = medianOf(daemonUs[0]);
    const double d256 = medianOf(daemonUs[1]);
    const double b16 = medianOf(bareUs[0]);
    const double b256 = medianOf(bareUs[1]);
    const double span = counts[1] - counts[0];
    table->add(perIface, "us", (d256 - d16) / span, (b256 - b16) / span,
               ResultTable::Target::RatioAtMost, 1.5);
    table->add(scale, "us", d256, d16, ResultTable::Target::RatioAtMost, 20.0);
    char text[160];
    snprintf(text, sizeof(text), "16: %.0f us, 256: %.0f us (bare reads: %.0f us, %.0f us)", d16,
             d256, b16, b256);
    table->note("  start-up to first reply", text);
    const double a16 = medianOf(accessUs[0]);
    const double a256 = medianOf(accessUs[1]);
    snprintf(text, sizeof(text), "%.1f us per interface; lumenard / that = %.2f",
             (a256 - a16) / span, a256 > a16 ? (d256 - d16) / (a256 - a16) : 0.0);
    table->note("  bare loop making the same reads and writes", text);
}
