// A success reply means it happened. Every command that could answer 2xx for
// a request that changed nothing, each with the fault that used to get it
// (a mode the interface does not list, 36 characters, an unreadable list, a
// missing interface, a value out of range, a failed write, a failed probe),
// answered for what it is; nothing written, nothing stored, no trial. Then
// `mode try` with a list that changes between two reads, and a trial that a
// mode the daemon writes by itself overtakes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/FileSystem.h"
#include "command/CommandListener.h"
#include "display/DisplayManager.h"
#include "display/TrialRecord.h"
#include "picture/ScreenScaleManager.h"
#include "platform/Log.h"
#include "sim/EmulatedDevice.h"
#include "support/DisplayFixture.h"
#include "support/DisplayReplyClient.h"
#include "support/TestEnv.h"

namespace {

using Strings = std::vector<std::string>;

bool endsWith(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The kernel's file calls, with faults on chosen paths (by their ending): an
// open for reading or for writing, a read, a write, an existence test or a
// temporary file's creation failing with an errno; and a file whose opens
// after the first (or the first only) find it empty, as a list that changes
// between two reads.
class PathFaults : public FileSystem::Backend {
  public:
    enum Call { kOpenRead, kOpenWrite, kRead, kWrite, kAccess, kCreateTemp };
    void fail(Call call, const std::string &suffix, int error) {
        mRules.push_back({call, suffix, error});
    }
    // Opens of suffix but the first (first: only the first) find it empty.
    void emptyAfterFirst(const std::string &suffix) { mChanging = {suffix, false}; }
    void emptyFirst(const std::string &suffix) { mChanging = {suffix, true}; }
    int opensOf(const std::string &suffix) const {
        std::lock_guard<std::mutex> lock(mLock);
        int n = 0;
        for (const std::string &p : mOpened) n += endsWith(p, suffix) ? 1 : 0;
        return n;
    }

    int open(const char *path, int flags) override {
        const bool writing = (flags & O_ACCMODE) != O_RDONLY;
        if (int e = ruled(writing ? kOpenWrite : kOpenRead, path)) return failWith(e);
        std::lock_guard<std::mutex> lock(mLock);
        mOpened.push_back(path);
        if (!mChanging.suffix.empty() && endsWith(path, mChanging.suffix) && !writing) {
            const bool first = ++mChangingOpens == 1;
            if (first == mChanging.emptyFirst) return kernel().open("/dev/null", flags);
        }
        const int fd = kernel().open(path, flags);
        if (fd >= 0) mPaths[fd] = path;
        return fd;
    }
    ssize_t read(int fd, void *buf, size_t n) override {
        if (int e = ruled(kRead, pathOf(fd))) return failWith(e);
        return kernel().read(fd, buf, n);
    }
    ssize_t write(int fd, const void *data, size_t n) override {
        if (int e = ruled(kWrite, pathOf(fd))) return failWith(e);
        return kernel().write(fd, data, n);
    }
    off_t seek(int fd, off_t offset, int whence) override {
        return kernel().seek(fd, offset, whence);
    }
    int close(int fd) override {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mPaths.erase(fd);
        }
        return kernel().close(fd);
    }
    int access(const char *path, int mode) override {
        if (int e = ruled(kAccess, path)) return failWith(e);
        return kernel().access(path, mode);
    }
    int createTemp(char *pathTemplate, mode_t mode) override {
        if (int e = ruled(kCreateTemp, pathTemplate)) return failWith(e);
        return kernel().createTemp(pathTemplate, mode);
    }
    int fsync(int fd) override { return kernel().fsync(fd); }
    int rename(const char *from, const char *to) override { return kernel().rename(from, to); }
    int unlink(const char *path) override { return kernel().unlink(path); }
    int listFolder(const char *path, const NameVisitor &visit) override {
        return kernel().listFolder(path, visit);
    }
    // The overscan's flush of every file system: nothing to flush here.
    void sync() override {}

  private:
    struct Rule {
        Call call;
        std::string suffix;
        int error;
    };
    static FileSystem::Backend &kernel() { return FileSystem::kernel(); }
    static int failWith(int e) {
        errno = e;
        return -1;
    }
    std::string pathOf(int fd) const {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mPaths.find(fd);
        return it != mPaths.end() ? it->second : std::string();
    }
    int ruled(Call call, const std::string &path) const {
        for (const Rule &r : mRules)
            if (r.call == call && endsWith(path, r.suffix)) return r.error;
        return 0;
    }

    std::vector<Rule> mRules;
    struct {
        std::string suffix;
        bool emptyFirst = false;
    } mChanging;
    mutable std::mutex mLock;
    int mChangingOpens = 0;
    std::map<int, std::string> mPaths;
    Strings mOpened;
};

// Every file under the root with its content (the daemon's log excluded).
std::map<std::string, std::string> tree(const std::string &root) {
    std::map<std::string, std::string> out;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        out[e.path().string()] = readFile(e.path().string());
    }
    return out;
}

// The daemon's objects over the set-top box profile on disk (HDMI and TV on
// display 0, nothing on display 1), behind the fault backend.
struct Daemon {
    Daemon() { fx.addProfile("stb"); }
    ~Daemon() {
        listener.reset();
        dm.reset();
        scale.reset();
        FileSystem::setBackend(nullptr);
    }
    void start() {
        FileSystem::setBackend(&faults);
        dm = std::make_unique<DisplayManager>();
        dm->setSleep([](unsigned) {});
        scale = std::make_unique<ScreenScaleManager>();
        listener = std::make_unique<CommandListener>(dm.get(), scale.get());
    }
    std::string send(const std::string &command) {
        cli.clear();
        const std::string line = "1 " + command;
        listener->takeInput(&cli, line.c_str(), line.size() + 1);
        const Strings replies = cli.replies();
        return replies.empty() ? "(no reply)" : replies.back();
    }
    Strings sendAll(const std::string &command) {
        send(command);
        return cli.replies();
    }
    Strings trialBroadcasts(const LogCapture &log) const {
        Strings out;
        for (const std::string &m : log.messages())
            if (m.rfind("[modeTrial] ", 0) == 0) out.push_back(m.substr(12));
        return out;
    }
    int trials() {
        ModeTrial::Snapshot out[ModeTrial::kDisplays];
        return dm->runningTrials(out);
    }
    Strings checks() {
        Strings out;
        for (const std::string &r : sendAll("dump"))
            if (r.rfind("112 check ", 0) == 0) out.push_back(r.substr(10));
        return out;
    }
    static int logged(const LogCapture &log, int prio, const Strings &parts) {
        int n = 0;
        for (const LogEntry &e : log.entries()) {
            bool all = e.prio == prio;
            for (const std::string &p : parts) all = all && e.msg.find(p) != std::string::npos;
            n += all ? 1 : 0;
        }
        return n;
    }

    DisplayFixture fx;
    PathFaults faults;
    std::unique_ptr<ScreenScaleManager> scale;
    std::unique_ptr<DisplayManager> dm;
    std::unique_ptr<CommandListener> listener;
    DisplayReplyClient cli;
};

TEST(SuccessMeansDoneTest, EveryCommandThatCouldAnswerSuccessForNothing) {
    const std::string modes = "/sys/class/display/hdmi0/modes";
    const std::string bcsh = "/sys/class/graphics/fb0/bcsh";
    const std::string mode36(36, '1');
    const struct Row {
        const char *label;
        std::string command;
        std::function<void(Daemon &)> fault;  // armed after start-up
        std::string reply;
        int prio;        // the log line that says why (0: none wanted)
        Strings parts;   // the words it holds
        bool unchanged;  // no file under the root changed
    } rows[] = {
        {"mode set, unlisted mode",
         "mode set 0 HDMI 1920x1080p-61",
         {},
         "501 Mode not supported",
         ANDROID_LOG_INFO,
         {"[setMode]", "iface HDMI", "does not offer mode 1920x1080p-61"},
         true},
        {"mode set, a mode of another interface",
         "mode set 0 TV 1280x720p-60",
         {},
         "501 Mode not supported",
         ANDROID_LOG_INFO,
         {"iface TV", "does not offer mode 1280x720p-60"},
         true},
        {"mode set, 36 characters",
         "mode set 0 HDMI " + mode36,
         {},
         "501 Mode not supported",
         ANDROID_LOG_INFO,
         {"does not offer mode"},
         true},
        {"mode set, list cannot be opened",
         "mode set 0 HDMI 1280x720p-60",
         [&](Daemon &d) { d.faults.fail(PathFaults::kOpenRead, modes, EIO); },
         "400 Mode set failed",
         ANDROID_LOG_ERROR,
         {modes, "Input/output error"},
         true},
        {"mode set, list cannot be read",
         "mode set 0 HDMI 1280x720p-60",
         [&](Daemon &d) { d.faults.fail(PathFaults::kRead, modes, EIO); },
         "400 Mode set failed",
         ANDROID_LOG_ERROR,
         {"cannot read", modes, "Input/output error"},
         true},
        {"mode set, write fails",
         "mode set 0 HDMI 1280x720p-60",
         [](Daemon &d) { d.faults.fail(PathFaults::kOpenWrite, "/hdmi0/mode", EIO); },
         "400 Mode set failed",
         ANDROID_LOG_ERROR,
         {"/sys/class/display/hdmi0/mode", "Input/output error"},
         true},
        {"mode set, missing interface",
         "mode set 0 LCD 1280x800p-60",
         {},
         "501 Missing iface",
         0,
         {},
         true},
        {"mode set, display without interfaces",
         "mode set 1 HDMI 1280x720p-60",
         {},
         "501 Missing iface",
         0,
         {},
         true},
        {"mode try, unlisted mode",
         "mode try 0 HDMI 1920x1080p-61 30",
         {},
         "501 Mode not supported",
         0,
         {},
         true},
        {"mode try, 36 characters",
         "mode try 0 HDMI " + mode36 + " 30",
         {},
         "501 Mode not supported",
         0,
         {},
         true},
        {"mode try, list cannot be read",
         "mode try 0 HDMI 1280x720p-60 30",
         [&](Daemon &d) { d.faults.fail(PathFaults::kRead, modes, EIO); },
         "400 Mode trial failed",
         ANDROID_LOG_ERROR,
         {modes, "Input/output error"},
         true},
        {"mode try, write fails",
         "mode try 0 HDMI 1280x720p-60 30",
         [](Daemon &d) { d.faults.fail(PathFaults::kOpenWrite, "/hdmi0/mode", EIO); },
         "400 Mode trial failed",
         ANDROID_LOG_ERROR,
         {"/sys/class/display/hdmi0/mode", "Input/output error"},
         true},
        {"interface set, missing interface",
         "interface set 0 DVI true",
         {},
         "501 Missing iface",
         0,
         {},
         true},
        {"interface set, display without interfaces",
         "interface set 1 HDMI false",
         {},
         "501 Missing iface",
         0,
         {},
         true},
        {"brightness out of range",
         "utils brightness 0 32",
         {},
         "501 Value out of range",
         0,
         {},
         true},
        {"contrast out of range", "utils contrast 0 2", {}, "501 Value out of range", 0, {}, true},
        {"saturation out of range",
         "utils saturation 0 -0.5",
         {},
         "501 Value out of range",
         0,
         {},
         true},
        {"hue out of range", "utils hue 0 40", {}, "501 Value out of range", 0, {}, true},
        {"brightness, bcsh write fails",
         "utils brightness 0 5",
         [&](Daemon &d) {
             // (The open empties a plain file, as it does not a sysfs attribute.)
             writeFile(d.fx.host(bcsh), "");
             d.faults.fail(PathFaults::kWrite, bcsh, EIO);
         },
         "400 set brightness failed",
         ANDROID_LOG_ERROR,
         {bcsh, "Input/output error"},
         true},
        {"contrast, bcsh cannot be opened",
         "utils contrast 0 1.5",
         [&](Daemon &d) { d.faults.fail(PathFaults::kOpenWrite, bcsh, EIO); },
         "400 set contrast failed",
         ANDROID_LOG_ERROR,
         {bcsh, "Input/output error"},
         true},
        {"saturation, bcsh write fails",
         "utils saturation 0 0.5",
         [&](Daemon &d) {
             // (The open empties a plain file, as it does not a sysfs attribute.)
             writeFile(d.fx.host(bcsh), "");
             d.faults.fail(PathFaults::kWrite, bcsh, EIO);
         },
         "400 set sta_con failed",
         ANDROID_LOG_ERROR,
         {bcsh, "Input/output error"},
         true},
        {"hue, bcsh write fails",
         "utils hue 0 10",
         [&](Daemon &d) {
             // (The open empties a plain file, as it does not a sysfs attribute.)
             writeFile(d.fx.host(bcsh), "");
             d.faults.fail(PathFaults::kWrite, bcsh, EIO);
         },
         "400 set hue failed",
         ANDROID_LOG_ERROR,
         {bcsh, "Input/output error"},
         true},
        {"scaleset, property cannot be stored",
         "utils scaleset 0 6 90",
         [](Daemon &d) {
             d.faults.fail(PathFaults::kCreateTemp, "persist.sys.overscan.main.tmp.XXXXXX", ENOSPC);
         },
         "400 Screen scale set failed",
         ANDROID_LOG_ERROR,
         {"persist.sys.overscan.main"},
         true},
        {"switchfb, no framebuffer",
         "utils switchfb 0 1280 720",
         {},
         "400 switch fb failed",
         ANDROID_LOG_ERROR,
         {"open fb /dev/graphics/fb0 failed"},
         true},
        {"switchfb, framebuffer cannot be opened",
         "utils switchfb 0 1280 720",
         [](Daemon &d) {
             writeFile(d.fx.host("/dev/graphics/fb0"), "");
             d.faults.fail(PathFaults::kOpenWrite, "/dev/graphics/fb0", EACCES);
         },
         "400 switch fb failed",
         ANDROID_LOG_ERROR,
         {"open fb /dev/graphics/fb0 failed"},
         true},
        // The file is still written; the record is not.
        {"save, boot partition cannot be probed",
         "utils save",
         [](Daemon &d) { d.faults.fail(PathFaults::kAccess, "baseparamer", EIO); },
         "400 set save failed",
         ANDROID_LOG_ERROR,
         {"cannot be probed", "Input/output error"},
         false},
        // Every candidate simply absent: a device without the partition.
        {"save, no boot partition at all",
         "utils save",
         [](Daemon &d) { removeTree(d.fx.host(EmulatedDevice::kBootPartition)); },
         "200 set save ok",
         ANDROID_LOG_WARN,
         {"base paramter file can not be find"},
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        Daemon d;
        d.start();
        if (row.fault) row.fault(d);
        const std::string hdmiChosen = d.dm->mMainDisplayList->chosen;
        const auto before = tree(d.fx.root());
        LogCapture log;
        EXPECT_EQ(d.send(row.command), row.reply);
        if (row.prio != 0) {
            EXPECT_GE(Daemon::logged(log, row.prio, row.parts), 1);
        }
        if (row.unchanged) {
            EXPECT_EQ(tree(d.fx.root()), before);
        }
        EXPECT_EQ(d.dm->mMainDisplayList->chosen, hdmiChosen);
        EXPECT_EQ(d.trials(), 0);
        EXPECT_TRUE(d.trialBroadcasts(log).empty());
        EXPECT_FALSE(fileExists(d.fx.host(TrialRecord::kPath)));
    }
}

// `modes` read twice would see two lists. Read once, the mode that read
// allowed is the one written: a list emptied before a second read still gets
// its trial, with the mode the driver shows; a list that gains the mode only
// at a second read is refused.
TEST(SuccessMeansDoneTest, ModeTryDecidesOnOneReadOfAChangingList) {
    const std::string modes = "/sys/class/display/hdmi0/modes";
    {
        SCOPED_TRACE("listed at the first read, empty after it");
        Daemon d;
        d.start();
        d.faults.emptyAfterFirst(modes);
        LogCapture log;
        const int opens = d.faults.opensOf(modes);
        EXPECT_EQ(d.send("mode try 0 HDMI 1280x720p-60 30"), "200 Mode trial started");
        EXPECT_EQ(d.faults.opensOf(modes), opens + 1);
        EXPECT_EQ(d.fx.attr("hdmi0", "mode"), "1280x720p-60\n");
        EXPECT_EQ(d.trialBroadcasts(log), Strings{"Mode trial started 0 HDMI 1280x720p-60 30"});
        EXPECT_EQ(d.checks(), Strings{"ok"});
    }
    {
        SCOPED_TRACE("empty at the first read, listed after it");
        Daemon d;
        d.start();
        const std::string mode = d.fx.attr("hdmi0", "mode");
        d.faults.emptyFirst(modes);
        LogCapture log;
        EXPECT_EQ(d.send("mode try 0 HDMI 1280x720p-60 30"), "501 Mode not supported");
        EXPECT_EQ(d.send("mode set 0 HDMI 720x576p-50"), "200 Mode set completed");
        EXPECT_EQ(d.fx.attr("hdmi0", "mode"), "720x576p-50\n");
        EXPECT_TRUE(d.trialBroadcasts(log).empty());
        EXPECT_NE(mode, "1280x720p-60\n");
    }
}

// A mode the daemon writes by itself to an interface under trial ends the
// trial as a mode set does: the mode now written stands and is broadcast as
// the end, the record goes, and there is nothing left to confirm, so the
// mode nobody saw is never chosen nor saved. While a trial runs, dump checks
// its mode against the driver's.
TEST(SuccessMeansDoneTest, ATrialOvertakenByTheDaemonsOwnWriteEndsAndCannotBeConfirmed) {
    const struct Row {
        const char *label;
        std::function<void(Daemon &)> overtake;
        std::string ended;  // the 610 broadcast's text
        std::string tvMode;
    } rows[] = {
        // HDMI had the display (TV off): the unplug gives TV back its chosen mode.
        {"an unplug gives TV the display",
         [](Daemon &d) {
             d.fx.setAttr("hdmi0", "connect", "0\n");
             d.dm->setHDMIDisable(0);
         },
         "Mode trial ended 0 TV 720x576i-50", "720x576i-50\n"},
        {"interface switch turns TV on",
         [](Daemon &d) {
             EXPECT_EQ(d.send("interface switch 0"), "200 Switch interface completed");
         },
         "Mode trial ended 0 TV 720x576i-50", "720x576i-50\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        Daemon d;
        d.fx.setAttr("hdmi0", "connect", "1\n");
        d.start();
        ASSERT_EQ(d.send("interface set 0 HDMI true"), "200 Interface set completed");
        ASSERT_EQ(d.send("interface set 0 TV false"), "200 Interface set completed");
        ASSERT_EQ(d.send("mode set 0 TV 720x576i-50"), "200 Mode set completed");
        LogCapture log;
        ASSERT_EQ(d.send("mode try 0 TV 720x480i-60 60"), "200 Mode trial started");
        ASSERT_TRUE(fileExists(d.fx.host(TrialRecord::kPath)));

        // Written behind the trial's back: dump says so while the trial runs.
        d.fx.setAttr("tv0", "mode", "720x576i-50\n");
        const Strings checks = d.checks();
        EXPECT_NE(std::find(checks.begin(), checks.end(),
                            "0 TV trial mode 720x480i-60 differs: driver 720x576i-50"),
                  checks.end());
        d.fx.setAttr("tv0", "mode", "720x480i-60\n");

        row.overtake(d);
        EXPECT_EQ(d.trials(), 0);
        EXPECT_EQ(d.fx.attr("tv0", "mode"), row.tvMode);
        const Strings broadcasts = d.trialBroadcasts(log);
        ASSERT_EQ(broadcasts.size(), 2u);
        EXPECT_EQ(broadcasts[1], row.ended);
        EXPECT_FALSE(fileExists(d.fx.host(TrialRecord::kPath)));

        EXPECT_EQ(d.send("mode confirm 0"), "501 No mode trial");
        EXPECT_EQ(d.send("utils save"), "200 set save ok");
        EXPECT_NE(
            readFile(d.fx.host("/cache/display.cfg")).find("iface=1,enable=1,mode=720x576i-50"),
            std::string::npos)
            << readFile(d.fx.host("/cache/display.cfg"));
        EXPECT_EQ(d.fx.attr("tv0", "mode"), "720x576i-50\n");
    }
}

}  // namespace
