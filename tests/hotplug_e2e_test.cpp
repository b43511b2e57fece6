// HDMI hot-plug end to end: lumenard-sim plugs and unplugs a sink on the
// emulated set-top box and sends the uevents to the daemon of the build folder.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "sim/EmulatedDevice.h"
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
    ASSERT_TRUE(
        waitUntil([&] { return daemon.property("media.sink.audio") == "PCM 2ch 48kHz\n"; }));
    EXPECT_EQ(daemon.attr("hdmi0", "enable"), "1");
    EXPECT_EQ(daemon.attr("hdmi0", "mode"), "1920x1080p-60\n");
    // The handler logs the event once its reaction has ended.
    EXPECT_TRUE(waitUntil([&] {
        return daemon.log().find("Send msg Iface added HDMI") != std::string::npos;
    })) << daemon.log();

    ASSERT_EQ(daemon.sim({"unplug", daemon.root(), "HDMI", "--pid", pid()}), 0);
    // After the debounce the connected TV comes back; HDMI is left on.
    ASSERT_TRUE(waitUntil([&] { return daemon.attr("tv0", "enable") == "1"; })) << daemon.log();
    EXPECT_EQ(daemon.attr("hdmi0", "enable"), "1");
    EXPECT_EQ(daemon.command("interface getcur 0"), Lines{"200 TV"});
    EXPECT_TRUE(waitUntil([&] {
        return daemon.log().find("Send msg Iface removed HDMI") != std::string::npos;
    })) << daemon.log();
    EXPECT_TRUE(daemon.running());
}

TEST_F(HotplugEndToEnd, ChangeEventsReachEveryConnectedClient) {
    // An event with nobody connected is handled and reaches no one.
    ASSERT_EQ(daemon.sim({"change", daemon.root(), "--pid", pid()}), 0);
    ASSERT_TRUE(waitUntil(
        [&] { return daemon.log().find("notifyInterfaceChanged") != std::string::npos; }));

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
    ASSERT_TRUE(daemon.suspend());
    for (int i = 0; i < kEach; ++i)
        ASSERT_EQ(daemon.sim({"change", daemon.root(), "--pid", pid()}), 0);
    ASSERT_EQ(daemon.sim({"plug", daemon.root(), "HDMI", "--pid", pid()}), 0);
    for (int i = 0; i < kEach; ++i)
        ASSERT_EQ(daemon.sim({"change", daemon.root(), "--pid", pid()}), 0);
    ASSERT_TRUE(daemon.resume());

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
    ASSERT_TRUE(waitUntil(
        [&] { return daemon.log().find("Send msg Iface added HDMI") != std::string::npos; }));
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

// Runs of plug and unplug events sent while the daemon is stopped, so that it
// finds each run waiting: a run is answered by its last event per display,
// once, as if that event alone had come; change events among them are
// broadcast one by one; dump counts the events folded.
TEST(HotplugBurstEndToEnd, AWaitingRunIsAnsweredByItsLastEventPerDisplay) {
    struct Case {
        const char *label;
        bool twoDisplays;  // the dual profile with an HDMI interface on display 1 too
        bool plugFirst;    // one plug, reacted to, before the run: HDMI is then the last one on
        const char *run;   // "+0" plug, "-1" unplug of display 1's HDMI, "c" a change event
        Lines reactions;   // the reactions' first log lines, in order
        std::vector<std::pair<std::string, std::string>> finals;  // entry, enable afterwards
    } cases[] = {
        {"plug unplug plug: HDMI takes over",
         false,
         false,
         "+0 -0 +0",
         {"[setHDMIEnable] display 0"},
         {{"hdmi0", "1"}, {"tv0", "0"}}},
        {"unplug plug unplug with TV on: nothing changes",
         false,
         false,
         "-0 +0 -0",
         {"[setHDMIDisable] display 0"},
         {{"hdmi0", "1"}, {"tv0", "1"}}},
        {"twelve alternating ending plugged",
         false,
         false,
         "-0 +0 -0 +0 -0 +0 -0 +0 -0 +0 -0 +0",
         {"[setHDMIEnable] display 0"},
         {{"hdmi0", "1"}, {"tv0", "0"}}},
        {"twelve alternating ending unplugged, after HDMI took over: TV comes back",
         false,
         true,
         "+0 -0 +0 -0 +0 -0 +0 -0 +0 -0 +0 -0",
         {"[setHDMIDisable] display 0"},
         {{"hdmi0", "1"}, {"tv0", "1"}}},
        {"a change in the middle",
         false,
         false,
         "+0 -0 c +0",
         {"[setHDMIEnable] display 0"},
         {{"hdmi0", "1"}, {"tv0", "0"}}},
        {"both displays interleaved, in the order of their last events",
         true,
         false,
         "+1 -0 +0 -1 c +1 -0",
         {"[setHDMIEnable] display 1", "[setHDMIDisable] display 0"},
         {{"lcd0", "1"}, {"hdmi1", "1"}, {"vga1", "0"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        RunningDaemon daemon{c.twoDisplays ? "dual" : "stb"};
        if (c.twoDisplays) {
            EmulatedDevice::Interface hdmi1;
            hdmi1.entry = "hdmi1";
            hdmi1.type = "HDMI";
            hdmi1.property = 1;
            hdmi1.name = "hdmi1";
            hdmi1.mode = "1280x720p-60";
            hdmi1.modes = {"1280x720p-60"};
            hdmi1.audioinfo = "PCM 2ch 48kHz";
            std::string err;
            ASSERT_TRUE(EmulatedDevice::writeInterface(daemon.root(), hdmi1, &err)) << err;
        }
        ASSERT_TRUE(daemon.start()) << daemon.log();
        const std::string pid = std::to_string(daemon.pid());
        auto count = [&](const std::string &what) {
            const std::string log = daemon.log();
            int n = 0;
            for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
                ++n;
            return n;
        };
        if (c.plugFirst) {
            ASSERT_EQ(daemon.sim({"plug", daemon.root(), "HDMI", "--pid", pid}), 0);
            ASSERT_TRUE(waitUntil([&] { return count("Send msg Iface added") == 1; }))
                << daemon.log();
        }
        const int before = count("[setHDMI");
        TestClient client = daemon.connect();
        ASSERT_TRUE(client.connected());
        ASSERT_FALSE(client.command(1, "utils switch").empty());

        ASSERT_TRUE(daemon.suspend());
        int hotplug = 0, changes = 0;
        for (const char *at = c.run; *at != '\0'; ++at) {
            if (*at == ' ') continue;
            if (*at == 'c') {
                EXPECT_EQ(daemon.sim({"change", daemon.root(), "--pid", pid}), 0);
                ++changes;
                continue;
            }
            const char *verb = *at == '+' ? "plug" : "unplug";
            const std::string display(1, *++at);
            EXPECT_EQ(daemon.sim({verb, daemon.root(), "HDMI", "--display", display, "--pid", pid}),
                      0);
            ++hotplug;
        }
        ASSERT_TRUE(daemon.resume());

        // Every plug and unplug is reacted to or superseded.
        ASSERT_TRUE(waitUntil([&] {
            return count("Send msg Iface ") + count("Superseded ") ==
                   hotplug + (c.plugFirst ? 1 : 0);
        })) << daemon.log();
        const std::string log = daemon.log();
        Lines reactions;
        for (size_t at = log.find("[setHDMI"); at != std::string::npos;
             at = log.find("[setHDMI", at + 1))
            reactions.push_back(log.substr(at, log.find('\n', at) - at));
        reactions.erase(reactions.begin(), reactions.begin() + before);
        EXPECT_EQ(reactions, c.reactions);
        for (const auto &[entry, enable] : c.finals)
            EXPECT_EQ(daemon.attr(entry, "enable"), enable) << entry;
        for (int i = 0; i < changes; ++i) {
            auto m = client.readMessage(2000);
            ASSERT_TRUE(m.has_value()) << "broadcast " << i;
            EXPECT_EQ(m->raw, "600 Iface changed triggered by TRIGGER");
        }
        EXPECT_FALSE(client.readMessage(50).has_value());
        // dump counts the folded events.
        const std::regex counts(
            "112 uevents accepted ([0-9]+) dropped ([0-9]+) superseded ([0-9]+) other ([0-9]+)");
        bool found = false;
        for (const std::string &l : daemon.command("dump")) {
            std::smatch m;
            if (!std::regex_match(l, m, counts)) continue;
            found = true;
            EXPECT_EQ(std::stoi(m[3].str()), hotplug - static_cast<int>(c.reactions.size())) << l;
            EXPECT_GE(std::stoi(m[1].str()), hotplug + changes + (c.plugFirst ? 1 : 0)) << l;
        }
        EXPECT_TRUE(found);
        EXPECT_TRUE(daemon.running());
    }
}

// HDMI connected at start-up on the set-top box: the fallback switches it on,
// TV comes after it in the list, and "media.sink.audio" ends up describing the
// HDMI sink rather than TV's empty `audioinfo`.
TEST(StartupAudioEndToEnd, ConnectedHdmiSinkIsPublishedAtStartUp) {
    RunningDaemon daemon{"stb"};
    // A sink plugged before the daemon starts: the driver shows it at once.
    std::string err;
    ASSERT_TRUE(
        EmulatedDevice::apply(EmulatedDevice::plugWrites(daemon.root() + "/sys/class/display/hdmi0",
                                                         EmulatedDevice::defaultSink("HDMI")),
                              &err))
        << err;
    ASSERT_TRUE(daemon.start()) << daemon.log();
    EXPECT_EQ(daemon.command("interface getcur 0"), Lines{"200 HDMI"});
    EXPECT_EQ(daemon.attr("hdmi0", "enable"), "1");
    EXPECT_EQ(daemon.attr("tv0", "enable"), "0");
    EXPECT_EQ(daemon.property("media.sink.audio"), "PCM 2ch 48kHz\n");
}

}  // namespace
