// Real sinks end to end: the daemon of the build folder on the emulated
// set-top box, lumenard-sim connecting sinks of the corpus. A mode chosen and
// saved on a 4K receiver, the box started on an HD-ready set, the receiver
// plugged back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/RunningDaemon.h"
#include "support/TestEnv.h"
#include "support/ToolRun.h"
#include "support/WaitUntil.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kCorpus = std::string(LUMENARD_SOURCE_DIR) + "/tests/data/sinks/";
// Lists 3840x2160p-60; its audio line is longer than a property holds.
const std::string kReceiver = kCorpus + "don-006f-1296e1466d68.modes";
// An HD-ready set: 1280x720p-60 first, 1080 only interlaced, nothing above.
const std::string kHdReady = kCorpus + "sam-0180-88f5eacfa72b.modes";

Lines withPrefix(const Lines &lines, const std::string &prefix) {
    Lines out;
    for (const std::string &l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
}

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(SinkEndToEnd, ChosenOnOneSinkStartedOnAnotherThenTheFirstPluggedBack) {
    RunningDaemon daemon("stb");
    const std::string root = daemon.root();
    ASSERT_EQ(daemon.sim({"create", root, "--force", "--sink", kReceiver}), 0);
    ASSERT_EQ(daemon.attr("hdmi0", "connect"), "1\n");
    ASSERT_TRUE(daemon.start()) << daemon.log();
    ASSERT_EQ(daemon.command("mode set 0 HDMI 3840x2160p-60"), Lines{"200 Mode set completed"});
    ASSERT_EQ(daemon.command("utils save"), Lines{"200 set save ok"});
    EXPECT_EQ(readFile(root + "/cache/display.cfg"),
              "display=0,iface=4,enable=1,mode=3840x2160p-60\n"
              "display=0,iface=1,enable=0,mode=720x576i-50\n");
    daemon.stop();

    // The box meets the HD-ready set: its best progressive mode is shown,
    // the choice is kept, and saving again does not lose it.
    ASSERT_EQ(daemon.sim({"create", root, "--force", "--sink", kHdReady}), 0);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    EXPECT_EQ(daemon.attr("hdmi0", "mode"), "1280x720p-60\n");
    EXPECT_EQ(daemon.command("mode get 0 HDMI"), Lines{"200 1280x720p-60"});
    EXPECT_EQ(withPrefix(daemon.command("dump"), "112 iface 0 HDMI"),
              Lines{"112 iface 0 HDMI enable 1 connect 1 mode 1280x720p-60 modes 7 chosen "
                    "3840x2160p-60"});
    EXPECT_EQ(occurrences(daemon.log(),
                          "I Displaymanager: [pickMode] display 0 iface HDMI chosen "
                          "3840x2160p-60 not in modes, writing 1280x720p-60 (rule 2)"),
              1u)
        << daemon.log();
    // lumenctl status shows the chosen mode beside the one written.
    const ProgramResult status =
        ToolRun::run({binPath("lumenctl"), "--socket", daemon.socketPath(), "status"});
    EXPECT_NE(
        status.out.find("  HDMI       on   1          1280x720p-60 (chosen 3840x2160p-60)  7 "),
        std::string::npos)
        << status.out;
    ASSERT_EQ(daemon.command("utils save"), Lines{"200 set save ok"});
    EXPECT_EQ(readFile(root + "/cache/display.cfg"),
              "display=0,iface=4,enable=1,mode=3840x2160p-60\n"
              "display=0,iface=1,enable=0,mode=720x576i-50\n");

    // The receiver comes back: the chosen mode is written again.
    const std::string pid = std::to_string(daemon.pid());
    ASSERT_EQ(daemon.sim({"unplug", root, "HDMI", "--pid", pid}), 0);
    ASSERT_TRUE(waitUntil([&] { return daemon.attr("tv0", "enable") == "1"; })) << daemon.log();
    ASSERT_EQ(daemon.sim({"plug", root, "--sink", kReceiver, "--pid", pid}), 0);
    ASSERT_TRUE(waitUntil([&] { return daemon.attr("hdmi0", "mode") == "3840x2160p-60\n"; }))
        << daemon.log();
    EXPECT_EQ(daemon.attr("tv0", "enable"), "0");
    // The receiver's audio line, cut to what a property holds.
    const std::string audio = readFile(kCorpus + "don-006f-1296e1466d68.audio");
    ASSERT_GT(audio.size(), 91u);
    ASSERT_TRUE(waitUntil([&] {
        return daemon.property("media.sink.audio") == audio.substr(0, 91);
    })) << daemon.property("media.sink.audio");
    const Lines dump = daemon.command("dump");
    EXPECT_EQ(withPrefix(dump, "112 iface 0 HDMI"),
              Lines{"112 iface 0 HDMI enable 1 connect 1 mode 3840x2160p-60 modes 43"});
    EXPECT_EQ(withPrefix(dump, "112 check"), Lines{"112 check ok"});
    EXPECT_TRUE(daemon.running());
}

}  // namespace
