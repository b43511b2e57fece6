/*
 * Measures a daemon against a bare reference server and adds the figures to a ResultTable. setUp()
 * must succeed before run(): it makes the work folder and starts mDaemon and mReference, the two
 * servers shared by the figures up to storm(); later figures use servers of their own on separate
 * device trees. Comparisons between servers alternate between the sides, so that a change in the
 * machine's speed hits both. idleMemory() goes first because fanout() needs the peak it stores in
 * mIdleHwmKiB. The destructor stops the shared servers and then removes the folder unless it is to
 * be kept.
 */
#include "BenchSuite.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "AttrWatch.h"
#include "Clock.h"
#include "CpuPin.h"
#include "FanoutGroup.h"
#include "FrameClient.h"
#include "FsyncSlowdown.h"
#include "LoadDriver.h"
#include "Samples.h"
#include "StartupProbe.h"
#include "UeventPoster.h"
#include "WakeLatency.h"
#include "sim/EmulatedDevice.h"

namespace {

void progress(const char *what) {
    fprintf(stderr, "lumenard-bench: %s\n", what);
}

// Change uevents sent before each storm and not counted in it.
constexpr int kStormWarmup = 500;
// Quiet before each plug of the plug-to-picture figure.
constexpr int64_t kPlugSettleNs = 20000000;
// Command round trips before each storm, and the pause after each one.
constexpr int kStormIdleCommands = 100;
constexpr int64_t kStormCommandGapNs = 100000;

// Keeps the fraction: 1500 ns gives 1.5.
double us(int64_t ns) {
    return static_cast<double>(ns) / 1000.0;
}

// The vector is taken by value, so sorting leaves the caller's order alone. With an even count the
// upper of the two middle values is returned: {10, 20, 30, 40} gives v[2] = 30. An empty vector
// gives 0 instead of reading past its end.
double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// First line of a file without its newline; empty when unreadable.
std::string firstLine(const std::string &path) {
    // The "e" opens the file close-on-exec, so a child process started meanwhile does not inherit
    // the descriptor.
    FILE *raw = fopen(path.c_str(), "re");
    if (!raw) return {};
    std::unique_ptr<FILE, int (*)(FILE *)> f(raw, fclose);
    char buf[256];
    if (!fgets(buf, sizeof(buf), f.get())) return {};
    // Without a newline strcspn returns the whole length, so the terminator is written over itself
    // and the text stays as it is. Lines over 255 bytes are cut by the buffer.
    buf[strcspn(buf, "\n")] = '\0';
    return buf;
}

}  // namespace

BenchSuite::BenchSuite(const BenchOptions &options, const std::string &binDir)
    : mOptions(options), mBinDir(binDir) {}

// The servers go first because their logs and device trees lie in the folder. An empty mWork means
// setUp() never made one. When setUp() fails after making it, the folder is cleaned up here as
// well.
BenchSuite::~BenchSuite() {
    mDaemon.stop();
    mReference.stop();
    if (mWork.empty()) return;
    if (mOptions.keep) {
        fprintf(stderr, "lumenard-bench: work folder kept: %s\n", mWork.c_str());
    } else {
        // With an error_code a failed removal is reported through ec and dropped; an exception
        // leaving a destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(mWork, ec);
    }
}

bool BenchSuite::setUp(std::string *err) {
    // 1,000 clients need as many descriptors in the daemon and here.
    rlimit lim{};
    // Raising the soft limit up to the hard one needs no privilege. The result is not checked here
    // because the limit is read again right below, and processes started from now on inherit it.
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    // fanout() holds one group of clients per server open at the same time, hence twice the count,
    // with 256 more for everything else. For 1,000 clients the limit must be at least 2,256.
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 &&
        lim.rlim_cur < static_cast<rlim_t>(2 * mOptions.fanoutClients + 256)) {
        *err = "descriptor limit " + std::to_string(lim.rlim_cur) + " is too small for " +
               std::to_string(mOptions.fanoutClients) + " clients";
        return false;
    }
    const std::vector<int> cpus = CpuPin::allowedCpus();
    // The last allowed CPU is shared by the measuring thread and its servers, the one before it
    // takes the broadcaster of stalledClient(). With --no-pin or a single CPU neither is assigned,
    // and run() reports a negative mCpuA as unpinned.
    if (mOptions.pin && cpus.size() >= 2) {
        mCpuA = cpus[cpus.size() - 1];
        mCpuB = cpus[cpus.size() - 2];
    }
    // A storm wants seven CPUs: one for the sender, and for each side two for the server and one
    // for its clients. With CPUs 0 to 7 allowed, n is 8: the sender gets 7, side 0 gets servers on
    // {6, 5} and clients on 4, side 1 gets servers on {3, 2} and clients on 1. With exactly seven
    // the lowest index used is n - 7 = 0.
    if (mOptions.pin && cpus.size() >= 7) {
        const size_t n = cpus.size();
        mStormSenderCpu = cpus[n - 1];
        for (size_t side = 0; side < 2; ++side) {
            mStormServerCpus[side] = {cpus[n - 2 - 3 * side], cpus[n - 3 - 3 * side]};
            mStormClientCpu[side] = cpus[n - 4 - 3 * side];
        }
    }
    // mkdtemp writes the folder's name over the X's, so this has to be a writable array and not a
    // string literal.
    char tmpl[] = "/dev/shm/lumenard-bench.XXXXXX";
    if (!mkdtemp(tmpl)) {
        *err = std::string("mkdtemp on /dev/shm: ") + strerror(errno);
        return false;
    }
    // From here on the destructor knows the folder, so each failure below can simply return.
    mWork = tmpl;
    mRoot = mWork + "/stb";
    // The tree and its socket folder must exist before the servers start: the daemon gets the tree
    // as its root and a socket path inside it.
    if (!EmulatedDevice::create(mRoot, "stb", err)) return false;
    if (!EmulatedDevice::makeDirs(mRoot + "/dev/socket", err)) return false;
    // The reference is handed the mode file of the daemon's own tree, because roundTrips() expects
    // that file's first line as the answer from both.
    const std::string attr = mRoot + "/sys/class/display/hdmi0/mode";
    if (mOptions.selfCheck ? !mDaemon.startReference(mBinDir, mWork + "/standin.sock", attr, err)
                           : !mDaemon.startDaemon(mBinDir, mRoot, mRoot + "/dev/socket/lumenard",
                                                  mWork + "/lumenard.log", err))
        return false;
    if (!mReference.startReference(mBinDir, mWork + "/reference.sock", attr, err)) return false;
    // Both servers are started before either is waited for, so their start-ups overlap. Each wait
    // has its own limit of 10 s, and the prefix put before *err tells which one did not answer.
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
    // VmHWM does not fall again, so the daemon's idle peak has to be read before any other figure
    // loads it. fanout() compares with that peak, which is why asking for fanout alone brings the
    // idle row too.
    if (mOptions.wants("memory") || mOptions.wants("fanout")) idleMemory(table);
    if (mOptions.wants("fanout")) fanout(table);
    if (mOptions.wants("roundtrip")) {
        roundTrips(table, "utils switch", "true");
        // The expected answer is read from the driver file when the figure starts, so the device's
        // mode must stay the same until its last round trip.
        roundTrips(table, "mode get 0 HDMI", firstLine(mRoot + "/sys/class/display/hdmi0/mode"));
    }
    if (mOptions.wants("pipelined")) pipelining(table);
    if (mOptions.wants("concurrent")) concurrency(table);
    if (mOptions.wants("stalled")) stalledClient(table);
    if (mOptions.wants("event")) eventToClient(table);
    if (mOptions.wants("storm")) storm(table);
    if (mOptions.wants("plug")) plugToPicture(table);
    // Several figures of the other branch count log lines of the daemon, read its dump or wait for
    // a trial's broadcast, and others start its binary directly. A reference server standing in
    // for it could not supply these.
    if (mOptions.selfCheck) {
        table->note("self-check",
                    "a reference server stood in for lumenard; start-up, hot-plug storm, "
                    "flapping cable, mode trials and dump not measured");
    } else {
        if (mOptions.wants("flapping")) flappingCable(table);
        if (mOptions.wants("hotplug-storm")) hotplugStorm(table);
        if (mOptions.wants("trial")) trialDeadline(table);
        if (mOptions.wants("startup")) startup(table);
        if (mOptions.wants("dump")) dumpCost(table);
        if (mOptions.wants("wakeups")) idleWakeups(table);
        if (mOptions.wants("budget")) queueBudget(table);
        if (mOptions.wants("readers")) steadyReaders(table);
        if (mOptions.wants("slow-save")) slowSave(table);
        if (mOptions.wants("slow-trial")) plugDuringSlowTrial(table);
    }
}

namespace {

// The context switches of each thread of pid (voluntary and not), by thread
// name and id; false when /proc cannot be read.
bool contextSwitches(pid_t pid, std::map<std::string, long long> *out) {
    out->clear();
    // Each thread of the process has a folder of its own here. The status file of the process
    // itself would give the counts of the main thread only.
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        std::unique_ptr<FILE, int (*)(FILE *)> f(fopen((entry.path() / "status").c_str(), "re"),
                                                 fclose);
        // A thread may end between the listing and the open; it is then left out and does not fail
        // the reading.
        if (!f) continue;
        // The key joins name and id, since several threads can carry the same name and would
        // otherwise overwrite one another's count.
        std::string name;
        long long total = 0;
        char line[256];
        while (fgets(line, sizeof(line), f.get())) {
            long long n = 0;
            char text[64];
            if (sscanf(line, "Name: %63s", text) == 1) name = text;
            // sscanf compares from the start of the line, so the first pattern does not match the
            // "nonvoluntary" line. Each of the two lines is therefore added once.
            if (sscanf(line, "voluntary_ctxt_switches: %lld", &n) == 1 ||
                sscanf(line, "nonvoluntary_ctxt_switches: %lld", &n) == 1)
                total += n;
        }
        (*out)[name + "/" + entry.path().filename().string()] = total;
    }
    return !ec && !out->empty();
}

}  // namespace

// Takes the per-thread counters of a daemon with nothing to do twice, 10 s apart, and reports the
// sum of the differences. The limit is 0, so one periodic timer in any thread is enough to miss
// it; the note then shows which thread it was.
void BenchSuite::idleWakeups(ResultTable *table) {
    progress("idle wake-ups over 10 s");
    const char *figure = "idle daemon: context switches over 10 s, all threads";
    // A fresh daemon: nothing connected, no trial, no event.
    ServerUnderTest daemon;
    std::string root;
    std::string err;
    if (!startOnDevice("idle", &daemon, &root, &err)) {
        table->fail(figure, err);
        return;
    }
    // Its start-up (whose main thread rests one second before it waits for
    // good) and the readiness probe settle first.
    Clock::sleepNs(1500000000);
    std::map<std::string, long long> before;
    std::map<std::string, long long> after;
    const bool read = contextSwitches(daemon.pid(), &before);
    Clock::sleepNs(10000000000LL);
    const bool readAgain = contextSwitches(daemon.pid(), &after);
    daemon.stop();
    if (!read || !readAgain) {
        table->fail(figure, "cannot read /proc of the daemon");
        return;
    }
    long long total = 0;
    std::string perThread;
    // Goes by the threads present at the end. One with 42 switches before and 45 after adds 3; one
    // that started in between adds its whole count; one that ended in between is not counted.
    for (const auto &[thread, count] : after) {
        const auto was = before.find(thread);
        const long long delta = count - (was != before.end() ? was->second : 0);
        total += delta;
        perThread += (perThread.empty() ? "" : ", ") + thread + " " + std::to_string(delta);
    }
    table->add(figure, "switches", static_cast<double>(total), 0.0, ResultTable::Target::AtMost, 0);
    table->note("  per thread (name/id switches)", perThread);
}

// Connects clients that never read, so that broadcasts pile up for them, and takes the daemon's
// memory three times: idle, at its peak, and after the clients have left. The peak may lie 80 MiB
// (80 * 1024 KiB) above idle; 8 MiB above idle may remain once the clients are gone.
void BenchSuite::queueBudget(ResultTable *table) {
    progress("1,000 clients that never read, broadcasts for 10 s");
    const std::string peakFigure = "peak RSS with " + std::to_string(mOptions.fanoutClients) +
                                   " clients that never read, 10 s of broadcasts (vs idle)";
    const std::string afterFigure = "RSS once they are all gone (vs idle)";
    ServerUnderTest daemon;
    std::string root;
    std::string err;
    UeventPoster poster;
    if (!startOnDevice("budget", &daemon, &root, &err) || !poster.open()) {
        // An empty err means startOnDevice() succeeded, so it was the netlink socket that failed
        // and errno holds the reason.
        if (err.empty()) err = std::string("netlink socket: ") + strerror(errno);
        table->fail(peakFigure, err);
        table->fail(afterFigure, "not measured");
        return;
    }
    Clock::sleepNs(300000000);
    // VmRSS is the size at this moment and serves as the base of both rows, so it is taken before
    // the first client connects.
    const long idleKiB = ChildProcess::statusKiB(daemon.pid(), "VmRSS");
    FanoutGroup idlers;
    if (!idlers.connect(daemon.socketPath(), mOptions.fanoutClients, &err)) {
        table->fail(peakFigure, err);
        table->fail(afterFigure, "not measured");
        return;
    }
    // Change uevents as fast as the daemon takes them, for 10 s; nobody reads.
    long long sent = 0;
    const int64_t end = Clock::nowNs() + 10000000000LL;
    // A refused event is not counted; the loop rests 100 us and tries again. The note's number
    // thus tells how many events the daemon's socket really took.
    while (Clock::nowNs() < end) {
        if (poster.sendChange(daemon.pid()))
            ++sent;
        else
            Clock::sleepNs(100000);
    }
    // VmHWM holds the highest size since the process started, so memory that was already given
    // back before this line still counts.
    const long peakKiB = ChildProcess::statusKiB(daemon.pid(), "VmHWM");
    // The total bound cut the longest idle ones meanwhile; those left hold
    // less than the stall bound each and stay. Here they all leave.
    Clock::sleepNs(500000000);
    // Counted before clear(), which drops the connections; after it there would be nothing left to
    // ask.
    int left = 0;
    for (size_t i = 0; i < idlers.size(); ++i) left += idlers.connectedAt(i);
    idlers.clear();
    Clock::sleepNs(1000000000LL);
    // The daemon has had 1 s to notice the closed connections and release what it held for them.
    // Freed memory that its allocator keeps still shows in VmRSS, and the 8 MiB have to cover that
    // as well.
    const long afterKiB = ChildProcess::statusKiB(daemon.pid(), "VmRSS");
    daemon.stop();
    if (idleKiB < 0 || peakKiB < 0 || afterKiB < 0) {
        table->fail(peakFigure, "cannot read /proc of the daemon");
        table->fail(afterFigure, "not measured");
        return;
    }
    table->add(peakFigure, "KiB", static_cast<double>(peakKiB), static_cast<double>(idleKiB),
               ResultTable::Target::PlusAtMost, 80 * 1024);
    table->add(afterFigure, "KiB", static_cast<double>(afterKiB), static_cast<double>(idleKiB),
               ResultTable::Target::PlusAtMost, 8 * 1024);
    table->note("  broadcasts during that figure",
                std::to_string(sent) + " change uevents sent; " + std::to_string(left) + " of " +
                    std::to_string(mOptions.fanoutClients) + " clients still connected after them");
}

// Compares the daemon's peak with that of a minimal program told to run the same number of
// threads, so the cost of the threads and of the C++ runtime is on both sides. The thread count is
// therefore read from the daemon first and passed on as an argument. The daemon may take 1,024 KiB
// more.
void BenchSuite::idleMemory(ResultTable *table) {
    progress("peak resident memory, idle");
    const char *figure = "peak RSS, idle (vs minimal C++ program, same thread count)";
    Clock::sleepNs(300000000);
    const pid_t pid = mDaemon.pid();
    const int threads = ChildProcess::threadCount(pid);
    // Kept in the member for fanout() even if the comparison below fails. A negative value means
    // it could not be read, and fanout() tests for that again.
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
    // The threads of the reference program come up one by one, so their number is polled every 1
    // ms for at most 2 s. The 100 ms after that let the last ones settle before the peak is read;
    // a program that never got there is caught by the check below.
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

// Sends single change uevents to two servers with equally large groups of connected clients and
// compares how long the last client waits. The same connections serve the second row, the daemon's
// peak memory under that many clients.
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
    // Both groups stay connected to the end of the method, so every trial finds the same load on
    // either server and the peaks read after the trials include the clients.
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
        // The first failure skips the other server's delivery and ends the loop, so err still
        // holds the reason when the row is written. Each delivery has 5 s.
        ok = daemonGroup.deliverOnce(poster, mDaemon.pid(), 5000, &d, &err) &&
             refGroup.deliverOnce(poster, mReference.pid(), 5000, &r, &err);
        if (ok && t >= 0) {
            daemonNs.add(d);
            refNs.add(r);
        }
    }
    // Read before ok is looked at: a failed delivery costs the latency row but not the memory row.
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
        // The base is the daemon's own idle peak, with 8 MiB allowed on top. The reference's peak
        // is a mere note, as its idle size was not taken.
        table->add(memFigure, "KiB", static_cast<double>(hwm), static_cast<double>(mIdleHwmKiB),
                   ResultTable::Target::PlusAtMost, 8192);
        if (refHwm >= 0)
            table->note("  reference server with the same clients",
                        std::to_string(refHwm) + " KiB");
    }
}

// Sends one command over one connection per server, switching servers after each trip, and rates
// median and p99. A `mode get` is then measured once more against a second reference that parses
// and logs like the daemon. The daemon's samples are taken afresh for that, so each ratio comes
// from trips made side by side.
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
    // The 1,000 warm-up pairs go into warmD and warmR, which are not read afterwards; first-use
    // costs such as cold caches thus stay out of the figures.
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
    if (command.rfind("mode get", 0) != 0 || mOptions.selfCheck) return;
    // Beside the bare one, a reference that does the daemon's work too: it
    // splits and dispatches the command and appends one log line to a file.
    const std::string sameFigure = figure + " (vs same-work reference: parsed, one log line)";
    ServerUnderTest same;
    FrameClient s;
    if (!same.startReference(mBinDir, mWork + "/samework.sock",
                             mRoot + "/sys/class/display/hdmi0/mode", &err,
                             {"--parse", "--log", mWork + "/samework.log"}) ||
        !same.waitReady(10000, &err) || !s.connectTo(same.socketPath())) {
        // err is still empty when both server steps went well and the connect failed; that failure
        // is described by errno.
        table->fail(sameFigure, err.empty() ? std::string("connect: ") + strerror(errno) : err);
        return;
    }
    CpuPin samePin(mCpuA, {mDaemon.pid(), same.pid()});
    Samples warmS;
    Samples sameD;
    Samples sameS;
    if (!LoadDriver::alternatingRoundTrips(d, s, command, expect, 1000, &warmD, &warmS, &err) ||
        !LoadDriver::alternatingRoundTrips(d, s, command, expect, mOptions.rttPairs, &sameD, &sameS,
                                           &err)) {
        table->fail(sameFigure, err);
        return;
    }
    table->add(sameFigure + ", median", "us", us(sameD.median()), us(sameS.median()),
               ResultTable::Target::RatioAtMost, 1.3);
    table->add(sameFigure + ", p99", "us", us(sameD.percentile(99)), us(sameS.percentile(99)),
               ResultTable::Target::RatioAtMost, 1.3);
}

// Compares command rates on one connection, with up to mOptions.pipelineBatch commands under way.
// The rated row sets the daemon against a reference that parses each command; the comparison with
// the fixed-string reference is only a note, since that one does less work.
void BenchSuite::pipelining(ResultTable *table) {
    progress("pipelined commands on one connection");
    const char *figure = "pipelined `utils switch`, one connection (vs fixed-string reference)";
    const char *sameWork = "pipelined `utils switch`, one connection (vs same-work reference)";
    std::string err;
    // The same-work reference splits, unquotes and dispatches each command
    // before it answers; in a self-check a second one takes lumenard's place.
    ServerUnderTest parsing;
    ServerUnderTest parsingTwin;
    const std::string attr = mRoot + "/sys/class/display/hdmi0/mode";
    bool ok = parsing.startReference(mBinDir, mWork + "/parsing.sock", attr, &err, {"--parse"}) &&
              parsing.waitReady(10000, &err);
    if (ok && mOptions.selfCheck)
        ok = parsingTwin.startReference(mBinDir, mWork + "/parsing2.sock", attr, &err,
                                        {"--parse"}) &&
             parsingTwin.waitReady(10000, &err);
    const std::string &dutPath =
        mOptions.selfCheck ? parsingTwin.socketPath() : mDaemon.socketPath();
    const std::string servers[3] = {mDaemon.socketPath(), mReference.socketPath(),
                                    parsing.socketPath()};
    double warm = 0;
    // With ok in front, the calls after a failed one are skipped and err keeps the first reason.
    // Each warm-up rate lands in warm and is overwritten by the next.
    for (const std::string &path : servers)
        ok = ok && LoadDriver::pipelined(path, "utils switch", 20000, mOptions.pipelineBatch, &warm,
                                         &err);
    ok = ok &&
         LoadDriver::pipelined(dutPath, "utils switch", 20000, mOptions.pipelineBatch, &warm, &err);
    std::vector<double> dv;
    std::vector<double> rv;
    std::vector<double> sv;  // lumenard (or its stand-in) next to the same-work reference
    std::vector<double> pv;
    for (int run = 0; run < mOptions.throughputRuns && ok; ++run) {
        double d = 0;
        double r = 0;
        double sd = 0;
        double p = 0;
        ok = LoadDriver::pipelined(mDaemon.socketPath(), "utils switch", mOptions.pipelineCount,
                                   mOptions.pipelineBatch, &d, &err) &&
             LoadDriver::pipelined(mReference.socketPath(), "utils switch", mOptions.pipelineCount,
                                   mOptions.pipelineBatch, &r, &err) &&
             LoadDriver::pipelined(parsing.socketPath(), "utils switch", mOptions.pipelineCount,
                                   mOptions.pipelineBatch, &p, &err);
        // In a normal run the daemon's rate d already belongs to the rated pair, so it is copied.
        // A self-check needs a fourth run, this time of the twin.
        if (ok && mOptions.selfCheck)
            ok = LoadDriver::pipelined(dutPath, "utils switch", mOptions.pipelineCount,
                                       mOptions.pipelineBatch, &sd, &err);
        else
            sd = d;
        // A failed run pushes its zeros as well, but ok is then false and the method returns
        // before any median is taken.
        dv.push_back(d);
        rv.push_back(r);
        sv.push_back(sd);
        pv.push_back(p);
    }
    if (!ok) {
        table->fail(figure, err);
        table->fail(sameWork, err);
        return;
    }
    // The daemon must reach 0.7 of the parsing reference: 700,000 cmd/s against 1,000,000 is just
    // enough. With five runs the median is the third fastest, so two disturbed runs do not decide
    // the row.
    table->add(sameWork, "cmd/s", medianOf(sv), medianOf(pv), ResultTable::Target::RatioAtLeast,
               0.7);
    char text[96];
    // The test for a positive median keeps a reference without a rate from causing a division by
    // zero; 0.00 x is printed then.
    snprintf(text, sizeof(text), "%.0f cmd/s against %.0f cmd/s (%.2f x)", medianOf(dv),
             medianOf(rv), medianOf(rv) > 0 ? medianOf(dv) / medianOf(rv) : 0.0);
    table->note(figure, text);
}

// Lets many connections, driven by a few threads, load one server and then the other, and rates
// the medians of the runs. No CPU is assigned here, since several client threads are at work at
// once. The daemon must reach 0.85 of the reference.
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
    table->add(figure, "cmd/s", medianOf(dv), medianOf(rv), ResultTable::Target::RatioAtLeast,
               0.85);
}

// Shows what a client that never reads costs the others. Two servers get the same uevents and only
// one of them has the stalled client. Each round brings a new stalled client, a new broadcaster
// thread and new measuring connections, while the samples of all rounds are collected into one p99
// per server.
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
        // The answered command proves that the daemon has accepted this connection. Otherwise it
        // might still wait to be accepted during the burst and receive none of it. A failure
        // leaves the loop before the thread exists, so there is nothing to join.
        if (!sleeper.connectTo(mDaemon.socketPath()) ||
            !sleeper.roundTrip(0, "utils switch", &code, nullptr) || code != 200) {
            err = "the client to be stalled got no reply";
            ok = false;
            break;
        }
        // The broadcaster uses these variables by reference, and they end with this round. Every
        // path after the thread's start must therefore reach join() below.
        std::atomic<bool> stop{false};
        std::atomic<bool> prefilled{false};
        std::atomic<uint64_t> count{0};
        // The wait for the burst looks at this flag too: a broadcaster that gives up early never
        // sets prefilled, and the loop would wait for good.
        std::atomic<bool> sendFailed{false};
        const int64_t interval = static_cast<int64_t>(mOptions.stallBroadcastIntervalUs) * 1000;
        const int prefill = mOptions.stallPrefill;
        std::thread broadcaster([&] {
            // On a CPU of its own, the sender does not take time from the one shared by the
            // servers and the measuring thread.
            CpuPin elsewhere(mCpuB, {});
            UeventPoster poster;
            if (!poster.open()) {
                sendFailed = true;
                return;
            }
            // First as fast as the daemons take them, to fill the stalled
            // client's socket and start its queue, then at a steady pace.
            for (int i = 0; !stop; ++i) {
                // Each pass sends one event to either server, so both have the same broadcasts to
                // deliver and differ only by the stalled client.
                if (!poster.sendChange(pids[0]) || !poster.sendChange(pids[1])) {
                    sendFailed = true;
                    return;
                }
                ++count;
                // With a prefill of 2,000 the events up to i = 1999 go out without a pause. That
                // pass sets prefilled, and from then on each pass is followed by 200 us of sleep.
                if (i + 1 == prefill) prefilled = true;
                if (i + 1 >= prefill) Clock::sleepNs(interval);
            }
        });
        while (!prefilled && !sendFailed) Clock::sleepNs(1000000);
        Clock::sleepNs(100000000);  // let both daemons work off the burst
        // Connected only after the burst, so these two have none of it to read through before
        // their replies.
        FrameClient a;
        FrameClient b;
        // No return or break here: ok turns false, the measurements are skipped, and the code
        // still gets to the place where the thread is stopped and joined.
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
        // Read after join(), so the number is final and covers the events of the burst as well as
        // the paced ones.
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

// Start-up time has a fixed part and a part per interface. The difference between 256 and 16
// interfaces divided by 240 leaves the second: medians of 10,000 us and 34,000 us would give
// 24,000 / 240 = 100 us each. The rated comparison is a loop doing the same reads and writes; a
// loop that only reads is noted beside it.
void BenchSuite::startup(ResultTable *table) {
    progress("start-up with 16 and 256 interfaces");
    const char *perIface =
        "start-up cost per interface, 16 -> 256 (vs a loop making the same reads and writes)";
    const char *scale = "start-up to first reply, 256 vs 16 interfaces";
    std::string err;
    const int counts[2] = {16, 256};
    std::string roots[2];
    for (int k = 0; k < 2; ++k) {
        // dumpCost() looks for trees under these same names and uses them again, so the two places
        // must agree.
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
    // Round -1 does everything the others do, but none of its times is stored.
    for (int t = -1; t < mOptions.startupTrials && ok; ++t) {
        for (int k = 0; k < 2 && ok; ++k) {
            // ns is used again by the two loops that follow, so each time has to be stored before
            // the next call overwrites it.
            int64_t ns = 0;
            ok = StartupProbe::timeDaemon(mBinDir, roots[k], roots[k] + "/dev/socket/lumenard",
                                          mWork + "/startup" + std::to_string(counts[k]) + ".log",
                                          &ns, &err);
            if (ok && t >= 0) daemonUs[k].push_back(us(ns));
            int seenIfaces = 0;
            ok = ok && StartupProbe::timeBareScan(roots[k], &ns, &seenIfaces, &err);
            // A scan that met fewer interfaces would be faster for the wrong reason. Its count
            // must equal the tree's size before its time is accepted.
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
    const double a16 = medianOf(accessUs[0]);
    const double a256 = medianOf(accessUs[1]);
    table->add(perIface, "us", (d256 - d16) / span, (a256 - a16) / span,
               ResultTable::Target::RatioAtMost, 1.3);
    // Sixteen times the interfaces may take up to 20 times as long. A step whose cost grew with
    // the square of their number would soon break that.
    table->add(scale, "us", d256, d16, ResultTable::Target::RatioAtMost, 20.0);
    char text[160];
    snprintf(text, sizeof(text), "16: %.0f us, 256: %.0f us (same-work loop: %.0f us, %.0f us)",
             d16, d256, a16, a256);
    table->note("  start-up to first reply", text);
    // Noise can make the larger tree come out no slower than the small one. The ratio would then
    // be negative or a division by zero, so 0.00 is printed instead.
    snprintf(text, sizeof(text), "%.1f us per interface; lumenard / that = %.2f",
             (b256 - b16) / span, b256 > b16 ? (d256 - d16) / (b256 - b16) : 0.0);
    table->note("  bare loop that only reads the attributes", text);
}

// Lays a new device tree called name in the work folder and starts a server on it: the daemon, or
// in a self-check a reference that --plug points at the tree. The daemon's log becomes name.log in
// the work folder. hotplugRun() and steadyReaders() open it by that name, so each figure needs a
// name of its own.
bool BenchSuite::startOnDevice(const std::string &name, ServerUnderTest *server, std::string *root,
                               std::string *err, const std::string &profile) {
    *root = mWork + "/" + name;
    if (!EmulatedDevice::create(*root, profile, err) ||
        !EmulatedDevice::makeDirs(*root + "/dev/socket", err))
        return false;
    const bool started = mOptions.selfCheck
                             ? server->startReference(mBinDir, mWork + "/" + name + ".sock",
                                                      *root + "/sys/class/display/hdmi0/mode", err,
                                                      {"--plug", *root})
                             : server->startDaemon(mBinDir, *root, *root + "/dev/socket/lumenard",
                                                   mWork + "/" + name + ".log", err);
    // After a failed start the wait is skipped, so *err keeps the first reason.
    return started && server->waitReady(10000, err);
}

// Times the way from a plug's uevent to the write of HDMI's enable file for three servers, each
// with its own device tree. The daemon is rated against the program making the same accesses; the
// one making just three writes gives a note. One plugOnce() is a full cycle of plug, measured wait
// and unplug, so that the next plug meets the same state.
void BenchSuite::plugToPicture(ResultTable *table) {
    progress("plug to picture");
    const std::string figure = "plug to picture: add uevent sent -> HDMI `enable` written (stb)";
    std::string err;
    // lumenard and the bare program each on a device of their own: the
    // daemon's reaction changes its tree, and an unplug puts it back.
    ServerUnderTest dut;
    ServerUnderTest bare;
    ServerUnderTest same;  // context: a bare program making all of lumenard's accesses
    std::string dutRoot;
    const std::string bareRoot = mWork + "/plug-bare";
    const std::string sameRoot = mWork + "/plug-same";
    bool ok = startOnDevice("plug", &dut, &dutRoot, &err) &&
              EmulatedDevice::create(bareRoot, "stb", &err) &&
              EmulatedDevice::create(sameRoot, "stb", &err) &&
              bare.startReference(mBinDir, mWork + "/plug-bare.sock",
                                  bareRoot + "/sys/class/display/hdmi0/mode", &err,
                                  {"--plug", bareRoot}) &&
              same.startReference(mBinDir, mWork + "/plug-same.sock",
                                  sameRoot + "/sys/class/display/hdmi0/mode", &err,
                                  {"--plug", sameRoot, "--plug-log", mWork + "/plug-same.log"}) &&
              bare.waitReady(10000, &err) && same.waitReady(10000, &err);
    AttrWatch watch;
    UeventPoster poster;
    if (ok && (!watch.open() || !poster.open())) {
        err = std::string("inotify or netlink socket: ") + strerror(errno);
        ok = false;
    }
    if (!ok) {
        table->fail(figure, err);
        return;
    }
    // What plugOnce() needs of one server. The watches of the three sides sit on the same
    // AttrWatch and share its queue; waitWritten() tells them apart by these numbers.
    struct Side {
        ServerUnderTest *server;
        std::string display;  // the device's /sys/class/display
        int hdmiEnable;       // watch of hdmi0/enable
        int tvEnable;         // watch of tv0/enable
        Samples ns;
    };
    Side sides[3] = {{&dut, dutRoot + "/sys/class/display", -1, -1, {}},
                     {&bare, bareRoot + "/sys/class/display", -1, -1, {}},
                     {&same, sameRoot + "/sys/class/display", -1, -1, {}}};
    for (Side &s : sides) {
        s.hdmiEnable = watch.add(s.display + "/hdmi0/enable");
        s.tvEnable = watch.add(s.display + "/tv0/enable");
        if (s.hdmiEnable < 0 || s.tvEnable < 0) {
            table->fail(figure, std::string("inotify watch: ") + strerror(errno));
            return;
        }
    }
    CpuPin pin(mCpuA, {dut.pid(), bare.pid(), same.pid()});
    // Plugs in, times it, and unplugs; lumenard's unplug reaction (after the
    // plug's 0.5 s pause and the 0.3 s of connect polls) switches TV back on,
    // which is waited for so that each plug finds the same state.
    auto plugOnce = [&](Side &s, bool keep) {
        std::string e;
        // The connect file has to say 1 before the uevent goes out, because the reaction to the
        // event reads it.
        if (!EmulatedDevice::writeExisting(s.display + "/hdmi0/connect", "1\n", &e)) {
            err = e;
            return false;
        }
        // Every plug comes after the same quiet, as a real one comes after
        // idle: otherwise the side plugged right after lumenard's 0.8 s
        // reaction finds the machine colder than the others do (the A/A run
        // showed 0.75 for two identical programs).
        Clock::sleepNs(kPlugSettleNs);
        // Events of the round before may still be queued, and the daemon leaves HDMI's enable at 1
        // after an unplug. Without this an old event would match at once and give a time near
        // zero.
        watch.drain();
        int64_t at = 0;
        // The clock starts before the send, so the cost of sending is part of the time on each
        // side alike.
        const int64_t t0 = Clock::nowNs();
        if (!poster.sendPlug(s.server->pid())) {
            err = std::string("uevent send: ") + strerror(errno);
            return false;
        }
        if (!watch.waitWritten(s.hdmiEnable, s.display + "/hdmi0/enable", "1", 5000, &at)) {
            err = "HDMI enable not written within 5 s of the plug";
            return false;
        }
        // at is the moment the event was read from the queue, not the write itself; the small
        // delay of the wake-up is in the figure of each side.
        if (keep) s.ns.add(at - t0);
        if (!EmulatedDevice::writeExisting(s.display + "/hdmi0/connect", "0\n", &e) ||
            !poster.sendUnplug(s.server->pid())) {
            err = "unplug: " + e + strerror(errno);
            return false;
        }
        if (&s == &sides[0] && mOptions.selfCheck) {
            // A stand-in does not react; wait as long as lumenard's reaction takes,
            // so that its plugs find the machine as idle as lumenard's do.
            Clock::sleepNs(800000000);
        } else if (&s == &sides[0]) {
            // The plug has set TV's enable to 0, so a 1 written there marks the daemon's answer to
            // the unplug. The time in at is not used here.
            if (!watch.waitWritten(s.tvEnable, s.display + "/tv0/enable", "1", 5000, &at)) {
                err = "TV not switched back on within 5 s of the unplug";
                return false;
            }
            Clock::sleepNs(5000000);  // the LED write that follows
        }
        return true;
    };
    for (int t = -1; t < mOptions.plugTrials && ok; ++t) {
        // Rotates the order so that no side keeps the first place: t = -1 gives sides 2, 0, 1, t =
        // 0 gives 0, 1, 2 and t = 1 gives 1, 2, 0. The added 3 keeps the index from going negative
        // at t = -1.
        for (int k = 0; k < 3 && ok; ++k) ok = plugOnce(sides[(t + 3 + k) % 3], t >= 0);
    }
    if (!ok) {
        table->fail(figure, err);
        return;
    }
    // With fewer than 100 plugs the 99th percentile falls on the slowest one, so the labels below
    // say maximum instead of letting one outlier pass for a p99.
    const bool all = mOptions.plugTrials >= 100;
    // The reference makes every access lumenard's reaction makes.
    const std::string sameFigure = figure + " (vs same-work reference)";
    table->add(sameFigure + ", median", "us", us(sides[0].ns.median()), us(sides[2].ns.median()),
               ResultTable::Target::RatioAtMost, 1.3);
    table->add(sameFigure + (all ? ", p99" : ", p99 (here the maximum)"), "us",
               us(sides[0].ns.percentile(99)), us(sides[2].ns.percentile(99)),
               ResultTable::Target::RatioAtMost, 1.3);
    table->note("  plug to picture",
                std::to_string(mOptions.plugTrials) +
                    " plugs each; the same-work reference receives the same uevent and makes all "
                    "of lumenard's accesses (connect and modes read, TV enable 0, HDMI mode, HDMI "
                    "enable 1, LED write, 5 log lines); the 0.5 s pause before the sink audio "
                    "refresh comes after the enable write and is not in the figure");
    char text[200];
    snprintf(text, sizeof(text),
             "median %.1f us, %s %.1f us; lumenard / that = %.2f (median), %.2f (%s)",
             us(sides[1].ns.median()), all ? "p99" : "maximum", us(sides[1].ns.percentile(99)),
             static_cast<double>(sides[0].ns.median()) / static_cast<double>(sides[1].ns.median()),
             static_cast<double>(sides[0].ns.percentile(99)) /
                 static_cast<double>(sides[1].ns.percentile(99)),
             all ? "p99" : "maximum");
    table->note(
        "  bare program making only the three writes (TV enable 0, HDMI mode, HDMI "
        "enable 1)",
        text);
}

// Sends one change uevent at a time and measures until a single connected client has its
// broadcast. This is fanout() with a group of one: the cost of taking in and passing on an event
// without that of many sockets.
void BenchSuite::eventToClient(ResultTable *table) {
    progress("change uevent to one client");
    const std::string figure = "event to client: change uevent sent -> its 600 read by one client";
    std::string err;
    UeventPoster poster;
    FanoutGroup d;
    FanoutGroup r;
    if (!poster.open()) {
        table->fail(figure, std::string("netlink socket: ") + strerror(errno));
        return;
    }
    if (!d.connect(mDaemon.socketPath(), 1, &err) || !r.connect(mReference.socketPath(), 1, &err)) {
        table->fail(figure, err);
        return;
    }
    CpuPin pin(mCpuA, {mDaemon.pid(), mReference.pid()});
    Samples sd;
    Samples sr;
    bool ok = true;
    // The hundred rounds from -100 to -1 warm both servers up and are not recorded.
    for (int t = -100; t < mOptions.eventTrials && ok; ++t) {
        int64_t a = 0;
        int64_t b = 0;
        // Holds for negative rounds as well: -2 % 2 is 0 and -3 % 2 is -1, which is not 0. The
        // server that goes first thus changes with every round, and neither has the better place
        // throughout.
        const bool daemonFirst = t % 2 == 0;
        ok = daemonFirst ? d.deliverOnce(poster, mDaemon.pid(), 5000, &a, &err) &&
                               r.deliverOnce(poster, mReference.pid(), 5000, &b, &err)
                         : r.deliverOnce(poster, mReference.pid(), 5000, &b, &err) &&
                               d.deliverOnce(poster, mDaemon.pid(), 5000, &a, &err);
        if (ok && t >= 0) {
            sd.add(a);
            sr.add(b);
        }
    }
    if (!ok) {
        table->fail(figure, err);
        return;
    }
    table->add(figure + ", median", "us", us(sd.median()), us(sr.median()),
               ResultTable::Target::RatioAtMost, 1.5);
    table->add(figure + ", p99", "us", us(sd.percentile(99)), us(sr.percentile(99)),
               ResultTable::Target::RatioAtMost, 1.5);
}

// Floods both servers at once from this thread, while each has one thread reading broadcasts and
// one sending commands. The order is fixed: connect, idle commands, uncounted warm-up events, the
// storm, then sending turns false, the readers end after 200 ms of quiet, and the commanders end
// after their readers. Values are added to results, so the caller must pass them empty before the
// first round and gets the sum over the rounds.
bool BenchSuite::stormPair(ServerUnderTest *servers[2], bool swapCpus, StormResult results[2],
                           std::string *err) {
    // Shared by this thread and the two threads of one side. Each counter and each set of samples
    // has a single writer and is read after join(); the flags are polled while the threads run and
    // are atomic for that reason.
    struct Side {
        FrameClient reader;
        FrameClient commander;
        uint64_t read = 0;
        uint64_t refused = 0;
        std::atomic<bool> readerDone{false};
        std::atomic<bool> failed{false};
        std::atomic<bool> idleDone{false};
        std::string why;
        Samples idle;
        Samples during;
    };
    Side sides[2];
    for (int s = 0; s < 2; ++s) {
        int code = 0;
        // The reader's answered command shows that the server has accepted it, so it is there to
        // get the first broadcast. The commander needs no such proof, as it starts with commands
        // anyway.
        if (!sides[s].reader.connectTo(servers[s]->socketPath()) ||
            !sides[s].commander.connectTo(servers[s]->socketPath()) ||
            !sides[s].reader.roundTrip(0, "utils switch", &code, nullptr) || code != 200) {
            *err = std::string("storm clients: ") + strerror(errno);
            return false;
        }
    }
    // On a swapped round server 0 runs on CPU set 1 and server 1 on set 0, and their client
    // threads move along through cpuOf. Over an even number of rounds each server has had either
    // set equally often, so a faster core favours neither.
    const int cpuOf[2] = {swapCpus ? 1 : 0, swapCpus ? 0 : 1};
    CpuPin serverPin0(mStormServerCpus[cpuOf[0]], {servers[0]->pid()});
    CpuPin serverPin1(mStormServerCpus[cpuOf[1]], {servers[1]->pid()});
    std::atomic<bool> sending{true};
    std::vector<std::thread> threads;
    for (int s = 0; s < 2; ++s) {
        Side &side = sides[s];
        const int cpu = mStormClientCpu[cpuOf[s]];
        // Reads broadcasts until none has come for 200 ms after the last send.
        threads.emplace_back([&side, &sending, cpu] {
            CpuPin own(cpu, {});
            int64_t lastSeen = Clock::nowNs();
            for (;;) {
                pollfd p{side.reader.fd(), POLLIN, 0};
                // The 10 ms limit matters when nothing comes: the loop has to look at sending and
                // at the time of the last broadcast again, or it would not notice the end of the
                // storm.
                poll(&p, 1, 10);
                if (p.revents != 0) {
                    if (!side.reader.fillNonBlocking()) {
                        side.why = "the reading client lost its connection";
                        side.failed = true;
                        break;
                    }
                    // Takes out every complete frame before the next poll. poll knows about data
                    // in the socket only, not about frames that already lie in the client's
                    // buffer.
                    std::string_view frame;
                    while (side.reader.takeBuffered(&frame)) {
                        if (FrameClient::isBroadcast(frame)) {
                            ++side.read;
                            lastSeen = Clock::nowNs();
                        }
                    }
                } else if (!sending && Clock::nowNs() - lastSeen > 200000000) {
                    break;
                }
            }
            // Also reached after a lost connection. The commanding thread runs until this flag is
            // set, so leaving it out on a failure would make join() wait for good.
            side.readerDone = true;
        });
        // Idle round trips first, then round trips until the reading client
        // has seen the storm end.
        threads.emplace_back([&side, cpu] {
            CpuPin own(cpu, {});
            // One command every kStormCommandGapNs, idle and during the storm:
            // a client that asks all the time would mostly measure how the
            // scheduler shares the server's CPUs between its threads.
            std::string why;
            bool ok = true;
            for (int i = 0; i < kStormIdleCommands && ok; ++i) {
                ok = LoadDriver::roundTrips(side.commander, "utils switch", "true", 1, &side.idle,
                                            &why);
                Clock::sleepNs(kStormCommandGapNs);
            }
            // The sender holds back until both sides have set this, so no event falls among the
            // idle samples. It is set after a failed command too, otherwise the sender would wait
            // for a side that has given up.
            side.idleDone = true;
            while (ok && !side.readerDone) {
                ok = LoadDriver::roundTrips(side.commander, "utils switch", "true", 1, &side.during,
                                            &why);
                Clock::sleepNs(kStormCommandGapNs);
            }
            if (!ok) {
                side.why = why;
                side.failed = true;
                side.idleDone = true;
            }
        });
    }
    bool sendFailed = false;
    {
        // Lasts for this block, which contains all the sending. A poster that does not open skips
        // the block's loops, and the threads are then ended the normal way below.
        CpuPin own(mStormSenderCpu, {});
        UeventPoster poster;
        if (!poster.open()) {
            sendFailed = true;
        } else {
            while (!sides[0].idleDone || !sides[1].idleDone) Clock::sleepNs(1000000);
            // Delivered whole (the send waits for room): the servers are busy,
            // not asleep on an idle CPU, when the counted storm begins.
            for (int i = 0; i < kStormWarmup && !sendFailed; ++i)
                for (int s = 0; s < 2 && !sendFailed; ++s)
                    sendFailed = !poster.send(servers[s]->pid(), UeventPoster::Action::Change);
            for (int i = 0; i < mOptions.stormEvents && !sendFailed; ++i) {
                // A side that lost its client cannot count broadcasts any more, so the rest of the
                // storm is not sent.
                if (sides[0].failed || sides[1].failed) break;
                for (int k = 0; k < 2; ++k) {
                    // Event 0 goes to server 0 first and then to 1, event 1 to server 1 first and
                    // then to 0. Neither is regularly ahead of the other.
                    const int s = (i + k) % 2;
                    if (poster.send(servers[s]->pid(), UeventPoster::Action::Change, true))
                        continue;
                    // A full receive buffer refuses the event. It is counted and not sent again,
                    // since the share of events that get through is what the figure is about. Any
                    // other error ends the whole storm.
                    if (errno == EAGAIN || errno == EWOULDBLOCK) {
                        ++sides[s].refused;
                    } else {
                        sendFailed = true;
                        break;
                    }
                }
            }
        }
    }
    // Kept before anything else runs, because the calls made while the threads are joined may
    // change errno before the message is put together.
    const int sendErrno = errno;
    // Must come before the joins: a reader leaves its loop only when sending is false, or when its
    // connection breaks.
    sending = false;
    for (auto &t : threads) t.join();
    if (sendFailed) {
        *err = std::string("uevent send: ") + strerror(sendErrno);
        return false;
    }
    for (int s = 0; s < 2; ++s) {
        if (sides[s].failed) {
            *err = sides[s].why;
            return false;
        }
        const uint64_t read = sides[s].read;
        // Takes the warm-up broadcasts off: 10,300 read gives 9,800. With fewer than 500 the
        // result is 0, as the unsigned subtraction would otherwise wrap round to a huge number.
        results[s].read += read > static_cast<uint64_t>(kStormWarmup) ? read - kStormWarmup : 0;
        results[s].refused += sides[s].refused;
        results[s].idle.append(sides[s].idle);
        results[s].during.append(sides[s].during);
    }
    return true;
}

// Finds the cost of one event when the server has nothing to wait for. The server is stopped, its
// receive buffer is filled until a send is refused, and then it may run again. The time until the
// client has read the last broadcast is divided by the number of events: 300 events in 600,000 ns
// give 2,000 ns each.
bool BenchSuite::drainOnce(ServerUnderTest &server, Samples *nsPerEvent, int *events,
                           std::string *err) {
    FrameClient reader;
    UeventPoster poster;
    int code = 0;
    if (!reader.connectTo(server.socketPath()) || !poster.open() ||
        !reader.roundTrip(0, "utils switch", &code, nullptr) || code != 200) {
        *err = std::string("drain client: ") + strerror(errno);
        return false;
    }
    // Both servers are measured on CPU set 0, one after the other, so the comparison does not
    // depend on which cores they have.
    CpuPin serverPin(mStormServerCpus[0], {server.pid()});
    CpuPin own(mStormClientCpu[0], {});
    if (kill(server.pid(), SIGSTOP) != 0) {
        *err = std::string("SIGSTOP: ") + strerror(errno);
        return false;
    }
    // kill() can return before the threads of the server have come to rest. An event taken out
    // during the filling would not be part of the timed drain.
    Clock::sleepNs(2000000);
    int sent = 0;
    while (sent < 100000 && poster.send(server.pid(), UeventPoster::Action::Change, true)) ++sent;
    // Has to be taken right after the loop, while errno still belongs to the refused send.
    const bool full = errno == EAGAIN || errno == EWOULDBLOCK;
    const int64_t t0 = Clock::nowNs();
    // The server is woken before the result of the filling is judged, so a failed attempt does not
    // leave it stopped for the figures that follow.
    kill(server.pid(), SIGCONT);
    if (!full || sent == 0) {
        *err = std::string("filling the receive buffer: ") + strerror(errno);
        return false;
    }
    int got = 0;
    const int64_t deadline = t0 + 5000000000LL;
    while (got < sent && Clock::nowNs() < deadline) {
        // What is already buffered is counted before polling; otherwise the loop could sit out a
        // poll with the last broadcasts already in hand. The 100 ms limit of the poll makes sure
        // the 5 s deadline is looked at.
        std::string_view frame;
        while (reader.takeBuffered(&frame))
            if (FrameClient::isBroadcast(frame)) ++got;
        if (got >= sent) break;
        pollfd p{reader.fd(), POLLIN, 0};
        poll(&p, 1, 100);
        if (p.revents != 0 && !reader.fillNonBlocking()) break;
    }
    if (got < sent) {
        *err = std::to_string(got) + " of " + std::to_string(sent) + " broadcasts after a drain";
        return false;
    }
    // Runs from just before the server is woken to the last broadcast read, so delivery to the
    // client is part of the cost.
    nsPerEvent->add((Clock::nowNs() - t0) / sent);
    *events = sent;
    return true;
}

// Runs paired storms, then single drains, and reports three things: the share of events that came
// through, the cost per event behind it, and how commands fared meanwhile. A failed storm costs
// both rated rows; a failed drain only its own note.
void BenchSuite::storm(ResultTable *table) {
    progress("uevent storms");
    const std::string share = "storm of " + std::to_string(mOptions.stormEvents) +
                              " change uevents: share that reaches a client as broadcasts";
    const std::string latency = "command round trip p99 during the storm (vs idle p99)";
    std::string err;
    ServerUnderTest *servers[2] = {&mDaemon, &mReference};
    // stormPair() adds to these, so after the loop they hold the sums and samples of all rounds.
    StormResult results[2];
    // The commands come one every 100 us, so the servers sleep between them.
    const WakeLatency awake;
    bool ok = true;
    for (int round = 0; round < mOptions.stormRounds && ok; ++round)
        ok = stormPair(servers, round % 2 == 1, results, &err);
    if (!ok) {
        table->fail(share, err);
        table->fail(latency, err);
        return;
    }
    // Events sent to each server: 100 rounds of 10,000 make 1,000,000, so 950,000 broadcasts read
    // are 95 %. What is rated is the ratio of the two shares, since both servers face the same
    // flood.
    const double sent = static_cast<double>(mOptions.stormEvents) * mOptions.stormRounds;
    table->add(share, "%", 100.0 * static_cast<double>(results[0].read) / sent,
               100.0 * static_cast<double>(results[1].read) / sent,
               ResultTable::Target::RatioAtLeast, 0.95);
    char text[256];
    snprintf(text, sizeof(text),
             "%d storms, each sent to both at once; refused by a full receive buffer: "
             "%llu / %llu of %.0f sent (lumenard / reference, both buffers 64 KiB)",
             mOptions.stormRounds, static_cast<unsigned long long>(results[0].refused),
             static_cast<unsigned long long>(results[1].refused), sent);
    table->note("  storm", text);
    // The intake's own cost per event, which decides the share.
    Samples drain[2];
    int filled[2] = {0, 0};
    // Even t measures the daemon and odd t the reference, so twice stormRounds gives each of them
    // stormRounds samples. filled keeps the number of events of the last drain.
    for (int t = 0; t < mOptions.stormRounds * 2 && ok; ++t)
        ok = drainOnce(*servers[t % 2], &drain[t % 2], &filled[t % 2], &err);
    if (ok) {
        snprintf(text, sizeof(text),
                 "%.2f us / %.2f us per event (lumenard / reference, median of %d), %d / %d "
                 "events fill the buffer",
                 us(drain[0].median()), us(drain[1].median()), mOptions.stormRounds, filled[0],
                 filled[1]);
        table->note("  a full receive buffer taken and broadcast (server stopped while it filled)",
                    text);
    } else {
        table->fail("  a full receive buffer taken and broadcast", err);
    }
    // The reference column is the daemon's own p99 from just before the storms, not the other
    // server's. The row tells how much the storm slows its commands; the other server's pair of
    // values goes into the note.
    table->add(latency, "us", us(results[0].during.percentile(99)),
               us(results[0].idle.percentile(99)), ResultTable::Target::RatioAtMost, 2.0);
    snprintf(text, sizeof(text), "%zu round trips during the storms; reference: %.1f us vs %.1f us",
             results[0].during.size(), us(results[1].during.percentile(99)),
             us(results[1].idle.percentile(99)));
    table->note("  commands during the storm", text);
    snprintf(text, sizeof(text), "one every %lld us, %d before each storm; idle CPUs %s",
             static_cast<long long>(kStormCommandGapNs / 1000), kStormIdleCommands,
             awake.held() ? "kept from deep sleep (/dev/cpu_dma_latency 0)"
                          : "may halt (/dev/cpu_dma_latency not writable)");
    table->note("  commands", text);
}

namespace {

// Occurrences of needle in the file at path.
int countInFile(const std::string &path, const std::string &needle) {
    // A file that cannot be opened gives 0, the same as one without a match, so a log not written
    // yet simply counts as nothing handled.
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    int n = 0;
    // Goes on behind each match, so overlapping ones count once. needle must not be empty: the
    // search would find the same place again and not end.
    for (size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size()))
        ++n;
    return n;
}

}  // namespace

// Sends plugs and unplugs in turn to a fresh daemon, waits until its log accounts for every
// delivered event, and then collects the time of the last write, the final enable values and the
// counters from dump. When paced, the events are spread over one second and each one has to be
// accepted; otherwise they go as fast as possible and may be refused. out must be new, as
// delivered is counted up from what it holds.
bool BenchSuite::hotplugRun(const std::string &name, int events, bool paced, HotplugRun *out,
                            std::string *err) {
    ServerUnderTest dut;
    std::string root;
    UeventPoster poster;
    AttrWatch watch;
    if (!startOnDevice(name, &dut, &root, err)) return false;
    if (!poster.open() || !watch.open()) {
        *err = std::string("netlink or inotify: ") + strerror(errno);
        return false;
    }
    const std::string display = root + "/sys/class/display";
    // Every file a reaction writes: the interfaces' mode and enable, their
    // LEDs, and the property store (the sink audio is replaced there).
    for (const char *path : {"/sys/class/display/hdmi0/enable", "/sys/class/display/hdmi0/mode",
                             "/sys/class/display/tv0/enable", "/sys/class/display/tv0/mode",
                             "/sys/class/leds/hdmi/brightness", "/sys/class/leds/tv/brightness"})
        if (watch.add(root + path) < 0) {
            *err = std::string("inotify on ") + path + ": " + strerror(errno);
            return false;
        }
    // A file replaced by a rename is a new file, which a watch on the old one would not report.
    // The folder is watched for that reason.
    if (watch.addFolder(root + "/data/property") < 0) {
        *err = std::string("inotify on the property store: ") + strerror(errno);
        return false;
    }
    watch.drain();
    const std::string log = mWork + "/" + name + ".log";

    // Spreads the events so that the last falls one second after the first: 41 events have 40 gaps
    // of 25 ms. The test for more than one event also avoids a division by zero.
    const int64_t step = paced && events > 1 ? 1000000000LL / (events - 1) : 0;
    const int64_t t0 = Clock::nowNs();
    int64_t lastSent = t0;
    out->sent = events;
    for (int i = 0; i < events; ++i) {
        if (paced) {
            const int64_t slot = t0 + step * i;
            // Each slot is counted from t0 and not from the send before, so one late event does
            // not push back the others. Sleeping in pieces of 1 ms at most keeps the wake-up close
            // to the slot.
            for (int64_t left = slot - Clock::nowNs(); left > 0; left = slot - Clock::nowNs())
                Clock::sleepNs(std::min<int64_t>(left, 1000000));
        }
        // The sequence begins with a plug, so an odd number of events ends plugged and an even one
        // unplugged.
        const bool plug = i % 2 == 0;
        if (!EmulatedDevice::writeExisting(display + "/hdmi0/connect", plug ? "1\n" : "0\n", err))
            return false;
        // Set for refused events too: the waiting time reported later runs from the last attempt
        // to send, whether the socket took it or not.
        lastSent = Clock::nowNs();
        if (poster.send(dut.pid(), plug ? UeventPoster::Action::Add : UeventPoster::Action::Remove,
                        !paced)) {
            // A refused event never reaches the daemon. So just the accepted ones are waited for,
            // and the last accepted one decides which final state is right.
            ++out->delivered;
            out->lastPlug = plug;
        } else if (paced || errno != EAGAIN) {
            *err = std::string("uevent send: ") + strerror(errno);
            return false;
        }
    }

    // Each reaction ends with its "Send msg" line, after its last write; an
    // event folded into a later one leaves a "Superseded" line instead.
    int64_t lastWrite = 0;
    int64_t nextLook = 0;
    const int64_t deadline = lastSent + 120000000000LL;
    for (;;) {
        int64_t at = 0;
        // A short wait of 2 ms, so that each write gets its time soon after it happens; the newest
        // time seen replaces the one before.
        if (watch.waitAny(2, &at)) lastWrite = at;
        const int64_t now = Clock::nowNs();
        // The whole log is read again on each look, so it is done every 10 ms at most and the
        // watch is served in between.
        if (now >= nextLook) {
            nextLook = now + 10000000;
            out->reactions = countInFile(log, "Send msg Iface ");
            out->superseded = countInFile(log, "Superseded ");
            // Done when each delivered event has either led to a reaction or been folded into a
            // later one: 41 delivered may end as 3 reactions and 38 superseded.
            if (out->reactions + out->superseded >= out->delivered) break;
        }
        if (now > deadline) {
            *err = "the events had not all been handled 120 s after the last";
            return false;
        }
    }
    // The last write has been seen: it came before the line just read.
    int64_t at = 0;
    while (watch.waitAny(0, &at)) lastWrite = at;
    // Two spans in seconds that end at the same write: one from the start of the sending, one from
    // the last send. The second tells how long the daemon goes on after the events have stopped.
    out->firstToLastWriteS = static_cast<double>(lastWrite - t0) / 1e9;
    out->lastToLastWriteS = static_cast<double>(lastWrite - lastSent) / 1e9;
    EmulatedDevice::readFirstLine(display + "/hdmi0/enable", &out->hdmiEnable);
    EmulatedDevice::readFirstLine(display + "/tv0/enable", &out->tvEnable);

    // dump's counts of the intake.
    FrameClient client;
    if (!client.connectTo(dut.socketPath()) || !client.sendCommand(1, "dump")) {
        *err = std::string("dump: ") + strerror(errno);
        return false;
    }
    // The dump is an answer of many frames. Codes from 100 to 199 mean that more follows, and the
    // first other code ends it. Broadcasts can come in between and are passed over.
    for (;;) {
        std::string_view frame;
        if (!client.readFrame(&frame)) {
            *err = "dump: the connection ended";
            return false;
        }
        int code = 0;
        int seq = 0;
        std::string_view text;
        if (!FrameClient::parseReply(frame, &code, &seq, &text) || FrameClient::isBroadcast(frame))
            continue;
        long long accepted = 0, dropped = 0, superseded = 0;
        // sscanf needs a terminated string, which a string_view does not promise, hence the copy.
        // All three numbers must be found before any is used, so other lines of the same code
        // change nothing.
        if (code == 112 &&
            sscanf(std::string(text).c_str(), "uevents accepted %lld dropped %lld superseded %lld",
                   &accepted, &dropped, &superseded) == 3) {
            out->dumpAccepted = accepted;
            out->dumpSuperseded = superseded;
        }
        if (code < 100 || code > 199) break;
    }
    return true;
}

// Runs the paced hot-plug test for a cable that ends up plugged and for one that ends up
// unplugged. Each run is judged by the time until the last write, by the number of reactions,
// which may not exceed three however many events came, and by whether state and counts are right.
void BenchSuite::flappingCable(ResultTable *table) {
    progress("flapping cable");
    // A plug, then (unplug, plug) pairs: ends plugged; (plug, unplug) pairs:
    // ends unplugged. The last kind's pauses are the reference column.
    struct Way {
        const char *name;
        const char *ending;
        // hotplugRun() starts with a plug, so with 20 pairs 41 events end plugged and 40 end
        // unplugged.
        int events;
        double pause;  // the pauses of one reaction to the last event
        // The enable values expected at the end. After an unplug both are 1, as TV comes back
        // while HDMI is left on.
        const char *hdmi, *tv;
    } ways[] = {
        {"flap", "plugged", 2 * mOptions.flapPairs + 1, 0.5, "1", "0"},
        {"flap-off", "unplugged", 2 * mOptions.flapPairs, 0.3, "1", "1"},
    };
    for (const Way &w : ways) {
        const std::string figure = "flapping cable: " + std::to_string(mOptions.flapPairs) +
                                   " plug/unplug pairs within 1 s, ending " + w.ending;
        HotplugRun r;
        std::string err;
        if (!hotplugRun(w.name, w.events, true, &r, &err)) {
            table->fail(figure, err);
            // The other way runs on a daemon and a tree of its own, so it is still measured.
            continue;
        }
        // The limit is 1.2 s outright. The pause in the reference column shows how much of that
        // one reaction spends waiting on purpose.
        table->add(
            figure + ": last event -> last write of the last reaction (ref: one reaction's pauses)",
            "s", r.lastToLastWriteS, w.pause, ResultTable::Target::AtMost, 1.2);
        table->add(figure + ": reactions (ref: events sent)", "", r.reactions, r.sent,
                   ResultTable::Target::AtMost, 3);
        const bool right = r.hdmiEnable == w.hdmi && r.tvEnable == w.tv;
        // Three checks on the bookkeeping: the log accounts for each delivered event, dump and log
        // agree on the superseded ones, and dump has accepted at least as many as were delivered.
        const bool counted = r.reactions + r.superseded == r.delivered &&
                             r.dumpSuperseded == r.superseded && r.dumpAccepted >= r.delivered;
        char text[400];
        snprintf(
            text, sizeof(text),
            "%d events 25 ms apart, %d superseded (dump: accepted %lld, superseded %lld); %.2f s "
            "from the first event to the last write; final state %s (HDMI enable %s, TV enable %s)",
            r.sent, r.superseded, r.dumpAccepted, r.dumpSuperseded, r.firstToLastWriteS,
            right ? "right" : "WRONG", r.hdmiEnable.c_str(), r.tvEnable.c_str());
        table->note("  " + figure, text);
        // This row and the next appear only when something is wrong. They stand apart from the
        // timing rows, so a fast run that ends in the wrong state is still reported as failed.
        if (!right)
            table->fail(figure + ": final driver state",
                        std::string("HDMI enable must be ") + w.hdmi + ", TV enable " + w.tv);
        if (!counted)
            table->fail(
                figure + ": events accounted for",
                "reactions and superseded events must add up to the events delivered, and dump "
                "must count them");
    }
}

// Sends the same alternating events as flappingCable(), but without any pause, so the receive
// buffer may refuse some of them. Which event gets through last is not known beforehand; both the
// expected state and the pause in the reference column therefore follow r.lastPlug.
void BenchSuite::hotplugStorm(ResultTable *table) {
    progress("hot-plug storm");
    const std::string figure = "hot-plug storm: " + std::to_string(mOptions.hotplugStormPairs) +
                               " plug/unplug pairs sent as fast as they can be";
    HotplugRun r;
    std::string err;
    if (!hotplugRun("hotplug-storm", 2 * mOptions.hotplugStormPairs, false, &r, &err)) {
        table->fail(figure, err);
        return;
    }
    table->add(
        figure + ": last event -> last write of the last reaction (ref: one reaction's pauses)",
        "s", r.lastToLastWriteS, r.lastPlug ? 0.5 : 0.3, ResultTable::Target::AtMost, 1.2);
    // The first plug makes HDMI take over. The last event delivered decides
    // the rest: a plug keeps HDMI on and TV off; an unplug brings TV back
    // (HDMI stays on).
    const char *tv = r.lastPlug ? "0" : "1";
    const bool right = r.hdmiEnable == "1" && r.tvEnable == tv;
    // The same three checks as for the flapping cable, made against delivered and not sent, since
    // a refused event cannot show up in the daemon's log.
    const bool counted = r.reactions + r.superseded == r.delivered &&
                         r.dumpSuperseded == r.superseded && r.dumpAccepted >= r.delivered;
    char text[400];
    snprintf(
        text, sizeof(text),
        "%d sent, %d delivered (%d refused by a full receive buffer), the last one delivered %s; "
        "%d reactions + %d superseded = %d handled; dump: accepted %lld, superseded %lld; final "
        "state %s (HDMI enable %s, TV enable %s)",
        r.sent, r.delivered, r.sent - r.delivered, r.lastPlug ? "a plug" : "an unplug", r.reactions,
        r.superseded, r.reactions + r.superseded, r.dumpAccepted, r.dumpSuperseded,
        right ? "right" : "WRONG", r.hdmiEnable.c_str(), r.tvEnable.c_str());
    table->note("  " + figure, text);
    if (!right)
        table->fail(figure + ": final driver state",
                    std::string("HDMI enable must be 1, TV enable ") + tv);
    if (!counted)
        table->fail(
            figure + ": events accounted for",
            "every event delivered must be reacted to or superseded, and dump must count them");
}

// Starts trials of one second and measures how long after the deadline the revert's broadcast is
// read. A plain thread sleeps to the same deadline each time, which shows how much of the lateness
// the machine itself causes.
void BenchSuite::trialDeadline(ResultTable *table) {
    progress("mode trials and their automatic revert");
    const std::string figure = "lateness of the automatic revert after a 1 s mode trial";
    std::string err;
    ServerUnderTest dut;
    std::string root;
    FrameClient client;
    if (!startOnDevice("trial", &dut, &root, &err) || !client.connectTo(dut.socketPath())) {
        table->fail(figure + ", maximum", err.empty() ? strerror(errno) : err);
        return;
    }
    Samples late;
    Samples bareLate;  // a bare thread sleeping to the same deadline
    for (int t = 0; t < mOptions.trialCount; ++t) {
        int code = 0;
        std::string text;
        const int64_t t0 = Clock::nowNs();
        // Fixed before the command is sent, so the time the command takes to reach the daemon and
        // start the trial counts as lateness.
        const int64_t deadline = t0 + 1000000000;
        int64_t bare = 0;
        // The thread uses deadline and bare by reference. bare is read after join(), and each
        // return below comes after it too, because destroying a thread that was not joined ends
        // the program.
        std::thread timer([&] {
            const timespec ts{static_cast<time_t>(deadline / 1000000000),
                              static_cast<long>(deadline % 1000000000)};
            // Sleeping to an absolute time means that a call broken off by a signal is simply
            // repeated without adding to the delay. The deadline comes from Clock::nowNs(), so
            // that has to be the monotonic clock as well.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
            }
            bare = Clock::nowNs() - deadline;
        });
        const bool tried =
            client.roundTrip(t + 1, "mode try 0 HDMI 1280x720p-60 1", &code, &text) && code == 200;
        // The revert's broadcast, within 5 s.
        int64_t seen = 0;
        // Gives up 4 s after the deadline, which is 5 s after the send. Without a successful `mode
        // try` there is nothing to wait for and the loop is skipped.
        while (tried && seen == 0 && Clock::nowNs() < deadline + 4000000000LL) {
            std::string_view frame;
            while (seen == 0 && client.takeBuffered(&frame)) {
                // 23 is the length of the compared text, so whatever the broadcast says after it
                // does not matter.
                if (frame.substr(0, 23) == "610 Mode trial reverted") seen = Clock::nowNs();
            }
            if (seen != 0) break;
            pollfd p{client.fd(), POLLIN, 0};
            poll(&p, 1, 100);
            if (p.revents != 0 && !client.fillNonBlocking()) break;
        }
        timer.join();
        if (!tried) {
            table->fail(figure + ", maximum",
                        "`mode try` answered " + std::to_string(code) + " " + text);
            return;
        }
        if (seen == 0) {
            table->fail(figure + ", maximum", "no revert broadcast within 5 s");
            return;
        }
        late.add(seen - deadline);
        bareLate.add(bare);
    }
    char text[200];
    snprintf(text, sizeof(text),
             "median %.2f ms over %d trials (bare thread sleeping to the "
             "same deadline: %.2f ms); measured from the moment `mode try` was sent",
             static_cast<double>(late.median()) / 1e6, mOptions.trialCount,
             static_cast<double>(bareLate.median()) / 1e6);
    table->note(figure + ", median", text);
    // The limit of 100 ms applies to the worst trial; percentile(100) is the largest sample. The
    // median goes into a note.
    table->add(figure + ", maximum", "ms", static_cast<double>(late.percentile(100)) / 1e6,
               static_cast<double>(bareLate.percentile(100)) / 1e6, ResultTable::Target::AtMost,
               100.0);
}

// Measures complete dumps on a small and a large device and reports them as a note, without a
// target. The factor in the text sets the growth of the time beside the sixteenfold number of
// interfaces.
void BenchSuite::dumpCost(ResultTable *table) {
    progress("dump at 16 and 256 interfaces");
    const std::string figure = "round trip of `dump`, 16 and 256 interfaces";
    std::string err;
    const int counts[2] = {16, 256};
    double medians[2] = {0, 0};
    double p99s[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const std::string root = mWork + "/ifaces" + std::to_string(counts[k]);
        // The start-up figure's trees, laid here when it did not run.
        if (!std::filesystem::exists(root + "/dev/socket") &&
            (!StartupProbe::writeTree(root, counts[k], &err) ||
             !EmulatedDevice::makeDirs(root + "/dev/socket", &err))) {
            table->fail(figure, err);
            return;
        }
        // Declared inside the loop, so each size has a daemon, a connection and samples of its
        // own.
        ServerUnderTest dut;
        FrameClient client;
        Samples s;
        Samples warm;
        // The steps run in order and stop at the first that fails. The ten dumps into warm are not
        // reported, and each dump counts only if its answer ends with "Dump completed".
        if (!dut.startDaemon(mBinDir, root, root + "/dev/socket/lumenard",
                             mWork + "/dump" + std::to_string(counts[k]) + ".log", &err) ||
            !dut.waitReady(10000, &err) || !client.connectTo(dut.socketPath()) ||
            !LoadDriver::roundTrips(client, "dump", "Dump completed", 10, &warm, &err) ||
            !LoadDriver::roundTrips(client, "dump", "Dump completed", mOptions.dumpTrips, &s,
                                    &err)) {
            table->fail(figure, err);
            return;
        }
        medians[k] = us(s.median());
        p99s[k] = us(s.percentile(99));
    }
    char text[200];
    snprintf(text, sizeof(text),
             "median %.0f us / %.0f us (%.1f x for 16 x the interfaces), p99 %.0f us / %.0f us",
             medians[0], medians[1], medians[0] > 0 ? medians[1] / medians[0] : 0.0, p99s[0],
             p99s[1]);
    table->note(figure, text);
}

namespace {

// What one paced reader saw: the bytes it took, whether the answer's final
// line came, and the time from the request to it (or to the end of stream).
struct PacedRead {
    size_t bytes = 0;
    bool complete = false;
    int64_t ns = 0;
};

// Reads fd chunk bytes at a time with pauseMs between reads until the frame
// ending the answer ("200 ...") has come or the stream ends.
PacedRead readPaced(int fd, size_t chunk, int pauseMs, int64_t startNs) {
    // complete starts out false and is set by the final line alone. A stream that ends early thus
    // comes back with its byte count and complete still false.
    PacedRead out;
    // Kept outside the read loop because a frame can be split between two reads. Just its
    // beginning is needed, so it stops growing at 64 bytes.
    std::string tail;  // the last frame, as far as it has come
    std::vector<char> buf(chunk);
    for (;;) {
        // 0 is the end of the stream and a negative value an error; either way the answer stops
        // here.
        const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        out.bytes += static_cast<size_t>(n);
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[static_cast<size_t>(i)] != '\0') {
                if (tail.size() < 64) tail.push_back(buf[static_cast<size_t>(i)]);
                continue;
            }
            // A NUL ends the frame in tail. The list's own lines begin with 111, so a frame
            // beginning with "200 " can only be the one that closes the answer.
            if (tail.rfind("200 ", 0) == 0) out.complete = true;
            tail.clear();
        }
        if (out.complete) break;
        // There is no pause after the final line, so it is not part of the measured time.
        Clock::sleepNs(static_cast<int64_t>(pauseMs) * 1000000);
    }
    out.ns = Clock::nowNs() - startNs;
    return out;
}

}  // namespace

// Checks that a client reading slowly but steadily gets a very long answer to its end, and hardly
// later than from a bare sender. Two paces run at the same time, each against the daemon and
// against a plain thread holding the same bytes, which is five or more minutes of waiting in one.
void BenchSuite::steadyReaders(ResultTable *table) {
    const int modes = mOptions.quick ? 4000 : 40000;
    progress("steady readers of a long answer (minutes: they read 16 and 8 KB/s)");
    struct Pace {
        // One chunk per pause sets the speed: 4,096 bytes every 250 ms are 16 KiB/s, 2,048 bytes
        // are 8 KiB/s.
        size_t chunk;
        int pauseMs;
    } paces[2] = {{4096, 250}, {2048, 250}};
    std::string figures[2];
    for (int i = 0; i < 2; ++i)
        figures[i] = "steady reader, " + std::to_string(paces[i].chunk / 1024) + " KiB every " +
                     std::to_string(paces[i].pauseMs) + " ms: `mode list` of " +
                     std::to_string(modes) + " modes, until its last line (vs a bare server)";
    ServerUnderTest daemon;
    std::string root;
    std::string err;
    if (!startOnDevice("readers", &daemon, &root, &err)) {
        for (const auto &f : figures) table->fail(f, err);
        return;
    }
    // The same lines as the daemon answers them, for the bare server.
    std::string list;
    std::string bare;
    for (int m = 0; m < modes; ++m) {
        char mode[64];
        // The buffer cuts the name to 63 characters: 11 for "mode-00000-" and 52 of the x's. With
        // "111 1 " before it and the NUL after it each frame has 70 bytes, so 40,000 modes and the
        // closing frame of 26 make 2,800,026 bytes. That takes about 171 s at 16 KiB/s and 342 s
        // at 8 KiB/s.
        snprintf(mode, sizeof(mode), "mode-%05d-%s", m, std::string(53, 'x').c_str());
        list += mode;
        list += '\n';
        // Built like the daemon's frames: code, the sequence number 1 that sendCommand() uses
        // below, the text and a NUL. Both readers of a pace thus have equally many bytes to take.
        bare += std::string("111 1 ") + mode;
        bare += '\0';
    }
    bare += "200 1 Mode list completed";
    bare += '\0';
    {
        // The block ends the stream's life, so the list is written out before the first `mode
        // list` is sent.
        std::ofstream f(root + "/sys/class/display/hdmi0/modes", std::ios::trunc);
        f << list;
    }
    FrameClient clients[2];
    // -1 marks a pair that was not made, so the failure path closes just the descriptors that
    // exist.
    int pairs[2][2] = {{-1, -1}, {-1, -1}};
    bool ok = true;
    for (int i = 0; i < 2 && ok; ++i)
        ok = clients[i].connectTo(daemon.socketPath()) &&
             socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pairs[i]) == 0;
    if (!ok) {
        for (const auto &f : figures) table->fail(f, std::string("connect: ") + strerror(errno));
        for (auto &p : pairs)
            for (int fd : p)
                if (fd >= 0) ::close(fd);
        return;
    }
    // Each reading thread writes to its own element, and they are read after the joins; no lock is
    // needed.
    PacedRead results[2][2];  // [pace][0 daemon, 1 bare]
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        // Taken before the command goes out and shared by both readers of this pace. The threads
        // copy i and start, since these end with each pass of the loop while the threads go on.
        const int64_t start = Clock::nowNs();
        clients[i].sendCommand(1, "mode list 0 HDMI");
        threads.emplace_back([&, i, start] {
            results[i][0] = readPaced(clients[i].fd(), paces[i].chunk, paces[i].pauseMs, start);
        });
        // The bare server: one thread that hands the whole answer to a
        // blocking send, and a reader at the same pace.
        threads.emplace_back([&, i] {
            // send() blocks while the socket is full, so this thread moves at the reader's speed.
            // It may take just part of the data, hence the running offset. MSG_NOSIGNAL turns a
            // closed peer into an error instead of a signal that would end the program.
            size_t at = 0;
            while (at < bare.size()) {
                const ssize_t n =
                    send(pairs[i][0], bare.data() + at, bare.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
        });
        threads.emplace_back([&, i, start] {
            results[i][1] = readPaced(pairs[i][1], paces[i].chunk, paces[i].pauseMs, start);
        });
    }
    for (auto &t : threads) t.join();
    // Closed only now, when no thread uses the descriptors any more.
    for (auto &p : pairs)
        for (int fd : p) ::close(fd);
    const std::string log = [&] {
        std::ifstream f(mWork + "/readers.log");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }();
    daemon.stop();
    for (int i = 0; i < 2; ++i) {
        const PacedRead &d = results[i][0];
        const PacedRead &r = results[i][1];
        // A time for half an answer would look good, so a cut-off reader gets a failed row with
        // the bytes it received. The full size is that of the bare answer, which has the same
        // content.
        if (!d.complete) {
            table->fail(figures[i], "cut off after " + std::to_string(d.bytes) + " of " +
                                        std::to_string(bare.size()) + " bytes");
            continue;
        }
        // The daemon may take at most a tenth longer than the bare sender.
        table->add(figures[i], "s", static_cast<double>(d.ns) / 1e9,
                   static_cast<double>(r.ns) / 1e9, ResultTable::Target::RatioAtMost, 1.1);
    }
    table->note("  answer",
                std::to_string(bare.size()) + " bytes each; clients cut off: " +
                    (log.find("Disconnecting client") == std::string::npos ? "none" : "some"));
}

namespace {

// Every fsync of the daemon held this long while a figure under slow flash
// is taken: a save then takes about 1.5 s, a trial record about 1 s.
constexpr long kSlowFsyncUs = 500000;

// Lines of the file at path that hold text.
int countLines(const std::string &path, const std::string &text) {
    // Counts lines, not occurrences: two matches in one line are one. A file that cannot be opened
    // gives 0.
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

// Waits on client for a broadcast starting with prefix; the moment it was
// read, or 0 when none came within timeoutMs.
int64_t waitBroadcast(FrameClient &client, std::string_view prefix, int timeoutMs) {
    // Frames that do not match are thrown away, so no reply may be outstanding on this client when
    // it is called.
    const int64_t giveUp = Clock::nowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
    while (Clock::nowNs() < giveUp) {
        std::string_view frame;
        while (client.takeBuffered(&frame))
            if (frame.substr(0, prefix.size()) == prefix) return Clock::nowNs();
        pollfd p{client.fd(), POLLIN, 0};
        poll(&p, 1, 20);
        // A lost connection gives 0 at once, without waiting for the time to run out; the caller
        // sees the same value for both.
        if (p.revents != 0 && !client.fillNonBlocking()) return 0;
    }
    return 0;
}

}  // namespace

// Takes two figures, command round trips and the lateness of a trial's revert, first with no save
// running and then while a third connection saves over and over. The fsync slowdown is on both
// times, so the difference comes from the saves alone. asker and trier are separate connections,
// so the replies of one do not mix with those of the other.
void BenchSuite::slowSave(ResultTable *table) {
    progress("commands and a trial's revert while saves crawl (fsync slowed from outside)");
    const std::string figure =
        "p99 round trip of `mode get 0 HDMI` while another client saves in a loop, every fsync "
        "slowed 500 ms (vs no save running, same slowdown)";
    const std::string lateFigure =
        "lateness of a 1 s trial's revert while another client saves in a loop, every fsync "
        "slowed 500 ms (vs no save running, same slowdown), maximum";
    ServerUnderTest dut;
    std::string root;
    std::string err;
    FrameClient asker;
    FrameClient trier;
    FsyncSlowdown slow;
    // The slowdown comes last in the chain: it needs the daemon's pid, and the start-up should not
    // be held up by it.
    if (!startOnDevice("slowsave", &dut, &root, &err) || !asker.connectTo(dut.socketPath()) ||
        !trier.connectTo(dut.socketPath()) || !slow.start(dut.pid(), kSlowFsyncUs, &err)) {
        if (err.empty()) err = std::string("connect: ") + strerror(errno);
        table->fail(figure, err);
        table->fail(lateFigure, err);
        return;
    }
    // Read once for the whole figure, although a trial changes HDMI's mode for a second. That
    // works because askSome() runs only while no trial is on: trySome() returns after the last
    // revert.
    const std::string expect = firstLine(root + "/sys/class/display/hdmi0/mode");
    const size_t wanted = mOptions.quick ? 500 : 2000;
    // Round trips one by one, 1 ms apart, as a settings screen polls.
    auto askSome = [&](Samples *out, const std::function<bool()> &more) {
        // Ends when there are enough samples and more() no longer holds. At rest more() is false
        // from the start, so exactly wanted samples are taken; during the saves it goes on until
        // three of them are complete, however many samples that gives.
        while (out->size() < wanted || more()) {
            if (!LoadDriver::roundTrips(asker, "mode get 0 HDMI", expect, 1, out, &err))
                return false;
            Clock::sleepNs(1000000);
        }
        return true;
    };
    // 1 s trials of HDMI's mode, each timed from its reply to the revert's broadcast.
    int seq = 1000;
    auto trySome = [&](int count, Samples *late) {
        for (int t = 0; t < count; ++t) {
            int code = 0;
            std::string text;
            if (!trier.roundTrip(++seq, "mode try 0 HDMI 1280x720p-60 1", &code, &text) ||
                code != 200) {
                err = "`mode try` answered " + std::to_string(code) + " " + text;
                return false;
            }
            // Counted from the reply, unlike in trialDeadline(): here the reply comes only after
            // the slowed write of the trial's record, and that time is not lateness of the revert.
            const int64_t deadline = Clock::nowNs() + 1000000000;
            const int64_t seen = waitBroadcast(trier, "610 Mode trial reverted", 6000);
            if (seen == 0) {
                err = "no revert broadcast within 6 s";
                return false;
            }
            late->add(seen - deadline);
            // The revert's record removal (one slowed flush) is done before the next try.
            Clock::sleepNs(700000000);
        }
        return true;
    };
    const int trials = mOptions.quick ? 2 : 5;
    Samples idle;
    Samples idleLate;
    if (!askSome(&idle, [] { return false; }) || !trySome(trials, &idleLate)) {
        table->fail(figure, err);
        table->fail(lateFigure, err);
        return;
    }

    std::atomic<bool> stopSaving{false};
    std::atomic<int> saves{0};
    std::string saveErr;
    std::thread saver([&] {
        FrameClient s;
        if (!s.connectTo(dut.socketPath())) {
            saveErr = std::string("connect: ") + strerror(errno);
            return;
        }
        // The stop flag is looked at between saves, so join() may have to wait for one whole
        // slowed save.
        for (int n = 1; !stopSaving.load(); ++n) {
            int code = 0;
            std::string text;
            if (!s.roundTrip(n, "utils save", &code, &text) || code != 200) {
                saveErr = "`utils save` answered " + std::to_string(code) + " " + text;
                return;
            }
            ++saves;
        }
    });
    Clock::sleepNs(200000000);  // the first save is at its flushes
    Samples during;
    Samples duringLate;
    // Insisting on three finished saves makes the samples cover each phase of a save several
    // times. An error of the saver ends the wait, as no further save would come.
    const bool asked = askSome(&during, [&] { return saves.load() < 3 && saveErr.empty(); });
    // Taken at once, because the saver goes on during the trials below and the note is about the
    // saves that overlapped the commands.
    const int savesWhileAsking = saves.load();
    const bool tried = asked && trySome(trials, &duringLate);
    // These three steps run before any result is judged, so both ways out leave no saver behind.
    // The slowdown is lifted only when the last save is over.
    stopSaving = true;
    saver.join();
    slow.stop();
    if (!asked || !tried || !saveErr.empty()) {
        // A failed save is named first: the saver stopped then, and what the other clients saw no
        // longer belongs to the figure.
        const std::string why = !saveErr.empty() ? saveErr : err;
        table->fail(figure, why);
        table->fail(lateFigure, why);
        return;
    }
    table->add(figure, "us", us(during.percentile(99)), us(idle.percentile(99)),
               ResultTable::Target::RatioAtMost, 2.0);
    char text[240];
    snprintf(text, sizeof(text),
             "%zu round trips during %d saves (median %.1f us, maximum %.1f us) against %zu with "
             "none (median %.1f us, maximum %.1f us)",
             during.size(), savesWhileAsking, us(during.median()), us(during.percentile(100)),
             idle.size(), us(idle.median()), us(idle.percentile(100)));
    table->note("  commands during a slow save", text);
    // The 100 ms limit is for the worst trial under saves; the worst one at rest stands beside it
    // for comparison.
    table->add(lateFigure, "ms", static_cast<double>(duringLate.percentile(100)) / 1e6,
               static_cast<double>(idleLate.percentile(100)) / 1e6, ResultTable::Target::AtMost,
               100.0);
    snprintf(text, sizeof(text),
             "%d trials each; timed from the reply to `mode try` (which comes once the trial's "
             "record is on disk and its clock runs) to the revert's broadcast",
             trials);
    table->note("  trial revert during a slow save", text);
}

// Compares two kinds of plug on one daemon: one at rest, and one sent while another connection's
// `mode try` is still flushing its record. Both run under the same slowdown. After each plug the
// trial is reverted and the cable unplugged, so every plug starts from the same state.
void BenchSuite::plugDuringSlowTrial(ResultTable *table) {
    progress("plug to picture while a trial start writes its record (fsync slowed from outside)");
    const std::string figure =
        "plug to picture while a `mode try` of display 1 writes its trial record, every fsync "
        "slowed 500 ms (vs plug at rest, same slowdown) (stb and a VGA output on display 1)";
    ServerUnderTest dut;
    std::string root;
    std::string err;
    FrameClient client;
    AttrWatch watch;
    UeventPoster poster;
    FsyncSlowdown slow;
    // The set-top box with a VGA output on display 1: a plug of HDMI on
    // display 0 makes it take over from TV while display 1 runs the trial.
    root = mWork + "/slowtrial";
    EmulatedDevice::Interface vga;
    vga.entry = "vga1";
    vga.type = "VGA";
    vga.name = "vga";
    vga.property = 1;
    vga.connect = 1;
    vga.enable = 1;
    vga.mode = "1024x768p-60";
    // The second mode is the one the trial asks for. It differs from the current mode, so the
    // trial has something to change.
    vga.modes = {"1024x768p-60", "800x600p-60"};
    // Not done through startOnDevice(), since the VGA output has to be in the tree before the
    // daemon starts on it.
    bool ok = EmulatedDevice::create(root, "stb", &err) &&
              EmulatedDevice::writeInterface(root, vga, &err) &&
              EmulatedDevice::makeDirs(root + "/dev/socket", &err) &&
              dut.startDaemon(mBinDir, root, root + "/dev/socket/lumenard",
                              mWork + "/slowtrial.log", &err) &&
              dut.waitReady(10000, &err) && client.connectTo(dut.socketPath());
    if (ok && (!watch.open() || !poster.open())) {
        err = std::string("inotify or netlink socket: ") + strerror(errno);
        ok = false;
    }
    const std::string display = root + "/sys/class/display";
    const int hdmiEnable = ok ? watch.add(display + "/hdmi0/enable") : -1;
    // Slowed only from here on, so the daemon's start-up runs at normal speed.
    ok = ok && hdmiEnable >= 0 && slow.start(dut.pid(), kSlowFsyncUs, &err);
    if (!ok) {
        table->fail(figure + ", median", err.empty() ? std::string(strerror(errno)) : err);
        return;
    }
    int seq = 0;
    int unplugs = 0;
    const std::string logPath = mWork + "/slowtrial.log";
    Samples rest;
    Samples during;
    auto plugOnce = [&](bool withTrial) {
        std::string e;
        if (!EmulatedDevice::writeExisting(display + "/hdmi0/connect", "1\n", &e)) {
            err = e;
            return false;
        }
        Clock::sleepNs(kPlugSettleNs);
        watch.drain();
        // Drawn for each plug, with or without a trial. The reply is recognised by this number
        // further down.
        const int trySeq = ++seq;
        if (withTrial) {
            // Sent without waiting for the reply. The reply comes after the record is on disk, and
            // the plug has to arrive before that.
            if (!client.sendCommand(trySeq, "mode try 1 VGA 800x600p-60 30")) {
                err = std::string("send: ") + strerror(errno);
                return false;
            }
            // The try is at the first flush of its record.
            Clock::sleepNs(100000000);
        }
        int64_t at = 0;
        const int64_t t0 = Clock::nowNs();
        if (!poster.sendPlug(dut.pid())) {
            err = std::string("uevent send: ") + strerror(errno);
            return false;
        }
        if (!watch.waitWritten(hdmiEnable, display + "/hdmi0/enable", "1", 5000, &at)) {
            err = "HDMI enable not written within 5 s of the plug";
            return false;
        }
        (withTrial ? during : rest).add(at - t0);
        if (withTrial) {
            // The try's reply, then the trial is set back for the next round.
            std::string_view frame;
            int code = 0;
            int replySeq = -1;
            std::string_view text;
            // The plug's broadcasts may come ahead of the reply and are passed over without
            // touching replySeq. It starts at -1, which no command here uses, so the loop runs
            // until the reply with the try's own number has come.
            while (replySeq != trySeq) {
                if (!client.readFrame(&frame)) {
                    err = "connection ended before the reply to `mode try`";
                    return false;
                }
                if (!FrameClient::isBroadcast(frame) &&
                    FrameClient::parseReply(frame, &code, &replySeq, &text) && replySeq == trySeq &&
                    code != 200) {
                    err = "`mode try` answered " + std::string(frame);
                    return false;
                }
            }
            int rc = 0;
            std::string rtext;
            // The trial would last 30 s. It is ended here, so that the next plug at rest does not
            // fall into it.
            if (!client.roundTrip(++seq, "mode revert 1", &rc, &rtext) || rc != 200) {
                err = "`mode revert 1` answered " + std::to_string(rc) + " " + rtext;
                return false;
            }
        }
        if (!EmulatedDevice::writeExisting(display + "/hdmi0/connect", "0\n", &e) ||
            !poster.sendUnplug(dut.pid())) {
            err = "unplug: " + e + strerror(errno);
            return false;
        }
        // Each plug comes after the unplug's reaction has ended (its polls
        // and its slowed flushes): the log says when.
        ++unplugs;
        const int64_t giveUp = Clock::nowNs() + 10000000000LL;
        // The log keeps the lines of all earlier rounds, so the count is compared with the unplugs
        // sent so far: after the third there must be three. A plug sent before that would meet a
        // reaction still under way.
        while (countLines(logPath, "Send msg Iface removed HDMI") < unplugs) {
            if (Clock::nowNs() > giveUp) {
                err = "the unplug's reaction did not end within 10 s";
                return false;
            }
            Clock::sleepNs(20000000);
        }
        return true;
    };
    // Each round has two plugs with slowed flushes after them, so the usual 100 are cut to 20; the
    // 8 of a quick run stay.
    const int plugs = std::min(mOptions.plugTrials, 20);
    for (int t = -1; t < plugs && ok; ++t) {
        // The two kinds take turns at going first: t = -1 and t = 1 begin with the trial, t = 0
        // begins at rest. The bit test is right for -1 as well, where t % 2 is -1 and not 1.
        const bool first = (t & 1) != 0;
        ok = plugOnce(first) && plugOnce(!first);
        if (t < 0) {
            // plugOnce() records every plug, so the samples of the warm-up round are thrown away
            // after it instead.
            rest = Samples();
            during = Samples();
        }
    }
    slow.stop();
    if (!ok) {
        table->fail(figure + ", median", err);
        return;
    }
    table->add(figure + ", median", "us", us(during.median()), us(rest.median()),
               ResultTable::Target::RatioAtMost, 1.5);
    // The worst plug gets the same limit as the median. One plug held up by a flush of 500 ms
    // would show here, while the median could hide it.
    table->add(figure + ", maximum", "us", us(during.percentile(100)), us(rest.percentile(100)),
               ResultTable::Target::RatioAtMost, 1.5);
    table->note("  plug during a slow trial start",
                std::to_string(plugs) +
                    " plugs each way, alternating; the plug is sent 0.1 s "
                    "after `mode try 1 VGA ...`, while its record is flushed");
}
