// Writes the driver refuses: an attribute that is a folder (every write
// fails) or a link to /dev/full (every write fails with ENOSPC). The command
// that made the write says so, the log tells the path and the reason, the
// daemon keeps what it remembered, and once the attribute is mended the same
// command succeeds. A trial's revert writes the mode it goes back to without
// the `modes` check, and tells when that write fails. A mode of the longest
// length goes to the driver and comes back whole.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command/CommandListener.h"
#include "display/DisplayManager.h"
#include "picture/ScreenScaleManager.h"
#include "platform/Log.h"
#include "support/DisplayFixture.h"
#include "support/DisplayReplyClient.h"
#include "support/TestEnv.h"

namespace {

using Strings = std::vector<std::string>;

// The daemon's objects over the set-top box profile on disk.
struct Daemon {
    Daemon() { fx.addProfile("stb"); }
    ~Daemon() {
        listener.reset();
        dm.reset();
    }
    void start() {
        dm = std::make_unique<DisplayManager>();
        dm->setSleep([](unsigned) {});
        listener = std::make_unique<CommandListener>(dm.get(), &scale);
    }
    // The final reply of one command, "CODE TEXT".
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
    DisplayNode *node(const std::string &entry) { return findNode(*dm, entry); }
    std::string attrPath(const std::string &entry, const std::string &name) const {
        return fx.host("/sys/class/display/" + entry + "/" + name);
    }
    // The attribute becomes a folder, or a link to /dev/full.
    void makeFolder(const std::string &entry, const std::string &name) {
        removeTree(attrPath(entry, name));
        makeDirs(attrPath(entry, name));
    }
    void linkToFull(const std::string &entry, const std::string &name) {
        removeTree(attrPath(entry, name));
        ASSERT_EQ(symlink("/dev/full", attrPath(entry, name).c_str()), 0);
    }
    void mend(const std::string &entry, const std::string &name, const std::string &content) {
        removeTree(attrPath(entry, name));
        fx.setAttr(entry, name, content);
    }
    std::vector<std::string> trialBroadcasts(const LogCapture &log) const {
        std::vector<std::string> out;
        for (const std::string &m : log.messages())
            if (m.rfind("[modeTrial] ", 0) == 0) out.push_back(m.substr(12));
        return out;
    }
    int errorsAbout(const LogCapture &log, const std::string &path, const std::string &reason) {
        int n = 0;
        for (const LogEntry &e : log.entries())
            if (e.prio == ANDROID_LOG_ERROR && e.msg.find(path) != std::string::npos &&
                e.msg.find(reason) != std::string::npos)
                ++n;
        return n;
    }

    DisplayFixture fx;
    ScreenScaleManager scale;
    std::unique_ptr<DisplayManager> dm;
    std::unique_ptr<CommandListener> listener;
    DisplayReplyClient cli;
};

TEST(WriteFailureTest, EachRefusedAttributeWriteIsAnsweredAndLoggedAndTheStateKept) {
    const struct Row {
        const char *label;
        const char *entry;
        const char *attr;
        bool full;  // a link to /dev/full, else a folder
        const char *command;
        const char *reply;
        const char *reason;  // in the error line; "" none wanted
        const char *again;   // the reply once the attribute is mended
    } rows[] = {
        {"mode a folder", "hdmi0", "mode", false, "mode set 0 HDMI 1280x720p-60",
         "400 Mode set failed", "Is a directory", "200 Mode set completed"},
        {"mode full", "hdmi0", "mode", true, "mode set 0 HDMI 1280x720p-60", "400 Mode set failed",
         "No space left on device", "200 Mode set completed"},
        // An unlisted mode is never written: refused, and no write fails.
        {"mode a folder, mode not listed", "hdmi0", "mode", false, "mode set 0 HDMI 1x1p-1",
         "501 Mode not supported", "", "501 Mode not supported"},
        {"enable a folder", "hdmi0", "enable", false, "interface set 0 HDMI false",
         "400 Interface set failed", "Is a directory", "200 Interface set completed"},
        {"enable full", "tv0", "enable", true, "interface set 0 TV true",
         "400 Interface set failed", "No space left on device", "200 Interface set completed"},
        // The interface that is on cannot be switched off: nothing moves.
        {"switch, enable of the one on a folder", "hdmi0", "enable", false, "interface switch 0",
         "400 Switch interface failed", "Is a directory", "200 Switch interface completed"},
        {"switch, mode of the next full", "tv0", "mode", true, "interface switch 0",
         "400 Switch interface failed", "No space left on device",
         "200 Switch interface completed"},
        {"trial, mode full", "hdmi0", "mode", true, "mode try 0 HDMI 720x576p-50 2",
         "400 Mode trial failed", "No space left on device", "200 Mode trial started"},
        {"3D mode a folder", "hdmi0", "3dmode", false, "mode set3dmode 0 HDMI 8",
         "400 Set 3D Mode failed", "Is a directory", "200 Set 3D Mode completed"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        Daemon d;
        d.start();
        const std::string content = d.fx.attr(row.entry, row.attr);
        const int enableBefore = d.node(row.entry)->enable;
        const std::string modeBefore = d.node(row.entry)->mode;
        const std::string otherBefore = describe(d.dm->mMainDisplayList)[0];
        if (row.full)
            d.linkToFull(row.entry, row.attr);
        else
            d.makeFolder(row.entry, row.attr);
        LogCapture log;
        EXPECT_EQ(d.send(row.command), row.reply);
        const std::string path = std::string("/sys/class/display/") + row.entry + "/" + row.attr;
        if (row.reason[0] != '\0') {
            EXPECT_EQ(d.errorsAbout(log, path, row.reason), 1) << path;
            // The write did not happen: the daemon remembers what it had.
            EXPECT_EQ(d.node(row.entry)->enable, enableBefore);
            EXPECT_EQ(d.node(row.entry)->mode, modeBefore);
        } else {
            for (const LogEntry &e : log.entries()) EXPECT_NE(e.prio, ANDROID_LOG_ERROR) << e.msg;
        }
        if (std::string(row.command).rfind("interface switch", 0) == 0 &&
            std::string(row.attr) == "enable") {
            EXPECT_EQ(describe(d.dm->mMainDisplayList)[0], otherBefore);
        }
        // No trial was started nor announced by a failed try.
        if (std::string(row.command).rfind("mode try", 0) == 0) {
            ModeTrial::Snapshot trials[ModeTrial::kDisplays];
            EXPECT_EQ(d.dm->runningTrials(trials), 0);
            EXPECT_TRUE(d.trialBroadcasts(log).empty());
        }
        d.mend(row.entry, row.attr, content);
        EXPECT_EQ(d.send(row.command), row.again);
    }
}

// The hot-plug reaction has no one to answer: its failed writes are logged.
TEST(WriteFailureTest, PlugReactionLogsItsRefusedWrites) {
    Daemon d;
    d.start();
    EXPECT_EQ(d.send("interface set 0 HDMI false"), "200 Interface set completed");
    d.makeFolder("hdmi0", "enable");
    d.linkToFull("hdmi0", "mode");
    LogCapture log;
    d.dm->setHDMIEnable(0);
    EXPECT_EQ(d.errorsAbout(log, "/sys/class/display/hdmi0/enable", "Is a directory"), 1);
    EXPECT_EQ(d.errorsAbout(log, "/sys/class/display/hdmi0/mode", "No space left on device"), 1);
    EXPECT_EQ(d.node("hdmi0")->enable, 0);
}

// The revert goes back to the mode before the trial even when `modes` no
// longer lists it (a shorter list, or one emptied when the sink went); when its write
// fails the broadcast says so and the dump shows the driver and the daemon
// apart.
TEST(WriteFailureTest, TrialRevertWritesItsTargetUnlistedAndTellsWhenItCannot) {
    const struct Row {
        const char *label;
        const char *driverMode;  // the HDMI mode attribute at start
        std::function<void(Daemon &)> meanwhile;
        const char *reply;
        const char *broadcast;
        const char *modeAfter;  // the attribute after the revert; null: not read
    } rows[] = {
        {"the mode before, no longer listed", "1920x1080p-60\n",
         [](Daemon &d) { d.fx.setAttr("hdmi0", "modes", "720x576p-50\n1280x720p-60\n"); },
         "200 Mode trial reverted", "Mode trial reverted 0 HDMI 1920x1080p-60", "1920x1080p-60\n"},
        {"the list emptied meanwhile", "1920x1080p-60\n",
         [](Daemon &d) { d.fx.setAttr("hdmi0", "modes", ""); }, "200 Mode trial reverted",
         "Mode trial reverted 0 HDMI 1920x1080p-60", "1920x1080p-60\n"},
        {"the mode unwritable meanwhile", "1920x1080p-60\n",
         [](Daemon &d) { d.linkToFull("hdmi0", "mode"); }, "400 Mode trial revert failed",
         "Mode trial revert failed 0 HDMI 1920x1080p-60", nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        Daemon d;
        d.fx.setAttr("hdmi0", "mode", row.driverMode);
        d.start();
        LogCapture log;
        ASSERT_EQ(d.send("mode try 0 HDMI 720x576p-50 30"), "200 Mode trial started");
        row.meanwhile(d);
        EXPECT_EQ(d.send("mode revert 0"), row.reply);
        const Strings broadcasts = d.trialBroadcasts(log);
        ASSERT_EQ(broadcasts.size(), 2u);
        EXPECT_EQ(broadcasts[1], row.broadcast);
        if (row.modeAfter != nullptr) {
            EXPECT_EQ(d.fx.attr("hdmi0", "mode"), row.modeAfter);
            EXPECT_EQ(d.errorsAbout(log, "/sys/class/display/hdmi0/mode", ""), 0);
        } else {
            EXPECT_EQ(
                d.errorsAbout(log, "/sys/class/display/hdmi0/mode", "No space left on device"), 1);
            EXPECT_STREQ(d.node("hdmi0")->mode, "720x576p-50");
            bool differs = false;
            for (const std::string &r : d.sendAll("dump"))
                if (r.find("0 HDMI mode differs") != std::string::npos) differs = true;
            EXPECT_TRUE(differs);
        }
    }
}

// A mode of 35 characters, the longest there is, is written and read back
// whole; a trial from it goes back to it.
TEST(WriteFailureTest, LongestModeRoundTrips) {
    const std::string longest = "3840x2160p-60-YCbCr420-10bit-HDR10+";
    ASSERT_EQ(longest.size(), 35u);
    Daemon d;
    d.fx.setAttr("hdmi0", "modes", "1920x1080p-60\n" + longest + "\n720x576p-50\n");
    d.start();
    EXPECT_EQ(d.send("mode set 0 HDMI " + longest), "200 Mode set completed");
    EXPECT_EQ(d.fx.attr("hdmi0", "mode"), longest + "\n");
    EXPECT_EQ(d.send("mode get 0 HDMI"), "200 " + longest);
    LogCapture log;
    EXPECT_EQ(d.send("mode try 0 HDMI 720x576p-50 30"), "200 Mode trial started");
    EXPECT_EQ(d.send("mode revert 0"), "200 Mode trial reverted");
    EXPECT_EQ(d.fx.attr("hdmi0", "mode"), longest + "\n");
    EXPECT_EQ(d.trialBroadcasts(log).back(), "Mode trial reverted 0 HDMI " + longest);
    for (const std::string &r : d.sendAll("dump"))
        EXPECT_EQ(r.find("mode differs"), std::string::npos) << r;
}

}  // namespace
