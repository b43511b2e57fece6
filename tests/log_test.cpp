#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>

#include "platform/Log.h"
#include "platform/host/Log.h"
#include "support/TestEnv.h"

namespace {

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

class LogTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string logPath = dir / "log";
    ScopedEnv env{"LUMENARD_LOG", logPath.c_str()};
};

TEST_F(LogTest, LineHasThreadtimeForm) {
    __android_log_print(ANDROID_LOG_INFO, "LumenarD", "Lumenar damen %s starting", "2.1");
    auto got = lines(readFile(logPath));
    ASSERT_EQ(got.size(), 1u);
    // MM-DD HH:MM:SS.mmm PID TID P TAG: MSG, pid and tid right-aligned in 5 columns.
    std::regex form(R"(^\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d [ \d]{4}\d [ \d]{4}\d I LumenarD: Lumenar damen 2\.1 starting$)");
    EXPECT_TRUE(std::regex_match(got[0], form)) << got[0];
    EXPECT_NE(got[0].find(" " + std::to_string(getpid()) + " "), std::string::npos);
}

TEST_F(LogTest, MessagesSplitIntoLinesAndTrailingNewlineDropped) {
    struct Case {
        const char *msg;
        std::vector<std::string> want;
    } cases[] = {
        {"one\n", {"one"}},
        {"", {""}},
        {"a\nb", {"a", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
    };
    for (const auto &c : cases) {
        Log::reopen();
        unlink(logPath.c_str());
        __android_log_print(ANDROID_LOG_DEBUG, "T", "%s", c.msg);
        auto got = lines(readFile(logPath));
        ASSERT_EQ(got.size(), c.want.size()) << c.msg;
        for (size_t i = 0; i < got.size(); ++i) {
            const std::string suffix = " D T: " + c.want[i];
            EXPECT_EQ(got[i].substr(got[i].size() - suffix.size()), suffix) << c.msg;
        }
    }
}

TEST_F(LogTest, PriorityLettersAndSystemBuffer) {
    EXPECT_EQ(Log::priorityLetter(2), 'V');
    EXPECT_EQ(Log::priorityLetter(3), 'D');
    EXPECT_EQ(Log::priorityLetter(4), 'I');
    EXPECT_EQ(Log::priorityLetter(5), 'W');
    EXPECT_EQ(Log::priorityLetter(6), 'E');
    EXPECT_EQ(Log::priorityLetter(7), 'F');
    LogCapture capture;
    __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_ERROR, "LumenarD", "Unable to set %s", "x");
    auto got = lines(readFile(logPath));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find(" E LumenarD: Unable to set x"), std::string::npos);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].bufId, LOG_ID_SYSTEM);
}

TEST_F(LogTest, LinesOfTwoThreadsNeverInterleave) {
    const std::string a(300, 'a'), b(300, 'b');
    auto writer = [](const std::string &text) {
        for (int i = 0; i < 500; ++i) __android_log_print(ANDROID_LOG_INFO, "T", "%s\n%s", text.c_str(), text.c_str());
    };
    std::thread t1(writer, a), t2(writer, b);
    t1.join();
    t2.join();
    auto got = lines(readFile(logPath));
    ASSERT_EQ(got.size(), 2000u);
    for (size_t i = 0; i < got.size(); i += 2) {
        // Both lines of one call stand together and are whole.
        const std::string first = got[i].substr(got[i].size() - 300);
        EXPECT_TRUE(first == a || first == b);
        EXPECT_EQ(got[i + 1].substr(got[i + 1].size() - 300), first);
    }
}

}  // namespace
