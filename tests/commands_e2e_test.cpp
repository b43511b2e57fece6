// The three commands end to end: the daemon of the build folder on an
// emulated set-top box, driven over its socket.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/RunningDaemon.h"

namespace {

using Lines = std::vector<std::string>;

class CommandsEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(daemon.start()) << daemon.log(); }
    RunningDaemon daemon{"stb"};
};

TEST_F(CommandsEndToEnd, RepliesToEveryRequest) {
    // Start-up on the set-top box: HDMI (not connected) is forced on, TV is on.
    struct Case {
        const char *line;
        Lines want;
    } cases[] = {
        {"interface list 0", {"110 HDMI", "110 TV", "200 Interface list completed"}},
        {"interface list 1", {"400 Missing display node"}},
        {"interface list", {"500 Missing argument"}},
        {"interface List 0", {"500 Unkown command"}},
        {"interface getcur 0", {"200 TV"}},
        {"interface getcur 1", {"400 Missing display node"}},
        {"interface set 0 VGA true", {"501 Missing iface"}},
        {"interface set 0 HDMI", {"500 Missing argument"}},
        {"interface switch 1", {"200 Switch interface completed"}},
        {"mode list 0", {"500 Missing argument"}},
        {"mode list 0 HDMI",
         {"111 1920x1080p-60", "111 1280x720p-60", "111 720x576p-50", "111 720x480p-60",
          "200 Mode list completed"}},
        {"mode list x1 TV", {"111 720x576i-50", "111 720x480i-60", "200 Mode list completed"}},
        {"mode list 0 VGA", {"501 Missing iface"}},
        {"mode get main TV", {"200 720x576i-50"}},
        {"mode get 2 TV", {"501 Missing iface"}},
        {"mode set 0 HDMI", {"500 Missing argument"}},
        {"mode set 1 HDMI 1280x720p-60", {"501 Missing iface"}},
        {"mode set 0 HDMI 999x999p-1", {"501 Mode not supported"}},
        {"mode get 0 HDMI", {"200 1920x1080p-60"}},
        {"mode get3dmodes 0 HDMI", {"200 0,6,8"}},
        {"mode get3dmode 0 HDMI", {"200 -1"}},
        {"mode get3dmodes 0 hdmi", {"501 Wrong HDMI iface"}},
        {"mode get3dmode -1 HDMI", {"501 Missing iface"}},
        {"mode set3dmode 0 TV 8", {"400 Set 3D Mode failed"}},
        {"mode set3dmode 0", {"500 Missing argument"}},
        {"mode frobnicate 0 HDMI", {"500 Unkown command"}},
        {"utils", {"500 Missing argument"}},
        {"utils switch", {"200 true"}},
        {"utils switch 0 1", {"200 true"}},
        {"utils scaleset 0 7 90", {"501 Unkown direction"}},
        {"utils scaleset 0 1 90 5", {"500 Missing argument"}},
        {"utils scaleset 0 1", {"500 Missing argument"}},
        {"utils switchfb 1 1280 720", {"400 switch fb failed"}},
        {"utils switchfb main 1280 720", {"400 switch fb failed"}},
        {"utils brightness 0 40", {"501 Value out of range"}},
        {"utils brightness 0", {"500 Missing argument"}},
        {"utils contrast 0 abc", {"200 set contrast ok"}},
        {"utils save now", {"500 Missing argument"}},
        {"utils Save", {"500 Unkown command"}},
        {"display list 0", {"500 Command not recognized"}},
    };
    for (const Case &c : cases) EXPECT_EQ(daemon.command(c.line), c.want) << c.line;
    EXPECT_TRUE(daemon.running());
    // Refused values change nothing: brightness 40 is out of range, abc is contrast 0
    // (in range, so it is applied), an unlisted mode is not written.
    EXPECT_EQ(daemon.property("persist.sys.bcsh.brightness"), "");
    EXPECT_EQ(daemon.property("persist.sys.bcsh.contrast"), "0.000000");
    EXPECT_EQ(daemon.attr("hdmi0", "mode"), "1920x1080p-60\n");
    EXPECT_NE(daemon.log().find(":ModeCmd::runCommand argv[1] = frobnicate"), std::string::npos);
}

TEST_F(CommandsEndToEnd, ChangesReachTheDriverAndTheProperties) {
    EXPECT_EQ(daemon.command("mode set 0 HDMI 1280x720p-60"), Lines{"200 Mode set completed"});
    EXPECT_EQ(daemon.attr("hdmi0", "mode"), "1280x720p-60\n");
    EXPECT_EQ(daemon.command("mode get 0 HDMI"), Lines{"200 1280x720p-60"});

    EXPECT_EQ(daemon.command("mode set3dmode 0 HDMI 8"), Lines{"200 Set 3D Mode completed"});
    EXPECT_EQ(daemon.attr("hdmi0", "3dmode"), "8");

    // TV rotates to HDMI, the first of the list, and back.
    EXPECT_EQ(daemon.command("interface set 0 HDMI false"), Lines{"200 Interface set completed"});
    EXPECT_EQ(daemon.attr("hdmi0", "enable"), "0");
    EXPECT_EQ(readFile(daemon.root() + "/sys/class/leds/hdmi/brightness"), "0");
    EXPECT_EQ(daemon.command("interface switch 0"), Lines{"200 Switch interface completed"});
    EXPECT_EQ(daemon.attr("tv0", "enable"), "0");
    EXPECT_EQ(daemon.attr("hdmi0", "enable"), "1");

    EXPECT_EQ(daemon.command("utils scaleset 0 2 80"), Lines{"200 Screen scale set ok"});
    EXPECT_EQ(daemon.property("persist.sys.overscan.main"), "overscan 80,100,100,100");
    EXPECT_EQ(daemon.command("utils scaleset 0 -1 90"), Lines{"200 Screen scale set ok"});
    EXPECT_EQ(daemon.property("persist.sys.overscan.main"), "overscan 80,100,100,100");

    EXPECT_EQ(daemon.command("utils hue 0 10"), Lines{"200 set hue ok"});
    EXPECT_EQ(readFile(daemon.root() + "/sys/class/graphics/fb0/bcsh"), "hue 44 252");
    EXPECT_EQ(daemon.property("persist.sys.bcsh.hue"), "10.000000");
    EXPECT_EQ(daemon.command("utils saturation 0 0.5"), Lines{"200 set sta_con ok"});
    EXPECT_EQ(readFile(daemon.root() + "/sys/class/graphics/fb0/bcsh"), "sat_con 128");
    EXPECT_EQ(daemon.command("utils brightness 0 1.7"), Lines{"200 set brightness ok"});
    EXPECT_EQ(daemon.property("persist.sys.bcsh.brightness"), "1");

    EXPECT_EQ(daemon.command("utils save"), Lines{"200 set save ok"});
    EXPECT_EQ(readFile(daemon.root() + "/cache/display.cfg"),
              "display=0,iface=4,enable=1,mode=1280x720p-60\n"
              "display=0,iface=1,enable=0,mode=720x576i-50\n");
    // The boot record now holds the HDMI mode and the TV mode.
    const std::string record = readFile(daemon.root() + EmulatedDevice::kBootPartition);
    ASSERT_EQ(record.size(), 48u);
    auto field = [&](int i) {
        const auto *b = reinterpret_cast<const unsigned char *>(record.data()) + 4 * i;
        return static_cast<int>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned>(b[3]) << 24);
    };
    EXPECT_EQ((std::vector<int>{field(0), field(1), field(2), field(3), field(4)}),
              (std::vector<int>{1280, 720, 0, 4, 60}));
    EXPECT_EQ((std::vector<int>{field(6), field(7), field(8), field(10)}),
              (std::vector<int>{720, 576, 1, 50}));
}

// A framebuffer node that is no framebuffer (a plain file where the device
// should be): the resolution ioctl fails, the failure is answered and logged
// with the device's name, the node is left as it was and the daemon goes on.
TEST_F(CommandsEndToEnd, SwitchfbOnANodeThatIsNoFramebufferIsLoggedAndSurvived) {
    makeDirs(daemon.root() + "/dev/graphics");
    writeFile(daemon.root() + "/dev/graphics/fb0", "not a framebuffer");
    EXPECT_EQ(daemon.command("utils switchfb 0 1280 720"), Lines{"400 switch fb failed"});
    EXPECT_NE(daemon.log().find("switchFramebuffer /dev/graphics/fb0 get fb_var_screeninfo failed"),
              std::string::npos)
        << daemon.log();
    EXPECT_EQ(readFile(daemon.root() + "/dev/graphics/fb0"), "not a framebuffer");
    EXPECT_EQ(daemon.command("utils switch"), Lines{"200 true"});
}

TEST_F(CommandsEndToEnd, SavedChoiceAndPictureComeBackAfterARestart) {
    ASSERT_EQ(daemon.command("utils contrast 0 1.5"), Lines{"200 set contrast ok"});
    ASSERT_EQ(daemon.command("utils scaleset 0 6 90"), Lines{"200 Screen scale set ok"});
    ASSERT_EQ(daemon.command("utils save"), Lines{"200 set save ok"});
    daemon.stop();
    writeFile(daemon.root() + "/sys/class/graphics/fb0/bcsh", "");
    ASSERT_TRUE(daemon.start()) << daemon.log();
    EXPECT_EQ(daemon.property("persist.sys.overscan.main"), "overscan 90,90,90,90");
    EXPECT_EQ(daemon.property("persist.sys.bcsh.contrast"), "1.500000");
    // The last text the restore wrote: saturation 1.0 under contrast 1.5.
    EXPECT_EQ(readFile(daemon.root() + "/sys/class/graphics/fb0/bcsh"), "sat_con 384");
    EXPECT_EQ(daemon.command("interface getcur 0"), Lines{"200 TV"});
}

// The dual profile has a scale node for each display: each keeps its own
// overscan, and a change to one edge of one display carries nothing of the
// other display over.
TEST(OverscanEndToEnd, EachDisplayKeepsItsOwnOverscan) {
    RunningDaemon daemon{"dual"};
    storeProperty(daemon.root(), "persist.sys.overscan.main", "overscan 90,90,90,90");
    storeProperty(daemon.root(), "persist.sys.overscan.aux", "overscan 95,95,95,95");
    ASSERT_TRUE(daemon.start()) << daemon.log();

    EXPECT_EQ(daemon.command("utils scaleset 0 2 80"), Lines{"200 Screen scale set ok"});
    EXPECT_EQ(daemon.property("persist.sys.overscan.main"), "overscan 80,90,90,90");
    EXPECT_EQ(daemon.property("persist.sys.overscan.aux"), "overscan 95,95,95,95");
    EXPECT_EQ(daemon.command("utils scaleset 1 6 70"), Lines{"200 Screen scale set ok"});
    EXPECT_EQ(daemon.property("persist.sys.overscan.main"), "overscan 80,90,90,90");
    EXPECT_EQ(daemon.property("persist.sys.overscan.aux"), "overscan 70,70,70,70");
    EXPECT_EQ(daemon.command("utils scaleset 0 5 60"), Lines{"200 Screen scale set ok"});
    EXPECT_EQ(daemon.property("persist.sys.overscan.main"), "overscan 80,90,90,60");
    EXPECT_EQ(daemon.property("persist.sys.overscan.aux"), "overscan 70,70,70,70");
}

// The flush after an overscan change is the daemon's own sync call: it runs
// no program for it. A "sync" first on the daemon's search path would leave
// a mark if a shell looked for one.
TEST(OverscanEndToEnd, TheFlushRunsNoProgram) {
    RunningDaemon daemon{"stb"};
    const std::string bin = daemon.root() + "/probe-bin";
    const std::string mark = daemon.root() + "/sync-ran";
    writeFile(bin + "/sync", "#!/bin/sh\necho ran >> " + mark + "\n");
    ASSERT_EQ(chmod((bin + "/sync").c_str(), 0755), 0);
    const char *path = getenv("PATH");
    ASSERT_TRUE(daemon.start({"PATH=" + bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")}))
        << daemon.log();

    EXPECT_EQ(daemon.command("utils scaleset 0 6 90"), Lines{"200 Screen scale set ok"});
    EXPECT_EQ(daemon.property("persist.sys.overscan.main"), "overscan 90,90,90,90");
    EXPECT_EQ(daemon.command("utils scaleset 0 2 80"), Lines{"200 Screen scale set ok"});
    EXPECT_FALSE(fileExists(mark)) << readFile(mark);
    EXPECT_NE(daemon.log().find("sync property scale"), std::string::npos) << daemon.log();
}

}  // namespace
