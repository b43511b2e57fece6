// The daemon of the build folder logging to standard error on a pipe: a
// pipe nobody reads, then a pipe whose reader has gone. Neither may stop the
// commands or the hot-plug handling.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "support/RunningDaemon.h"
#include "support/WaitUntil.h"

namespace {

using Lines = std::vector<std::string>;

int pendingBytes(int fd) {
    int n = -1;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Everything the pipe holds now and what comes within waitMs of it.
std::string drain(int fd, int waitMs) {
    std::string out;
    struct pollfd pfd = {fd, POLLIN, 0};
    while (poll(&pfd, 1, waitMs) > 0 && (pfd.revents & POLLIN) != 0) {
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

class LogPipeEndToEnd : public ::testing::Test {
  protected:
    // One plug and unplug of HDMI, each seen through a command.
    void hotplugRound(int round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string pid = std::to_string(daemon.pid());
        ASSERT_EQ(daemon.sim({"plug", daemon.root(), "HDMI", "--pid", pid}), 0);
        ASSERT_TRUE(waitUntil([&] { return daemon.attr("tv0", "enable") == "0"; }));
        EXPECT_EQ(daemon.command("interface getcur 0"), Lines{"200 HDMI"});
        ASSERT_EQ(daemon.sim({"unplug", daemon.root(), "HDMI", "--pid", pid}), 0);
        ASSERT_TRUE(waitUntil([&] { return daemon.attr("tv0", "enable") == "1"; }));
        EXPECT_EQ(daemon.command("interface getcur 0"), Lines{"200 TV"});
    }

    RunningDaemon daemon{"stb"};
};

TEST_F(LogPipeEndToEnd, PipeNobodyReadsThenPipeWithoutReaderNeverStopTheDaemon) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    UniqueFd rd(p[0]), wr(p[1]);
    // One page: the start-up alone nearly fills it.
    const int capacity = fcntl(wr.get(), F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    ASSERT_TRUE(daemon.start({"LUMENARD_LOG"}, wr.get()));
    wr.reset();

    // Every mode listed is logged: the pipe is full long before the last reply.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(daemon.command("mode list 0 HDMI").size(), 5u) << i;
    // Full: a line is written whole or not at all, so a line's length may be left.
    ASSERT_GT(pendingBytes(rd.get()), capacity - 256) << "the pipe should be full by now";
    for (int round = 0; round < 3; ++round) hotplugRound(round);

    // Read again: what comes next is whole lines, starting with the count of
    // the lines that were dropped.
    std::string before = drain(rd.get(), 0);
    ASSERT_EQ(daemon.command("mode get 0 HDMI"), Lines{"200 1920x1080p-60"});
    const std::string after = drain(rd.get(), 1000);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), '\n');
    const std::regex notice(
        R"(^\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d [ \d]{4}\d [ \d]{4}\d W LumenarD: [1-9]\d* log lines dropped: the log output was full or gone\n)");
    // The full pipe may have ended in a line cut short; its end comes first.
    const size_t lineStart = before.empty() || before.back() == '\n' ? 0 : after.find('\n') + 1;
    EXPECT_TRUE(std::regex_search(after.substr(lineStart), notice)) << after.substr(0, 400);

    // The reader goes: every log line now fails, and the daemon runs on.
    rd.reset();
    for (int round = 3; round < 5; ++round) hotplugRound(round);
    EXPECT_EQ(daemon.command("mode list 0 HDMI").size(), 5u);
    EXPECT_TRUE(daemon.running());
}

}  // namespace
