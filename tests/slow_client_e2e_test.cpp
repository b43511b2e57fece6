// Long answers end to end: the daemon of the build folder lists a `modes`
// attribute of megabytes to a client that reads slowly but steadily and to
// one that stops reading, while a third client and the uevents are served.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/RunningDaemon.h"
#include "support/WaitUntil.h"

namespace {

using Lines = std::vector<std::string>;

constexpr int kModes = 40000;

std::string modeText(int i) {
    char text[24];
    snprintf(text, sizeof(text), "mode-%05d-", i);
    return text + std::string(53, 'x');
}

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(SlowClientEndToEnd, SteadyReaderGetsMegabytesOfModesAndOneThatStopsIsCutOff) {
    RunningDaemon daemon("stb");
    // A host file in place of the driver's attribute: 2.6 MB of modes.
    std::string modes;
    for (int i = 0; i < kModes; ++i) modes += modeText(i) + "\n";
    writeFile(daemon.root() + "/sys/class/display/hdmi0/modes", modes);
    ASSERT_TRUE(daemon.start()) << daemon.log();

    TestClient stopping = daemon.connect();
    TestClient steady = daemon.connect();
    TestClient other = daemon.connect();
    ASSERT_TRUE(stopping.connected() && steady.connected() && other.connected());

    // One takes the first line of its answer and reads no more.
    ASSERT_TRUE(stopping.sendCommand(1, "mode list 0 HDMI"));
    auto first = stopping.readMessage();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->raw, "111 1 " + modeText(0));

    // The other reads 16 KB every 15 ms: about 3 MB in some 3 seconds.
    steady.setReadPace(16 * 1024, 15);
    ASSERT_TRUE(steady.sendCommand(2, "mode list 0 HDMI"));
    std::vector<WireMessage> reply;
    std::thread reader([&] { reply = steady.readReply(60000); });

    // Meanwhile a third client is answered and a uevent is handled.
    EXPECT_EQ(other.command(3, "interface getcur 0"), Lines{"200 3 TV"});
    ASSERT_EQ(daemon.sim({"change", daemon.root(), "--pid", std::to_string(daemon.pid())}), 0);
    auto event = other.readMessage();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->raw, "600 Iface changed triggered by TRIGGER");
    EXPECT_EQ(other.command(4, "mode get 0 TV"), Lines{"200 4 720x576i-50"});

    // The client that stopped is cut off with the warning, and only it.
    ASSERT_TRUE(waitUntil(
        [&] {
            usleep(100 * 1000);
            return daemon.log().find("Disconnecting client") != std::string::npos;
        },
        20000));
    size_t received = 0;
    ASSERT_TRUE(stopping.waitForEnd(&received));
    EXPECT_LT(received, modes.size()) << "it got its whole answer";
    EXPECT_EQ(other.command(5, "interface getcur 0"), Lines{"200 5 TV"});

    reader.join();
    ASSERT_EQ(reply.size(), static_cast<size_t>(kModes) + 1) << "the steady reader was cut off";
    int whole = 0;
    for (int i = 0; i < kModes; ++i) whole += reply[i].raw == "111 2 " + modeText(i);
    EXPECT_EQ(whole, kModes);
    EXPECT_EQ(reply.back().raw, "200 2 Mode list completed");
    // The uevent's broadcast reached it too, after the answer queued before it.
    auto broadcast = steady.readMessage();
    ASSERT_TRUE(broadcast.has_value());
    EXPECT_EQ(broadcast->raw, "600 Iface changed triggered by TRIGGER");

    const std::string log = daemon.log();
    EXPECT_EQ(occurrences(log, "Disconnecting client"), 1u);
    EXPECT_NE(log.find("it has taken nothing for 2000 ms"), std::string::npos);
    EXPECT_TRUE(daemon.running());
}

}  // namespace
