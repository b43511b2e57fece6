// Mode trials end to end: the daemon of the build folder on the emulated
// set-top box, driven over its socket and through lumenctl.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "support/ChildProcess.h"
#include "support/RunningDaemon.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"

namespace {

using Lines = std::vector<std::string>;

class ModeTrialEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(daemon.start()) << daemon.log(); }
    std::string pid() { return std::to_string(daemon.pid()); }
    std::string hdmiMode() { return daemon.attr("hdmi0", "mode"); }

    // A client whose connection the daemon has taken (it answered once).
    TestClient watcher() {
        TestClient c = daemon.connect();
        EXPECT_EQ(c.command(1, "utils switch").size(), 1u);
        return c;
    }
    // The raw texts of the broadcasts a client has met, which are then forgotten.
    static Lines takeBroadcasts(TestClient &c) {
        Lines out;
        for (const WireMessage &m : c.broadcasts()) out.push_back(m.raw);
        c.broadcasts().clear();
        return out;
    }

    // lumenctl with its arguments and standard input.
    bool startLumenctl(ChildProcess &tool, const Lines &args, int input = -1) {
        Lines argv = {binPath("lumenctl"), "--socket", daemon.socketPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        tool.setStdin(input);
        return tool.start(argv);
    }

    RunningDaemon daemon{"stb"};
};

TEST_F(ModeTrialEndToEnd, CommandsAnswerAndBroadcastInOrder) {
    // A listed mode of 36 characters is still refused for its length.
    const std::string longMode(36, 'x');
    writeFile(daemon.root() + "/sys/class/display/hdmi0/modes",
              "1920x1080p-60\n1280x720p-60\n720x576p-50\n720x480p-60\n" + longMode + "\n");
    const std::string start = "1920x1080p-60\n";
    ASSERT_EQ(hdmiMode(), start);

    // Rows run in order on one connection: the daemon broadcasts a trial
    // change before it replies, so each row's broadcasts come with its reply.
    struct Row {
        std::string line;
        std::string reply;
        Lines broadcasts;
        std::string hdmi;  // hdmi0's mode attribute afterwards
    } rows[] = {
        {"mode try 0 HDMI 1280x720p-60", "500 Missing argument", {}, start},
        {"mode try 0 HDMI 1280x720p-60 5 x", "500 Missing argument", {}, start},
        {"mode try 0 VGA bogus 0", "501 Missing iface", {}, start},
        {"mode try 0 HDMI 1366x768p-60 0", "501 Mode not supported", {}, start},
        {"mode try 0 HDMI " + longMode + " 5", "501 Mode not supported", {}, start},
        {"mode try 0 HDMI 1280x720p-60 0", "501 Invalid trial time", {}, start},
        {"mode try 0 HDMI 1280x720p-60 601", "501 Invalid trial time", {}, start},
        {"mode try 0 HDMI 1280x720p-60 +5", "501 Invalid trial time", {}, start},
        {"mode try 0 HDMI 1280x720p-60 1.5", "501 Invalid trial time", {}, start},
        {"mode try 0 HDMI 1280x720p-60 \"\"", "501 Invalid trial time", {}, start},
        {"mode try 0 HDMI 1280x720p-60 99999999999999999999", "501 Invalid trial time", {}, start},
        {"mode confirm 0", "501 No mode trial", {}, start},
        {"mode revert 0", "501 No mode trial", {}, start},
        {"mode confirm", "500 Missing argument", {}, start},
        {"mode revert 0 HDMI", "500 Missing argument", {}, start},
        // Leading zeros are allowed and not shown.
        {"mode try 0 HDMI 1280x720p-60 015",
         "200 Mode trial started",
         {"610 Mode trial started 0 HDMI 1280x720p-60 15"},
         "1280x720p-60\n"},
        // Another interface of the display is refused before its mode and time.
        {"mode try 0 TV bogus 0", "501 Mode trial running", {}, "1280x720p-60\n"},
        {"mode try 0 HDMI bogus 0", "501 Mode not supported", {}, "1280x720p-60\n"},
        // The same interface restarts the trial and keeps the first target.
        {"mode try main HDMI 720x576p-50 600",
         "200 Mode trial started",
         {"610 Mode trial started 0 HDMI 720x576p-50 600"},
         "720x576p-50\n"},
        {"mode get 0 HDMI", "200 720x576p-50", {}, "720x576p-50\n"},
        {"mode revert 0",
         "200 Mode trial reverted",
         {"610 Mode trial reverted 0 HDMI 1920x1080p-60"},
         start},
        {"mode revert 0", "501 No mode trial", {}, start},
        // The set-top box has no display 1.
        {"mode try 2 HDMI 1280x720p-60 5", "501 Missing iface", {}, start},
        // mode set of another interface leaves the trial; of its own, ends it.
        {"mode try 0 TV 720x480i-60 600",
         "200 Mode trial started",
         {"610 Mode trial started 0 TV 720x480i-60 600"},
         start},
        {"mode set 0 HDMI 720x480p-60", "200 Mode set completed", {}, "720x480p-60\n"},
        // An unlisted mode is refused and writes nothing: the trial runs on.
        {"mode set 0 TV bogus", "501 Mode not supported", {}, "720x480p-60\n"},
        {"mode set 0 TV 720x576i-50",
         "200 Mode set completed",
         {"610 Mode trial ended 0 TV 720x576i-50"},
         "720x480p-60\n"},
        {"mode confirm 0", "501 No mode trial", {}, "720x480p-60\n"},
        {"mode try 0 HDMI 1280x720p-60 600",
         "200 Mode trial started",
         {"610 Mode trial started 0 HDMI 1280x720p-60 600"},
         "1280x720p-60\n"},
        {"mode confirm 0",
         "200 Mode trial confirmed",
         {"610 Mode trial confirmed 0 HDMI 1280x720p-60"},
         "1280x720p-60\n"},
        {"mode get 0 HDMI", "200 1280x720p-60", {}, "1280x720p-60\n"},
    };
    TestClient c = watcher();
    int seq = 10;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        ASSERT_TRUE(c.sendCommand(++seq, row.line));
        const std::vector<WireMessage> reply = c.readReply();
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_EQ(reply[0].seq, seq);
        EXPECT_EQ(std::to_string(reply[0].code) + " " + reply[0].text, row.reply);
        EXPECT_EQ(takeBroadcasts(c), row.broadcasts);
        EXPECT_EQ(hdmiMode(), row.hdmi);
    }
    // The mode set that ended TV's trial stands.
    EXPECT_EQ(daemon.attr("tv0", "mode"), "720x576i-50\n");
    EXPECT_TRUE(daemon.running());
}

TEST_F(ModeTrialEndToEnd, UnconfirmedTrialRevertsAfterItsClientLeft) {
    TestClient other = watcher();
    const long long sent = monotonicMs();
    {
        TestClient settings = daemon.connect();
        EXPECT_EQ(settings.command(2, "mode try 0 HDMI 1280x720p-60 1"),
                  Lines{"200 2 Mode trial started"});
    }  // the settings program goes away
    ASSERT_EQ(hdmiMode(), "1280x720p-60\n");
    auto started = other.readMessage();
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->raw, "610 Mode trial started 0 HDMI 1280x720p-60 1");
    auto reverted = other.readMessage(5000);
    ASSERT_TRUE(reverted.has_value()) << daemon.log();
    EXPECT_EQ(reverted->raw, "610 Mode trial reverted 0 HDMI 1920x1080p-60");
    // Never before the second is over.
    EXPECT_GE(monotonicMs() - sent, 1000);
    EXPECT_EQ(hdmiMode(), "1920x1080p-60\n");
    EXPECT_EQ(other.command(3, "mode get 0 HDMI"), Lines{"200 3 1920x1080p-60"});
    EXPECT_EQ(other.command(4, "mode confirm 0"), Lines{"501 4 No mode trial"});
}

TEST_F(ModeTrialEndToEnd, UnplugRevertsAtOnceSoThatTheNextPlugShowsTheOldMode) {
    TestClient c = watcher();
    // The plug reaction's last write is HDMI's enable, which start-up left at 1.
    writeFile(daemon.root() + "/sys/class/display/hdmi0/enable", "0");
    ASSERT_EQ(daemon.sim({"plug", daemon.root(), "HDMI", "--pid", pid()}), 0);
    ASSERT_TRUE(waitUntil([&] { return daemon.attr("hdmi0", "enable") == "1"; })) << daemon.log();
    EXPECT_EQ(c.command(2, "mode try 0 HDMI 1280x720p-60 600"), Lines{"200 2 Mode trial started"});
    takeBroadcasts(c);

    ASSERT_EQ(daemon.sim({"unplug", daemon.root(), "HDMI", "--pid", pid()}), 0);
    auto reverted = c.readMessage();
    ASSERT_TRUE(reverted.has_value()) << daemon.log();
    EXPECT_EQ(reverted->raw, "610 Mode trial reverted 0 HDMI 1920x1080p-60");
    EXPECT_EQ(hdmiMode(), "1920x1080p-60\n");
    ASSERT_TRUE(waitUntil([&] { return daemon.attr("tv0", "enable") == "1"; })) << daemon.log();

    // The next plug writes the mode the trial replaced.
    writeFile(daemon.root() + "/sys/class/display/hdmi0/mode", "\n");
    writeFile(daemon.root() + "/sys/class/display/hdmi0/enable", "0");
    ASSERT_EQ(daemon.sim({"plug", daemon.root(), "HDMI", "--pid", pid()}), 0);
    ASSERT_TRUE(waitUntil([&] { return daemon.attr("hdmi0", "enable") == "1"; })) << daemon.log();
    EXPECT_EQ(hdmiMode(), "1920x1080p-60\n");
    EXPECT_EQ(c.command(3, "mode revert 0"), Lines{"501 3 No mode trial"});
}

TEST_F(ModeTrialEndToEnd, LumenctlTrialConfirmsOnYesAndRevertsOtherwise) {
    // "y": kept.
    {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
        ChildProcess tool;
        ASSERT_TRUE(startLumenctl(tool, {"trial", "0", "HDMI", "1280x720p-60"}, readEnd.get()));
        std::string line;
        ASSERT_TRUE(tool.readLine(&line)) << tool.err();
        EXPECT_EQ(line, "Keep 1280x720p-60 on HDMI? y/N, reverting in 15 s");
        ASSERT_EQ(write(writeEnd.get(), "y\n", 2), 2);
        ASSERT_TRUE(tool.wait());
        EXPECT_EQ(tool.exitCode(), 0) << tool.out() << tool.err();
        EXPECT_NE(tool.out().find("Kept 1280x720p-60 on HDMI\n"), std::string::npos) << tool.out();
        EXPECT_EQ(hdmiMode(), "1280x720p-60\n");
    }
    // Anything else, and the end of input, set the kept mode back.
    for (const char *answer : {"n\n", ""}) {
        SCOPED_TRACE(answer);
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
        ChildProcess tool;
        ASSERT_TRUE(
            startLumenctl(tool, {"trial", "0", "HDMI", "720x576p-50", "30"}, readEnd.get()));
        std::string line;
        ASSERT_TRUE(tool.readLine(&line)) << tool.err();
        EXPECT_EQ(line, "Keep 720x576p-50 on HDMI? y/N, reverting in 30 s");
        EXPECT_EQ(hdmiMode(), "720x576p-50\n");
        const std::string text = answer;
        if (!text.empty()) {
            ASSERT_EQ(write(writeEnd.get(), text.data(), text.size()),
                      static_cast<ssize_t>(text.size()));
        }
        writeEnd.reset();
        ASSERT_TRUE(tool.wait());
        EXPECT_EQ(tool.exitCode(), 1) << tool.out() << tool.err();
        EXPECT_NE(tool.out().find("Set HDMI back to 1280x720p-60\n"), std::string::npos)
            << tool.out();
        EXPECT_EQ(hdmiMode(), "1280x720p-60\n");
    }
}

TEST_F(ModeTrialEndToEnd, LumenctlReportsTheDaemonsRevertAndRefusals) {
    ChildProcess monitor;
    ASSERT_TRUE(startLumenctl(monitor, {"monitor"}));
    // Until the monitor is connected broadcasts reach nobody: repeat the first.
    std::string line;
    bool connected = false;
    for (int i = 0; i < 200 && !connected; ++i) {
        daemon.command("mode try 0 TV 720x480i-60 600");
        connected = monitor.readLine(&line, 50);
    }
    ASSERT_TRUE(connected) << monitor.err();
    EXPECT_EQ(line, "610 Mode trial started 0 TV 720x480i-60 600");
    EXPECT_EQ(daemon.command("mode revert 0"), Lines{"200 Mode trial reverted"});

    // Input held open, never answered: the daemon reverts first.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    ChildProcess tool;
    ASSERT_TRUE(startLumenctl(tool, {"trial", "0", "HDMI", "720x480p-60", "1"}, readEnd.get()));
    ASSERT_TRUE(tool.wait());
    EXPECT_EQ(tool.exitCode(), 1) << tool.out() << tool.err();
    // A slow revert may let the countdown show 0 s in between.
    const std::string out = tool.out();
    EXPECT_EQ(out.rfind("Keep 720x480p-60 on HDMI? y/N, reverting in 1 s\n", 0), 0u) << out;
    const std::string last = "The daemon set HDMI back to 1920x1080p-60\n";
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
    EXPECT_EQ(hdmiMode(), "1920x1080p-60\n");

    // The monitor shows the trial's broadcasts as the 600 ones.
    Lines seen;
    while (seen.size() < 3 && monitor.readLine(&line)) {
        if (line.rfind("610 Mode trial started 0 TV", 0) == 0) continue;  // repeated starts
        seen.push_back(line);
    }
    EXPECT_EQ(seen, (Lines{"610 Mode trial reverted 0 TV 720x576i-50",
                           "610 Mode trial started 0 HDMI 720x480p-60 1",
                           "610 Mode trial reverted 0 HDMI 1920x1080p-60"}));

    // A refused trial shows the reply; a wrong word count is a usage error.
    ChildProcess refused;
    ASSERT_TRUE(startLumenctl(refused, {"trial", "0", "HDMI", "bogus"}));
    ASSERT_TRUE(refused.wait());
    EXPECT_EQ(refused.exitCode(), 1);
    EXPECT_EQ(refused.out(), "501 Mode not supported\n");
    for (const Lines &args :
         {Lines{"trial", "0", "HDMI"}, Lines{"trial", "0", "HDMI", "a", "1", "x"}}) {
        ChildProcess usage;
        ASSERT_TRUE(startLumenctl(usage, args));
        ASSERT_TRUE(usage.wait());
        EXPECT_EQ(usage.exitCode(), 2);
    }
    EXPECT_EQ(hdmiMode(), "1920x1080p-60\n");
    monitor.kill(SIGINT);
    EXPECT_TRUE(monitor.wait());
}

// The old mode cannot be set back (the driver refuses the write): the
// broadcast says the revert failed, and lumenctl says so and exits 1.
TEST_F(ModeTrialEndToEnd, LumenctlSaysWhenTheRevertFailed) {
    TestClient client = watcher();
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    ChildProcess tool;
    ASSERT_TRUE(startLumenctl(tool, {"trial", "0", "HDMI", "720x576p-50", "30"}, readEnd.get()));
    std::string line;
    ASSERT_TRUE(tool.readLine(&line)) << tool.err();
    EXPECT_EQ(line, "Keep 720x576p-50 on HDMI? y/N, reverting in 30 s");
    const std::string mode = daemon.root() + "/sys/class/display/hdmi0/mode";
    ASSERT_EQ(unlink(mode.c_str()), 0);
    ASSERT_EQ(symlink("/dev/full", mode.c_str()), 0);
    ASSERT_EQ(write(writeEnd.get(), "n\n", 2), 2);
    ASSERT_TRUE(tool.wait());
    EXPECT_EQ(tool.exitCode(), 1) << tool.out() << tool.err();
    EXPECT_NE(
        tool.out().find("Could not set HDMI back to 1920x1080p-60: the driver refused the write\n"),
        std::string::npos)
        << tool.out();
    EXPECT_EQ(client.command(2, "utils switch").size(), 1u);
    const Lines seen = takeBroadcasts(client);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "610 Mode trial revert failed 0 HDMI 1920x1080p-60");
}

// Restarts in the middle of a trial: the daemon is killed at once (as power
// loss or a crash would stop it) and started again on the same device.
TEST(ModeTrialRestart, AKilledTrialComesBackToTheOldModeAndASaveDuringItKeepsTheTarget) {
    struct Case {
        const char *name;
        bool setFirst;  // a mode set (not saved) before the trial
        bool save;      // utils save during the trial
        std::string expected;
    } cases[] = {
        {"no save before or during", false, false, "1920x1080p-60"},
        {"a set mode, then the trial", true, false, "1280x720p-60"},
        {"a save during the trial", true, true, "1280x720p-60"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunningDaemon daemon("stb");
        const std::string record = daemon.root() + "/cache/display.trial";
        const std::string cfg = daemon.root() + "/cache/display.cfg";
        ASSERT_TRUE(daemon.start()) << daemon.log();
        if (c.setFirst) {
            ASSERT_EQ(daemon.command("mode set 0 HDMI 1280x720p-60"),
                      Lines{"200 Mode set completed"});
        }
        ASSERT_EQ(daemon.command("mode try 0 HDMI 720x576p-50 30"),
                  Lines{"200 Mode trial started"});
        ASSERT_EQ(daemon.attr("hdmi0", "mode"), "720x576p-50\n");
        EXPECT_EQ(readFile(record), "display=0,iface=4,mode=" + c.expected + "\n");
        if (c.save) {
            ASSERT_EQ(daemon.command("utils save"), Lines{"200 set save ok"});
        }

        daemon.stop();
        ASSERT_TRUE(daemon.start()) << daemon.log();
        EXPECT_EQ(daemon.attr("hdmi0", "mode"), c.expected + "\n");
        EXPECT_EQ(daemon.command("mode get 0 HDMI"), Lines{"200 " + c.expected});
        EXPECT_NE(access(record.c_str(), F_OK), 0) << "the record outlived the restart";
        // No trial runs after the restart, and the unconfirmed mode was never saved.
        EXPECT_EQ(daemon.command("mode revert 0"), Lines{"501 No mode trial"});
        if (c.save) {
            const std::string saved = readFile(cfg);
            EXPECT_NE(saved.find("mode=" + c.expected), std::string::npos) << saved;
            EXPECT_EQ(saved.find("720x576p-50"), std::string::npos) << saved;
        }
        // The mode set back is the chosen one too: a save after the restart
        // keeps it, and dump shows no other choice.
        for (const std::string &line : daemon.command("dump"))
            EXPECT_EQ(line.find("chosen"), std::string::npos) << line;
        ASSERT_EQ(daemon.command("utils save"), Lines{"200 set save ok"});
        const std::string savedAfter = readFile(cfg);
        EXPECT_NE(savedAfter.find("iface=4,enable=1,mode=" + c.expected), std::string::npos)
            << savedAfter;
        EXPECT_EQ(savedAfter.find("720x576p-50"), std::string::npos) << savedAfter;
        const std::string log = daemon.log();
        EXPECT_NE(log.find(" I Displaymanager: [restoreTrial] display 0 iface HDMI: trial cut "
                           "short by a restart, mode " +
                           c.expected + " set back"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("display.trial"), std::string::npos) << "it never held a trial record";
    }
}

TEST(ModeTrialRestart, EveryEndOfATrialRemovesTheRecordAndTwoTrialsShareIt) {
    RunningDaemon daemon("dual");
    ASSERT_TRUE(daemon.start()) << daemon.log();
    const std::string record = daemon.root() + "/cache/display.trial";
    auto exists = [&] { return access(record.c_str(), F_OK) == 0; };
    struct Step {
        const char *command;
        const char *reply;
        const char *record;  // the record's content afterwards, null: none
    } steps[] = {
        {"mode try 0 HDMI 720x576p-50 30", "200 Mode trial started",
         "display=0,iface=4,mode=1920x1080p-60\n"},
        {"mode try 1 VGA 800x600p-60 30", "200 Mode trial started",
         "display=0,iface=4,mode=1920x1080p-60\ndisplay=1,iface=3,mode=1024x768p-60\n"},
        // A restart of a running trial keeps its way back.
        {"mode try 0 HDMI 720x480p-60 30", "200 Mode trial started",
         "display=0,iface=4,mode=1920x1080p-60\ndisplay=1,iface=3,mode=1024x768p-60\n"},
        {"mode confirm 0", "200 Mode trial confirmed", "display=1,iface=3,mode=1024x768p-60\n"},
        {"mode revert 1", "200 Mode trial reverted", nullptr},
        {"mode try 0 HDMI 1280x720p-60 30", "200 Mode trial started",
         "display=0,iface=4,mode=720x480p-60\n"},
        // A mode set on the interface ends its trial too.
        {"mode set 0 HDMI 720x576p-50", "200 Mode set completed", nullptr},
        {"mode try 0 HDMI 1280x720p-60 1", "200 Mode trial started",
         "display=0,iface=4,mode=720x576p-50\n"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.command);
        ASSERT_EQ(daemon.command(step.command), Lines{step.reply});
        if (step.record == nullptr)
            EXPECT_FALSE(exists());
        else
            EXPECT_EQ(readFile(record), step.record);
    }
    // The last one expires unconfirmed: reverted, and the record goes with it.
    ASSERT_TRUE(waitUntil([&] { return daemon.attr("hdmi0", "mode") == "720x576p-50\n"; }, 5000));
    EXPECT_TRUE(waitUntil([&] { return !exists(); }, 5000));
    // An unplug reverts a trial of HDMI at once, and removes the record.
    ASSERT_EQ(daemon.command("mode try 0 HDMI 1280x720p-60 30"), Lines{"200 Mode trial started"});
    ASSERT_TRUE(exists());
    ASSERT_EQ(daemon.sim({"unplug", daemon.root(), "HDMI", "--pid", std::to_string(daemon.pid())}),
              0);
    EXPECT_TRUE(waitUntil([&] { return !exists(); }, 5000));
    EXPECT_EQ(daemon.attr("hdmi0", "mode"), "720x576p-50\n");
}

TEST(ModeTrialRestart, ABadRecordIsLoggedAndRemovedAndChangesNoMode) {
    struct Case {
        const char *name;
        std::string content;
        const char *logged;
    } cases[] = {
        {"not a record", "hello\n", "is malformed"},
        {"cut short without its newline", "display=0,iface=4,mode=720x576p-50", "is malformed"},
        {"a mode too long", "display=0,iface=4,mode=" + std::string(36, 'm') + "\n",
         "is malformed"},
        {"a display that is none", "display=2,iface=4,mode=720x576p-50\n", "is malformed"},
        {"an interface the display lacks", "display=0,iface=2,mode=800x600p-60\n",
         "names no interface: display 0 iface 2"},
        {"empty", "", "is malformed"},
        {"two lines for one display",
         "display=0,iface=4,mode=1280x720p-60\n"
         "display=0,iface=1,mode=720x480i-60\n",
         "is malformed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunningDaemon daemon("stb");
        const std::string record = daemon.root() + "/cache/display.trial";
        writeFile(record, c.content);
        ASSERT_TRUE(daemon.start()) << daemon.log();
        EXPECT_NE(access(record.c_str(), F_OK), 0);
        const std::string log = daemon.log();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        const bool firstLineGood = std::string(c.name) == "two lines for one display";
        EXPECT_EQ(daemon.attr("hdmi0", "mode"),
                  firstLineGood ? "1280x720p-60\n" : "1920x1080p-60\n");
        EXPECT_EQ(daemon.attr("tv0", "mode"), "720x576i-50\n");
        EXPECT_TRUE(daemon.running());
    }
}

TEST(ModeTrialRestart, ARecordWaitsWhileTheFramebufferGateKeepsStartUpFromWriting) {
    RunningDaemon daemon("stb");
    const std::string record = daemon.root() + "/cache/display.trial";
    const std::string screenInfo = daemon.root() + "/sys/class/graphics/fb0/screen_info";
    writeFile(record, "display=0,iface=4,mode=1280x720p-60\n");
    const std::string kept = readFile(screenInfo);
    ASSERT_EQ(unlink(screenInfo.c_str()), 0);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    // Nothing is written while the framebuffer is not up, the revert neither;
    // the record stays for a start that gets through.
    EXPECT_EQ(daemon.attr("hdmi0", "mode"), "1920x1080p-60\n");
    EXPECT_EQ(readFile(record), "display=0,iface=4,mode=1280x720p-60\n");
    EXPECT_NE(daemon.log().find("[restoreTrial] /cache/display.trial kept: start-up wrote no mode"),
              std::string::npos)
        << daemon.log();
    daemon.stop();
    writeFile(screenInfo, kept);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    EXPECT_EQ(daemon.attr("hdmi0", "mode"), "1280x720p-60\n");
    EXPECT_NE(access(record.c_str(), F_OK), 0);
}

}  // namespace
