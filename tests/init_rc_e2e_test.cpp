// The daemon started as the init service file says: the launcher takes the
// control socket from android/lumenard.rc, and commands and hot-plug work.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/RunningDaemon.h"
#include "support/WaitUntil.h"

namespace {

using Lines = std::vector<std::string>;

TEST(InitRcEndToEnd, DaemonStartedThroughTheServiceFileServesCommandsAndHotplug) {
    RunningDaemon daemon{"stb"};
    // A host has no "system" group: root's stands in for it; the mode is the file's.
    daemon.setLauncherOptions(
        {"--rc", std::string(LUMENARD_SOURCE_DIR) + "/android/lumenard.rc", "--group", "0"});
    ASSERT_TRUE(daemon.start()) << daemon.log();
    struct stat st;
    ASSERT_EQ(lstat(daemon.socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    EXPECT_EQ(daemon.command("interface list 0"),
              (Lines{"110 HDMI", "110 TV", "200 Interface list completed"}));
    EXPECT_EQ(daemon.command("interface getcur 0"), Lines{"200 TV"});

    ASSERT_EQ(daemon.sim({"plug", daemon.root(), "HDMI", "--pid", std::to_string(daemon.pid())}),
              0);
    ASSERT_TRUE(waitUntil([&] { return daemon.attr("tv0", "enable") == "0"; })) << daemon.log();
    EXPECT_EQ(daemon.command("interface getcur 0"), Lines{"200 HDMI"});
    EXPECT_TRUE(waitUntil([&] {
        return daemon.log().find("Send msg Iface added HDMI") != std::string::npos;
    })) << daemon.log();
}

}  // namespace
