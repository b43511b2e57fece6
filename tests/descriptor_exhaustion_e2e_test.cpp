// Descriptor exhaustion end to end: the daemon runs with a low open-file
// limit and more clients connect than it can hold. Those beyond the limit are
// closed at once, those connected are still served in full, a place freed is
// taken by the next client, and the daemon does not spin meanwhile.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/RunningDaemon.h"
#include "support/WaitUntil.h"

namespace {

using Lines = std::vector<std::string>;

constexpr rlim_t kOpenFileLimit = 64;

// User plus system CPU time of a process so far, in seconds.
double cpuSeconds(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // After the command come state (3) ... utime (14) and stime (15).
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

const Lines kHdmiModes = {"111 1920x1080p-60", "111 1280x720p-60", "111 720x576p-50",
                          "111 720x480p-60", "200 Mode list completed"};

class DescriptorExhaustionEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // The daemon inherits the limit from the process that starts it.
        struct rlimit old;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
        struct rlimit low = old;
        low.rlim_cur = kOpenFileLimit;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        const bool started = daemon.start();
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
        ASSERT_TRUE(started) << daemon.log();
    }

    // A new client and its first reply: empty when the daemon closed it unserved.
    Lines tryClient(TestClient *client) {
        *client = daemon.connect();
        if (!client->connected()) return {"(cannot connect)"};
        const Lines reply = client->command(++seq, "utils switch");
        // Closed before the command went out, the send failed: the end is still to be read.
        if (reply.empty()) client->waitForEnd();
        return reply;
    }

    RunningDaemon daemon{"stb"};
    int seq = 0;
};

TEST_F(DescriptorExhaustionEndToEnd, ClientsBeyondTheLimitAreClosedAndTheRestServed) {
    std::vector<TestClient> served;
    TestClient refused;
    for (rlim_t i = 0; i < kOpenFileLimit; ++i) {
        TestClient c;
        const Lines reply = tryClient(&c);
        if (reply.empty()) {
            refused = std::move(c);
            break;
        }
        ASSERT_EQ(reply, Lines{"200 " + std::to_string(seq) + " true"});
        served.push_back(std::move(c));
    }
    ASSERT_TRUE(refused.connected()) << "never out of descriptors";
    EXPECT_TRUE(refused.endOfStream()) << "the refused client was left hanging";
    ASSERT_GE(served.size(), 8u);

    // Saturated: every newcomer is closed at once, and the daemon stays idle.
    const double cpuBefore = cpuSeconds(daemon.pid());
    const long long end = monotonicMs() + 2000;
    std::vector<TestClient> newcomers;
    while (monotonicMs() < end) {
        newcomers.emplace_back();
        EXPECT_EQ(tryClient(&newcomers.back()), Lines{});
        EXPECT_TRUE(newcomers.back().endOfStream());
        usleep(10000);
    }
    const double cpuUsed = cpuSeconds(daemon.pid()) - cpuBefore;
    EXPECT_LT(cpuUsed, 0.5) << "CPU seconds over two seconds of saturation";

    // Everyone connected is still served in full, with what needs a file as well.
    for (TestClient &c : served) {
        const int s = ++seq;
        Lines want;
        for (const std::string &line : kHdmiModes)
            want.push_back(line.substr(0, 4) + std::to_string(s) + line.substr(3));
        EXPECT_EQ(c.command(s, "mode list 0 HDMI"), want);
    }
    // A save asked for meanwhile is made.
    const int s = ++seq;
    EXPECT_EQ(served.front().command(s, "utils save"),
              Lines{"200 " + std::to_string(s) + " set save ok"});
    EXPECT_EQ(readFile(daemon.root() + "/cache/display.cfg"),
              "display=0,iface=4,enable=1,mode=1920x1080p-60\n"
              "display=0,iface=1,enable=1,mode=720x576i-50\n");

    // A client leaves: the next one takes its place.
    served.pop_back();
    TestClient later;
    EXPECT_TRUE(waitUntil([&] { return !tryClient(&later).empty(); }));
    EXPECT_TRUE(daemon.running());
    // Refusals are reported, but not once per client.
    const size_t warnings = occurrences(daemon.log(), "Out of descriptors");
    EXPECT_GE(warnings, 1u);
    EXPECT_LE(warnings, 4u);
}

}  // namespace
