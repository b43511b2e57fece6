// HDMI hot-plug end to end: lumenard-sim plugs and unplugs a sink on the
// emulated set-top box and sends the uevents to the daemon of the build folder.

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "support/RunningDaemon.h"
#include "support/WaitUntil.h"

namespace {

using Lines = std::vector<std::string>;

class HotplugEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(daemon.start()) << daemon.log(); }
    std::string pid() { return std::to_string(daemon.pid()); }
    RunningDaemon daemon{"stb"};
};

TEST_F(HotplugEndToEnd, PlugTakesTheDisplayAndUnplugBringsTvBack) {
    // Start-up: TV is on; HDMI, not connected, has been switched on as well.
    ASSERT_EQ(daemon.attr("tv0", "enable"), "1");
    ASSERT_EQ(daemon.property("media.sink.audio"), "");

    ASSERT_EQ(daemon.sim({"plug", daemon.root(), "HDMI", "--pid", pid()}), 0);
    // The reaction switches TV off and HDMI on before it sleeps; a command sent
    // meanwhile is answered before the audio property is refreshed.
    ASSERT_TRUE(waitUntil([&] { return daemon.attr("tv0", "enable") == "0"; })) << daemon.log();
    EXPECT_EQ(daemon.command("interface getcur 0"), Lines{"200 HDMI"});
    EXPECT_EQ(daemon.property("media.sink.audio"), "");
    ASSERT_TRUE(waitUntil([&] { return daemon.property("media.sink.audio") == "PCM 2ch 48kHz\n"; }));
    EXPECT_EQ(daemon.attr("hdmi0", "enable"), "1");
    EXPECT_EQ(daemon.attr("hdmi0", "mode"), "1920x1080p-60\n");
    EXPECT_NE(daemon.log().find("Send msg Iface added HDMI"), std::string::npos);

    ASSERT_EQ(daemon.sim({"unplug", daemon.root(), "HDMI", "--pid", pid()}), 0);
    // After the debounce the connected TV comes back; HDMI is left on.
    ASSERT_TRUE(waitUntil([&] { return daemon.attr("tv0", "enable") == "1"; })) << daemon.log();
    EXPECT_EQ(daemon.attr("hdmi0", "enable"), "1");
    EXPECT_EQ(daemon.command("interface getcur 0"), Lines{"200 TV"});
    EXPECT_NE(daemon.log().find("Send msg Iface removed HDMI"), std::string::npos);
    EXPECT_TRUE(daemon.running());
}

TEST_F(HotplugEndToEnd, ChangeEventsReachEveryConnectedClient) {
    // An event with nobody connected is handled and reaches no one.
    ASSERT_EQ(daemon.sim({"change", daemon.root(), "--pid", pid()}), 0);
    ASSERT_TRUE(waitUntil([&] { return daemon.log().find("notifyInterfaceChanged") != std::string::npos; }));

    std::vector<TestClient> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(daemon.connect());
        ASSERT_TRUE(clients.back().connected());
        // A reply proves the daemon has taken the connection.
        ASSERT_FALSE(clients.back().command(100 + i, "utils switch").empty());
    }
    ASSERT_EQ(daemon.sim({"change", daemon.root(), "--pid", pid()}), 0);
    for (TestClient &c : clients) {
        auto msg = c.readMessage();
        ASSERT_TRUE(msg.has_value());
        EXPECT_EQ(msg->raw, "600 Iface changed triggered by TRIGGER");
        EXPECT_FALSE(c.readMessage(200).has_value()) << "one broadcast per event";
    }
    EXPECT_TRUE(daemon.running());
}

TEST_F(HotplugEndToEnd, BurstAroundAPlugSendsEveryBroadcastBeforeTheReactionPauses) {
    TestClient c = daemon.connect();
    ASSERT_TRUE(c.connected());
    ASSERT_FALSE(c.command(1, "utils switch").empty());
    // Stopped, the daemon finds the whole burst waiting and takes it at once.
    constexpr int kEach = 20;
    ASSERT_EQ(kill(daemon.pid(), SIGSTOP), 0);
    for (int i = 0; i < kEach; ++i)
        ASSERT_EQ(daemon.sim({"change", daemon.root(), "--pid", pid()}), 0);
    ASSERT_EQ(daemon.sim({"plug", daemon.root(), "HDMI", "--pid", pid()}), 0);
    for (int i = 0; i < kEach; ++i)
        ASSERT_EQ(daemon.sim({"change", daemon.root(), "--pid", pid()}), 0);
    ASSERT_EQ(kill(daemon.pid(), SIGCONT), 0);

    // TV goes off before the reaction's pause; by then the broadcasts of all
    // the events, those after the plug too, have reached the client.
    ASSERT_TRUE(waitUntil([&] { return daemon.attr("tv0", "enable") == "0"; }, 5000))
        << daemon.log();
    for (int i = 0; i < 2 * kEach; ++i) {
        auto m = c.readMessage(50);
        ASSERT_TRUE(m.has_value()) << "broadcast " << i << " was held over the pause";
        EXPECT_EQ(m->raw, "600 Iface changed triggered by TRIGGER");
    }
    EXPECT_FALSE(c.readMessage(100).has_value()) << "one broadcast per change event";
    // The log keeps the events' order, and the reaction comes after them all.
    ASSERT_TRUE(waitUntil([&] { return daemon.log().find("Send msg Iface added HDMI") != std::string::npos; }));
    const std::string log = daemon.log();
    const size_t plug = log.find("iface id HDMI screen is 0");
    const size_t reaction = log.find("[setHDMIEnable] display 0");
    const size_t added = log.find("Send msg Iface added HDMI");
    ASSERT_NE(plug, std::string::npos);
    ASSERT_NE(reaction, std::string::npos);
    auto count = [&](size_t from, size_t to) {
        int n = 0;
        for (size_t at = log.find("notifyInterfaceChanged", from); at < to;
             at = log.find("notifyInterfaceChanged", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(0, plug), kEach);
    EXPECT_EQ(count(plug, reaction), kEach);
    EXPECT_EQ(count(reaction, std::string::npos), 0);
    EXPECT_LT(reaction, added);
    EXPECT_TRUE(daemon.running());
}

// HDMI connected at start-up on the set-top box: the fallback switches it on,
// TV comes after it in the list, and "media.sink.audio" ends up describing the
// HDMI sink rather than TV's empty `audioinfo`.
TEST(StartupAudioEndToEnd, ConnectedHdmiSinkIsPublishedAtStartUp) {
    RunningDaemon daemon{"stb"};
    writeFile(daemon.root() + "/sys/class/display/hdmi0/connect", "1\n");
    ASSERT_TRUE(daemon.start()) << daemon.log();
    EXPECT_EQ(daemon.command("interface getcur 0"), Lines{"200 HDMI"});
    EXPECT_EQ(daemon.attr("hdmi0", "enable"), "1");
    EXPECT_EQ(daemon.attr("tv0", "enable"), "0");
    EXPECT_EQ(daemon.property("media.sink.audio"), "PCM 2ch 48kHz\n");
}

}  // namespace
