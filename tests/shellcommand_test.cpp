/*
 * Checks ShellCommand::run with the real shell and with a runner put in its place, comparing the
 * returned status, the file the command would leave and the recorded command events.
 */
#include "base/ShellCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestEnv.h"

namespace {

TEST(ShellCommandTest, RunsTheShellAndWaits) {
    TempDir dir;
    const std::string marker = dir / "ran";
    const std::string touch = "echo done > " + marker;
    const struct {
        std::string cmd;
        // A shell ended by a signal reports 128 plus the signal's number, so kill -9 gives 137.
        int status;
    } cases[] = {{"true", 0}, {"exit 3", 3}, {"kill -9 $$", 128 + 9}, {touch, 0}};
    IoRecorder rec;
    for (const auto &c : cases) EXPECT_EQ(ShellCommand::run(c.cmd.c_str()), c.status) << c.cmd;
    // The shell had ended before run returned.
    EXPECT_EQ(readFile(marker), "done\n");
    std::vector<IoEvent> want;
    for (const auto &c : cases) want.push_back({IoTrace::Command, c.cmd, ""});
    EXPECT_EQ(rec.events(), want);
}

TEST(ShellCommandTest, ReplacedRunnerForksNothing) {
    TempDir dir;
    const std::string marker = dir / "ran";
    const std::string touch = "echo done > " + marker;
    std::vector<std::string> seen;
    // The runner's result comes back from run unchanged, and the command is still traced.
    ShellCommand::setRunner([&seen](const char *cmd) {
        seen.push_back(cmd);
        return 42;
    });
    IoRecorder rec;
    EXPECT_EQ(ShellCommand::run(touch.c_str()), 42);
    // An empty function brings the real shell back; the setting is process-wide and would
    // otherwise reach later tests.
    ShellCommand::setRunner({});
    EXPECT_FALSE(fileExists(marker));
    EXPECT_EQ(seen, std::vector<std::string>{touch});
    EXPECT_EQ(rec.events(), (std::vector<IoEvent>{{IoTrace::Command, touch, ""}}));
    // Restored: the shell runs again.
    EXPECT_EQ(ShellCommand::run(touch.c_str()), 0);
    EXPECT_TRUE(fileExists(marker));
}

}  // namespace
