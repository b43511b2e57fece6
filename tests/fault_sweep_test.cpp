// Every file call of a scenario failed in turn. The daemon's own objects (the
// display, screen scale and picture managers behind the command listener)
// run over an emulated device whose files are held in memory, behind a
// backend that fails the N-th call of a kind, for N = 1, 2, ... until a run
// makes fewer calls than N: once only (transient) or from then on
// (persistent), with EIO on any call, ENOSPC on writes, EROFS on opens for
// writing, EINTR on any call, and short reads and writes.
//
// Held in every run: exactly one final reply per command; no 2xx for a
// command whose reported write (an interface's enable, mode or 3dmode, the
// configuration file or the boot record, the bcsh node, the overscan
// property) failed, and no property changed by a utils command that failed, and the wanted 2xx when
// nothing failed; display.cfg and the boot record are each byte for byte the
// old or the new content; a failed write leaves the remembered state as it
// was; an interrupted call or a short transfer changes nothing at all; a
// trial's expiry broadcasts "revert failed" exactly when its write failed;
// after a transient fault the same commands succeed again.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/FileSystem.h"
#include "command/CommandListener.h"
#include "display/DisplayConfig.h"
#include "display/DisplayManager.h"
#include "picture/ScreenScaleManager.h"
#include "platform/Log.h"
#include "platform/host/Log.h"
#include "sim/EmulatedDevice.h"
#include "sim/FaultyFiles.h"
#include "sim/MemoryTree.h"
#include "support/DisplayFixture.h"
#include "support/DisplayReplyClient.h"
#include "support/TestEnv.h"

namespace {

using Strings = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

bool startsWith(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}
bool endsWith(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A scenario: commands sent before the fault is armed, the commands (or the
// hot-plug event) it is armed for, and the final replies they get when
// nothing fails.
struct Scenario {
    enum Event { kNoEvent, kPlug, kUnplug, kExpire };
    const char *name;
    const char *profile;
    bool startUp = false;  // armed from the managers' construction on
    Strings setup;
    Strings commands;
    Event event = kNoEvent;
    Strings success;  // "CODE TEXT" per command
};

// The error kinds, each with the calls it may land on.
struct ErrorKind {
    const char *name;
    int error;
    bool shortTransfer;
    FaultyFiles::Target target;
    bool persistentToo;  // an endless run of EINTR is no signal storm a device sees
    bool changesNothing;
};
const ErrorKind kErrors[] = {
    {"EIO", EIO, false, FaultyFiles::kAnyCall, true, false},
    {"ENOSPC", ENOSPC, false, FaultyFiles::kWrites, true, false},
    {"EROFS", EROFS, false, FaultyFiles::kOpensToWrite, true, false},
    {"EINTR", EINTR, false, FaultyFiles::kAnyCall, false, true},
    {"short", 0, true, FaultyFiles::kTransfers, true, true},
};

// A device profile laid on disk once (the daemon lists its interface folders
// there), its files read into a map, with a configuration file and boot
// record as a first save leaves them: the "old" content of every run.
class Device {
  public:
    explicit Device(const std::string &profile) {
        std::string err;
        if (!EmulatedDevice::create(mDir.path(), profile, &err)) ADD_FAILURE() << err;
        for (const auto &e : std::filesystem::recursive_directory_iterator(mDir.path())) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            mFiles[e.path().string()] = content.str();
        }
    }
    const std::string &root() const { return mDir.path(); }
    Files &files() { return mFiles; }
    std::string cfg() const { return root() + DisplayConfig::kPath; }
    std::string record() const { return root() + EmulatedDevice::kBootPartition; }

  private:
    TempDir mDir;
    Files mFiles;
};

// The manager's remembered state of every interface, by path.
std::map<std::string, std::pair<int, std::string>> remembered(const DisplayManager &dm) {
    std::map<std::string, std::pair<int, std::string>> out;
    for (const DisplayNode *list : {dm.mMainDisplayList, dm.mAuxDisplayList})
        for (const DisplayNode *n = list; n != nullptr; n = n->next)
            out[n->path] = {n->enable, n->mode};
    return out;
}

// One run of a scenario: the managers over a fresh copy of the device.
class Run {
  public:
    Run(Device &device, const FaultyFiles::Plan &plan, bool armAtStart)
        : mDevice(device), mRoot("LUMENARD_ROOT", device.root().c_str()), mFaulty(mTree) {
        for (const auto &[path, content] : device.files()) mTree.put(path, content);
        FileSystem::setBackend(&mFaulty);
        Log::setCapture([this](int, int prio, const char *, const char *msg) {
            std::lock_guard<std::mutex> lock(mLogLock);
            if (prio >= ANDROID_LOG_ERROR) ++mErrors;
            if (startsWith(msg, "[modeTrial] ")) mTrialLines.emplace_back(msg + 12);
        });
        if (armAtStart) mFaulty.arm(plan);
        mScale = std::make_unique<ScreenScaleManager>();
        mDm = std::make_unique<DisplayManager>();
        mDm->setSleep([](unsigned) {});
        mDm->modeTrial().setClock(
            [this] { return ModeTrial::TimePoint(std::chrono::seconds(mNow.load())); });
        mListener = std::make_unique<CommandListener>(mDm.get(), mScale.get());
        if (!armAtStart) mPlan = plan;
    }
    ~Run() {
        mListener.reset();
        mDm.reset();
        mScale.reset();
        Log::setCapture({});
        FileSystem::setBackend(nullptr);
    }

    void arm() { mFaulty.arm(mPlan); }
    void disarm() { mFaulty.arm({}); }
    FaultyFiles &faulty() { return mFaulty; }
    MemoryTree &tree() { return mTree; }
    DisplayManager &dm() { return *mDm; }

    // Sends one command; its final replies as "CODE TEXT" (one when all is well;
    // the client is one that takes no sequence numbers).
    Strings send(const std::string &command) {
        const int seq = ++mSeq;
        const std::string line = std::to_string(seq) + " " + command;
        mClient.clear();
        mListener->takeInput(&mClient, line.c_str(), line.size() + 1);
        Strings finals;
        for (const std::string &r : mClient.replies()) {
            const int code = atoi(r.substr(0, 3).c_str());
            if (code < 200 || code >= 600) continue;
            finals.push_back(r);
        }
        return finals;
    }

    // The hot-plug reactions, and a trial's deadline passing.
    void event(Scenario::Event e) {
        const std::string connect = mDevice.root() + "/sys/class/display/hdmi0/connect";
        switch (e) {
            case Scenario::kPlug:
                mTree.put(connect, "1\n");
                mDm->setHDMIEnable(0);
                break;
            case Scenario::kUnplug:
                mTree.put(connect, "0\n");
                mDm->setHDMIDisable(0);
                break;
            case Scenario::kExpire: {
                mNow += 3600;
                mDm->modeTrial().wake();
                ModeTrial::Snapshot trials[ModeTrial::kDisplays];
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (mDm->runningTrials(trials) > 0 && std::chrono::steady_clock::now() < giveUp)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                EXPECT_EQ(mDm->runningTrials(trials), 0) << "the trial never expired";
                // The revert is made under the manager's guard, after the
                // trial left the bookkeeping: wait for it to be done.
                mDm->readState([](const DisplayNode *, const DisplayNode *) {});
                break;
            }
            case Scenario::kNoEvent:
                break;
        }
    }

    Strings trialLines() {
        std::lock_guard<std::mutex> lock(mLogLock);
        return mTrialLines;
    }
    int errors() {
        std::lock_guard<std::mutex> lock(mLogLock);
        return mErrors;
    }

  private:
    Device &mDevice;
    ScopedEnv mRoot;
    MemoryTree mTree;
    FaultyFiles mFaulty;
    FaultyFiles::Plan mPlan;
    std::unique_ptr<ScreenScaleManager> mScale;
    std::unique_ptr<DisplayManager> mDm;
    std::unique_ptr<CommandListener> mListener;
    DisplayReplyClient mClient;
    std::atomic<long long> mNow{1000};
    int mSeq = 0;
    std::mutex mLogLock;
    int mErrors = 0;
    Strings mTrialLines;
};

// What a run left behind.
struct Outcome {
    std::vector<Strings> replies;  // per command: its final replies
    Strings trialLines;
    Files files;
    std::map<std::string, std::pair<int, std::string>> state;
    long eligible = 0;
    long injected = 0;
};

// A fault that a command must answer with a failure: an interface's enable,
// mode or 3dmode opened for writing or written, or any step of the save.
bool attrWriteFault(const FaultyFiles::Fault &f) {
    const bool writeSide = f.call == FaultyFiles::kWrite ||
                           (f.call == FaultyFiles::kOpen && (f.openFlags & O_ACCMODE) != O_RDONLY);
    return writeSide && f.path.find("/sys/class/display/") != std::string::npos &&
           (endsWith(f.path, "/enable") || endsWith(f.path, "/mode") ||
            endsWith(f.path, "/3dmode"));
}
// A fault that a picture or overscan command must answer with a failure: the
// bcsh node opened for writing or written (utils brightness, saturation, hue;
// contrast's own write is followed by saturation's, whose failure it does not
// report), or a write-side step of the overscan property's replace.
bool utilsWriteFault(const FaultyFiles::Fault &f, const std::string &command) {
    const bool writeSide = f.call == FaultyFiles::kWrite || f.call == FaultyFiles::kCreateTemp ||
                           f.call == FaultyFiles::kRename ||
                           (f.call == FaultyFiles::kOpen && (f.openFlags & O_ACCMODE) != O_RDONLY);
    if (!writeSide) return false;
    if (startsWith(command, "utils scaleset "))
        return f.path.find("/data/property/persist.sys.overscan.") != std::string::npos;
    for (const char *c : {"utils brightness ", "utils saturation ", "utils hue "})
        if (startsWith(command, c)) return endsWith(f.path, "/sys/class/graphics/fb0/bcsh");
    return false;
}
// The stored properties, by path.
Files properties(MemoryTree &tree) {
    Files out;
    for (const auto &[path, content] : tree.files())
        if (path.find("/data/property/") != std::string::npos &&
            path.find(".tmp.") == std::string::npos)
            out[path] = content;
    return out;
}
bool saveFault(const FaultyFiles::Fault &f, const Device &d) {
    if (f.call == FaultyFiles::kAccess) return false;  // the record is then taken as absent
    return f.path == d.cfg() || startsWith(f.path, d.cfg() + ".tmp.") ||
           f.path == d.root() + "/cache" || f.path == d.record();
}
bool reportsAttrWrites(const std::string &command) {
    for (const char *c : {"interface set ", "interface switch ", "mode set ", "mode try ",
                          "mode revert ", "mode set3dmode "})
        if (startsWith(command + " ", c)) return true;
    return false;
}

struct Totals {
    long faultPoints = 0;
    long runs = 0;
};

class FaultSweep {
  public:
    FaultSweep() : mStb("stb"), mDual("dual") {
        // The old content: a first save on each device.
        for (Device *d : {&mStb, &mDual}) {
            Run run(*d, {}, false);
            EXPECT_EQ(run.send("utils save"), Strings{"200 set save ok"});
            for (const auto &[path, content] : run.tree().files())
                if (path == d->cfg() || path == d->record() ||
                    path.find("/data/property/") != std::string::npos)
                    d->files()[path] = content;
        }
    }

    Device &device(const Scenario &s) { return std::string(s.profile) == "dual" ? mDual : mStb; }

    // One run; per-command checks that need the faults of each command.
    Outcome runOnce(const Scenario &s, const FaultyFiles::Plan &plan, bool changesNothing,
                    const std::string &label) {
        Device &d = device(s);
        Outcome out;
        Run run(d, plan, s.startUp);
        for (const std::string &c : s.setup) run.send(c);
        if (!s.startUp) run.arm();
        for (const std::string &c : s.commands) {
            const size_t before = run.faulty().faults().size();
            const auto stateBefore = remembered(run.dm());
            const int errorsBefore = run.errors();
            const Files propertiesBefore = properties(run.tree());
            Strings finals = run.send(c);
            const auto faults = run.faulty().faults();
            bool mustFail = false, anyError = false, flushFault = false;
            for (size_t i = before; i < faults.size(); ++i) {
                const auto &f = faults[i];
                if (f.shortTransfer || f.error == EINTR) continue;
                anyError = true;
                if (f.call == FaultyFiles::kFsync ||
                    (f.call == FaultyFiles::kOpen && (f.openFlags & O_DIRECTORY) != 0))
                    flushFault = true;
                if ((reportsAttrWrites(c) && attrWriteFault(f)) ||
                    (c == "utils save" && saveFault(f, d)) || utilsWriteFault(f, c))
                    mustFail = true;
            }
            EXPECT_EQ(finals.size(), 1u) << label << ": " << c;
            if (finals.size() == 1) {
                if (mustFail) {
                    EXPECT_NE(finals[0][0], '2') << label << ": " << c << " answered " << finals[0];
                    EXPECT_GT(run.errors(), errorsBefore)
                        << label << ": " << c << " logged no error";
                }
                // A picture or overscan command that failed stored nothing (a
                // failed flush, or open of the folder to flush, may come after
                // the replace's rename: the new value is then there, but not
                // known to be durable).
                if (finals[0][0] == '4' && startsWith(c, "utils ") && c != "utils save" &&
                    !flushFault) {
                    EXPECT_EQ(properties(run.tree()), propertiesBefore) << label << ": " << c;
                }
                const size_t index = static_cast<size_t>(&c - s.commands.data());
                if (!anyError) {
                    EXPECT_EQ(finals[0], s.success[index]) << label << ": " << c;
                }
            }
            if (!s.startUp) checkKept(stateBefore, run.dm(), faults, before, label + ": " + c);
            out.replies.push_back(finals);
        }
        if (s.event != Scenario::kNoEvent) {
            const size_t before = run.faulty().faults().size();
            const auto stateBefore = remembered(run.dm());
            const size_t linesBefore = run.trialLines().size();
            ModeTrial::Snapshot trials[ModeTrial::kDisplays];
            const bool trialRuns = run.dm().runningTrials(trials) > 0;
            run.event(s.event);
            const auto faults = run.faulty().faults();
            if (s.event == Scenario::kExpire && trialRuns) {
                bool revertFailed = false;
                for (size_t i = before; i < faults.size(); ++i)
                    if (!faults[i].shortTransfer && faults[i].error != EINTR &&
                        attrWriteFault(faults[i]))
                        revertFailed = true;
                const Strings lines = run.trialLines();
                // (No trial runs when the fault kept it from starting.)
                EXPECT_EQ(lines.size(), linesBefore + (trialRuns ? 1 : 0)) << label;
                if (lines.size() == linesBefore + 1) {
                    EXPECT_EQ(startsWith(lines.back(), "Mode trial revert failed "), revertFailed)
                        << label << ": " << lines.back();
                    EXPECT_EQ(startsWith(lines.back(), "Mode trial reverted "), !revertFailed)
                        << label << ": " << lines.back();
                }
            }
            checkKept(stateBefore, run.dm(), faults, before, label + ": event");
        }
        out.eligible = run.faulty().eligibleCalls();
        out.injected = run.faulty().injected();
        run.disarm();
        out.trialLines = run.trialLines();
        out.files = run.tree().files();
        out.state = remembered(run.dm());

        // After a transient fault the same commands succeed again.
        if (!plan.persistent && out.injected > 0 && !changesNothing) {
            if (s.startUp) {
                EXPECT_EQ(run.send("dump"), Strings{"200 Dump completed"}) << label;
            } else {
                for (const std::string &c : s.setup) run.send(c);
                for (size_t i = 0; i < s.commands.size(); ++i)
                    EXPECT_EQ(run.send(s.commands[i]), Strings{s.success[i]})
                        << label << ": again " << s.commands[i];
            }
        }
        return out;
    }

    // A node whose enable or mode write failed in the step keeps what it
    // remembered before it.
    static void checkKept(const std::map<std::string, std::pair<int, std::string>> &before,
                          const DisplayManager &dm, const std::vector<FaultyFiles::Fault> &faults,
                          size_t from, const std::string &label) {
        const auto after = remembered(dm);
        for (size_t i = from; i < faults.size(); ++i) {
            const auto &f = faults[i];
            if (f.shortTransfer || f.error == EINTR || !attrWriteFault(f)) continue;
            const size_t slash = f.path.rfind('/');
            const std::string attr = f.path.substr(slash + 1);
            const std::string node = f.path.substr(0, slash);
            for (const auto &[path, value] : before) {
                if (!endsWith(node, path)) continue;
                if (attr == "enable") {
                    EXPECT_EQ(after.at(path).first, value.first) << label << ": " << path;
                }
                if (attr == "mode") {
                    EXPECT_EQ(after.at(path).second, value.second) << label << ": " << path;
                }
            }
        }
    }

    // Every N for every error kind and mode; the totals grow.
    void sweep(const Scenario &s, Totals *totals) {
        SCOPED_TRACE(s.name);
        Device &d = device(s);
        const std::string oldCfg = d.files()[d.cfg()];
        const std::string oldRecord = d.files()[d.record()];
        const Outcome base = runOnce(s, {}, true, std::string(s.name) + " without a fault");
        ++totals->runs;
        ASSERT_EQ(base.replies.size(), s.commands.size());
        for (size_t i = 0; i < s.commands.size(); ++i)
            EXPECT_EQ(base.replies[i], Strings{s.success[i]}) << s.commands[i];
        const std::string newCfg = base.files.count(d.cfg()) ? base.files.at(d.cfg()) : "";
        const std::string newRecord = base.files.at(d.record());

        for (const ErrorKind &kind : kErrors) {
            for (const bool persistent : {false, true}) {
                if (persistent && !kind.persistentToo) continue;
                for (long n = 1;; ++n) {
                    const std::string label = std::string(s.name) + " " + kind.name +
                                              (persistent ? " from" : " at") + " call " +
                                              std::to_string(n);
                    FaultyFiles::Plan plan{n, persistent, kind.error, kind.shortTransfer,
                                           kind.target};
                    const Outcome o = runOnce(s, plan, kind.changesNothing, label);
                    ++totals->runs;
                    if (o.injected == 0) {
                        totals->faultPoints += n - 1;
                        break;
                    }
                    const auto cfg = o.files.find(d.cfg());
                    const std::string cfgNow = cfg != o.files.end() ? cfg->second : "";
                    EXPECT_TRUE(cfgNow == oldCfg || cfgNow == newCfg)
                        << label << ": display.cfg " << cfgNow;
                    EXPECT_TRUE(o.files.at(d.record()) == oldRecord ||
                                o.files.at(d.record()) == newRecord)
                        << label << ": boot record torn";
                    // (A persistent fault fails the removal of a temporary file too.)
                    for (const auto &[path, content] : o.files) {
                        if (!persistent) {
                            EXPECT_EQ(path.find(".tmp."), std::string::npos)
                                << label << ": a temporary file is left: " << path;
                        }
                    }
                    if (kind.changesNothing) {
                        EXPECT_EQ(o.replies, base.replies) << label;
                        EXPECT_EQ(o.trialLines, base.trialLines) << label;
                        EXPECT_EQ(o.files, base.files) << label;
                        EXPECT_EQ(o.state, base.state) << label;
                    }
                    if (n > 5000) {
                        ADD_FAILURE() << label << ": the calls never end";
                        break;
                    }
                }
            }
        }
    }

  private:
    Device mStb;
    Device mDual;
};

TEST(FaultSweepTest, EveryFileCallOfEveryScenarioFailedInTurn) {
    // The log goes nowhere (the sweep makes a great many lines); the flush
    // after an overscan change stops at the faulty backend.
    ScopedEnv log("LUMENARD_LOG", "/dev/null");
    ScopedEnv props("LUMENARD_PROPERTIES", nullptr);
    Log::reopen();

    const Scenario scenarios[] = {
        {"start-up stb", "stb", true, {}, {}, Scenario::kNoEvent, {}},
        {"start-up dual", "dual", true, {}, {}, Scenario::kNoEvent, {}},
        {"interface set",
         "stb",
         false,
         {},
         {"interface set 0 TV false", "interface set 0 TV true"},
         Scenario::kNoEvent,
         {"200 Interface set completed", "200 Interface set completed"}},
        {"interface switch",
         "stb",
         false,
         {},
         {"interface switch 0"},
         Scenario::kNoEvent,
         {"200 Switch interface completed"}},
        {"mode set",
         "stb",
         false,
         {},
         {"mode set 0 HDMI 1280x720p-60"},
         Scenario::kNoEvent,
         {"200 Mode set completed"}},
        {"mode try and its expiry",
         "stb",
         false,
         {},
         {"mode try 0 HDMI 720x576p-50 2"},
         Scenario::kExpire,
         {"200 Mode trial started"}},
        {"mode confirm",
         "stb",
         false,
         {"mode try 0 HDMI 720x576p-50 30"},
         {"mode confirm 0"},
         Scenario::kNoEvent,
         {"200 Mode trial confirmed"}},
        {"mode revert",
         "stb",
         false,
         {"mode try 0 HDMI 720x576p-50 30"},
         {"mode revert 0"},
         Scenario::kNoEvent,
         {"200 Mode trial reverted"}},
        {"utils scaleset",
         "stb",
         false,
         {},
         {"utils scaleset 0 0 90"},
         Scenario::kNoEvent,
         {"200 Screen scale set ok"}},
        // The first setter sends "open" to the node; it is sent before the fault.
        {"utils picture",
         "stb",
         false,
         {"utils brightness 0 1"},
         {"utils brightness 0 20", "utils contrast 0 1.5", "utils saturation 0 0.5",
          "utils hue 0 10"},
         Scenario::kNoEvent,
         {"200 set brightness ok", "200 set contrast ok", "200 set sta_con ok", "200 set hue ok"}},
        {"utils save",
         "stb",
         false,
         {"mode set 0 TV 720x480i-60", "mode set 0 HDMI 1280x720p-60"},
         {"utils save"},
         Scenario::kNoEvent,
         {"200 set save ok"}},
        {"plug", "stb", false, {"interface set 0 HDMI false"}, {}, Scenario::kPlug, {}},
        {"unplug", "stb", false, {}, {}, Scenario::kUnplug, {}},
        {"dump", "dual", false, {}, {"dump"}, Scenario::kNoEvent, {"200 Dump completed"}},
    };

    FaultSweep sweep;
    Totals totals;
    for (const Scenario &s : scenarios) sweep.sweep(s, &totals);
    Log::reopen();
    const size_t count = sizeof(scenarios) / sizeof(scenarios[0]);
    printf("fault sweep: %zu scenarios, %ld fault points, %ld runs\n", count, totals.faultPoints,
           totals.runs);
    RecordProperty("scenarios", static_cast<int>(count));
    RecordProperty("fault_points", static_cast<int>(totals.faultPoints));
    RecordProperty("runs", static_cast<int>(totals.runs));
}

}  // namespace
