// Long answers end to end: the daemon of the build folder lists a `modes`
// attribute of megabytes to a client that reads slowly but steadily and to
// one that stops reading, while a third client and the uevents are served.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/RunningDaemon.h"
#include "support/TestEnv.h"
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainMemory = false;
#else
constexpr bool kPlainMemory = true;
#endif

// A field of the daemon's /proc status in KiB ("VmRSS", "VmHWM"), -1 if absent.
long statusKiB(pid_t pid, const std::string &field) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find(field + ":");
    if (at == std::string::npos) return -1;
    return strtol(status.c_str() + at + field.size() + 1, nullptr, 10);
}

TEST(SlowClientEndToEnd, TwoSteadyReadersAtPhonePaceGetTheWholeAnswerBesideAStalledOne) {
    RunningDaemon daemon("stb");
    // 10,000 modes: 640 KB, so that for long stretches more than the stall
    // bound waits in the daemon for each reader.
    constexpr int kCount = 10000;
    std::string modes;
    for (int i = 0; i < kCount; ++i) modes += modeText(i) + "\n";
    writeFile(daemon.root() + "/sys/class/display/hdmi0/modes", modes);
    ASSERT_TRUE(daemon.start()) << daemon.log();

    TestClient stalled = daemon.connect();
    TestClient fourK = daemon.connect();
    TestClient twoK = daemon.connect();
    ASSERT_TRUE(stalled.connected() && fourK.connected() && twoK.connected());
    ASSERT_TRUE(stalled.sendCommand(1, "mode list 0 HDMI"));
    // 4 KiB every 250 ms, and 2 KiB every 250 ms: 16 and 8 KB/s.
    fourK.setReadPace(4 * 1024, 250);
    twoK.setReadPace(2 * 1024, 250);
    ASSERT_TRUE(fourK.sendCommand(2, "mode list 0 HDMI"));
    ASSERT_TRUE(twoK.sendCommand(3, "mode list 0 HDMI"));
    std::vector<WireMessage> replyFour, replyTwo;
    std::thread readFour([&] { replyFour = fourK.readReply(240000); });
    std::thread readTwo([&] { replyTwo = twoK.readReply(240000); });

    // The stalled one is cut off (it is read only once the warning is there).
    ASSERT_TRUE(waitUntil(
        [&] {
            usleep(100 * 1000);
            return daemon.log().find("Disconnecting client") != std::string::npos;
        },
        60000))
        << "the stalled client was never cut off";
    size_t received = 0;
    ASSERT_TRUE(stalled.waitForEnd(&received));
    EXPECT_LT(received, modes.size());
    readFour.join();
    readTwo.join();
    for (const auto *reply : {&replyFour, &replyTwo}) {
        const int seq = reply == &replyFour ? 2 : 3;
        SCOPED_TRACE(seq);
        ASSERT_EQ(reply->size(), static_cast<size_t>(kCount) + 1) << "a steady reader was cut off";
        int whole = 0;
        for (int i = 0; i < kCount; ++i)
            whole += (*reply)[i].raw == "111 " + std::to_string(seq) + " " + modeText(i);
        EXPECT_EQ(whole, kCount);
        EXPECT_EQ(reply->back().raw, "200 " + std::to_string(seq) + " Mode list completed");
    }
    const std::string log = daemon.log();
    EXPECT_EQ(occurrences(log, "Disconnecting client"), 1u) << log;
    EXPECT_TRUE(daemon.running());
}

TEST(SlowClientEndToEnd, IdleClientsUnderABroadcastFloodHoldNoMoreThanTheBudget) {
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit raised = old;
    raised.rlim_cur = old.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    constexpr int kIdle = 300;
    ASSERT_GE(raised.rlim_cur, static_cast<rlim_t>(kIdle + 100)) << "not enough descriptors";

    RunningDaemon daemon("stb");
    ASSERT_TRUE(daemon.start()) << daemon.log();
    const long idleKiB = statusKiB(daemon.pid(), "VmRSS");
    ASSERT_GT(idleKiB, 0);

    std::vector<std::unique_ptr<TestClient>> idle;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<TestClient>(daemon.socketPath()));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    // A monitor that reads every broadcast, and a client that pipelines
    // trials and reverts while it reads its replies.
    TestClient monitor = daemon.connect();
    TestClient driver = daemon.connect();
    ASSERT_EQ(monitor.command(1, "mode get 0 TV").size(), 1u);
    constexpr int kPairs = 10000;
    std::atomic<int> broadcastsSeen{0};
    std::thread watch([&] {
        while (broadcastsSeen < 2 * kPairs) {
            auto m = monitor.readMessage(30000);
            if (!m.has_value()) return;
            broadcastsSeen += m->broadcast;
        }
    });
    std::thread send([&] {
        std::string batch;
        for (int i = 0; i < kPairs; ++i) {
            batch += std::to_string(10 + 2 * i) + " mode try 0 HDMI 720x576p-50 600";
            batch += '\0';
            batch += std::to_string(11 + 2 * i) + " mode revert 0";
            batch += '\0';
            if (i % 100 == 99) {
                if (!driver.send(batch)) return;
                batch.clear();
            }
        }
    });
    auto last = driver.readUntilSeq(11 + 2 * (kPairs - 1), 120000);
    send.join();
    watch.join();
    ASSERT_FALSE(last.empty()) << "the pipelining client lost its replies";
    EXPECT_EQ(last.back(), "200 " + std::to_string(11 + 2 * (kPairs - 1)) + " Mode trial reverted");
    EXPECT_EQ(broadcastsSeen.load(), 2 * kPairs) << "the monitor missed broadcasts";

    // The queues' budget held: the daemon's peak memory stayed near it, far
    // from what 300 clients of some 800 KB each would have taken. (A
    // sanitizer's shadow memory grows with every byte, so only a plain build
    // is held to the figure.)
    const long peakKiB = statusKiB(daemon.pid(), "VmHWM");
    if (kPlainMemory) {
        EXPECT_LE(peakKiB - idleKiB, 80L * 1024) << "peak " << peakKiB << " KiB, idle " << idleKiB;
    }
    const std::string log = daemon.log();
    EXPECT_NE(log.find("while all clients' queues hold"), std::string::npos);
    EXPECT_TRUE(daemon.running());
}

}  // namespace
