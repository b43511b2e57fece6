/*
 * These tests log through the Android calls and then read back what reached the sink: a file, a
 * pipe, a socket or a FIFO. The sink is chosen by LUMENARD_LOG or, with that unset, is standard
 * error, and Log::reopen makes the logger look at it afresh after a swap. The first group uses a
 * file in a temporary folder to check the line form, splitting, threads and holds. The second lets
 * a sink fill up and compares the lines kept with the count of those dropped.
 */
#include "platform/Log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "base/UniqueFd.h"
#include "platform/host/Log.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"

namespace {

// A newline at the end adds no empty line, and a last line without one is still returned. The
// result therefore cannot tell whether the text ended in a newline; tests that care look at the
// text itself.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

// The order of the members matters: logPath is built from dir and env from logPath, and they are
// destroyed in reverse, so the variable goes before the folder it points into.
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
    std::regex form(
        R"(^\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d [ \d]{4}\d [ \d]{4}\d I LumenarD: Lumenar damen 2\.1 starting$)");
    EXPECT_TRUE(std::regex_match(got[0], form)) << got[0];
    // The columns are parted by spaces, so a pid padded on the left still has a space on both
    // sides.
    EXPECT_NE(got[0].find(" " + std::to_string(getpid()) + " "), std::string::npos);
}

// Only one newline at the end is dropped: "a\n\nb\n" keeps its empty middle line and gives three
// lines. An empty message still gives one line, with nothing after the tag.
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
        // Each case needs a file of its own. After the reopen the next print opens the path again,
        // so it makes a new file instead of writing on to the unlinked one.
        Log::reopen();
        unlink(logPath.c_str());
        __android_log_print(ANDROID_LOG_DEBUG, "T", "%s", c.msg);
        auto got = lines(readFile(logPath));
        ASSERT_EQ(got.size(), c.want.size()) << c.msg;
        for (size_t i = 0; i < got.size(); ++i) {
            const std::string suffix = " D T: " + c.want[i];
            // Were a line shorter than the suffix, the subtraction would wrap and substr would
            // throw, which fails the test too.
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
    // A line in the file does not say which buffer it was meant for, so the buffer id is checked
    // through the capture.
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
        for (int i = 0; i < 500; ++i)
            __android_log_print(ANDROID_LOG_INFO, "T", "%s\n%s", text.c_str(), text.c_str());
    };
    std::thread t1(writer, a), t2(writer, b);
    t1.join();
    t2.join();
    auto got = lines(readFile(logPath));
    // Two threads, 500 calls each and two lines a call make 2000.
    ASSERT_EQ(got.size(), 2000u);
    // Calls start at even indexes as long as their pairs stay together. A line of the other thread
    // in between would make got[i + 1] differ from first.
    for (size_t i = 0; i < got.size(); i += 2) {
        // Both lines of one call stand together and are whole.
        const std::string first = got[i].substr(got[i].size() - 300);
        EXPECT_TRUE(first == a || first == b);
        EXPECT_EQ(got[i + 1].substr(got[i + 1].size() - 300), first);
    }
}

// The text of each line after its "TAG: ".
std::vector<std::string> messages(const std::string &text) {
    std::vector<std::string> out;
    for (const std::string &line : lines(text)) {
        // The colons in the time are followed by digits, so the first ": " is the one after the
        // tag.
        const size_t at = line.find(": ");
        out.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return out;
}

TEST_F(LogTest, HeldLinesWaitForTheOuterReleaseAndKeepTheirOrder) {
    using Texts = std::vector<std::string>;
    Log::hold();
    __android_log_print(ANDROID_LOG_DEBUG, "T", "held 1");
    Log::hold();  // holds nest
    __android_log_print(ANDROID_LOG_DEBUG, "T", "held 2");
    Log::release();
    EXPECT_EQ(messages(readFile(logPath)), Texts{});
    // Another thread's line is not held.
    std::thread([] { __android_log_print(ANDROID_LOG_INFO, "T", "other thread"); }).join();
    // The hold belongs to the calling thread: this line goes out at once and so stands before two
    // lines that were logged earlier.
    EXPECT_EQ(messages(readFile(logPath)), Texts{"other thread"});
    Log::release();
    EXPECT_EQ(messages(readFile(logPath)), (Texts{"other thread", "held 1", "held 2"}));
    // Released: lines are written at once again, and a stray release is harmless.
    Log::release();
    __android_log_print(ANDROID_LOG_DEBUG, "T", "after");
    EXPECT_EQ(messages(readFile(logPath)).back(), "after");

    // More than the hold keeps: the oldest lines go out before the release,
    // every line once and in order.
    unlink(logPath.c_str());
    Log::reopen();
    const std::string filler(200, 'x');
    Log::hold();
    for (int i = 0; i < 200; ++i)
        __android_log_print(ANDROID_LOG_DEBUG, "T", "%03d %s", i, filler.c_str());
    // Some lines must have gone out early and some must still be held. The exact limit is left
    // open, so the test does not depend on the size of the hold.
    const size_t before = lines(readFile(logPath)).size();
    EXPECT_GT(before, 0u);
    EXPECT_LT(before, 200u);
    Log::release();
    const Texts got = messages(readFile(logPath));
    ASSERT_EQ(got.size(), 200u);
    // With exactly 200 lines, finding each number at its own index rules out loss, repeats and a
    // changed order.
    for (int i = 0; i < 200; ++i) {
        char want[8];
        snprintf(want, sizeof(want), "%03d ", i);
        EXPECT_EQ(got[static_cast<size_t>(i)].substr(0, 4), want);
    }
}

// Puts fd in the place of standard error while it lives.
class StderrSwap {
  public:
    // dup2 gives standard error its own duplicate, so the caller still owns fd and may close it.
    // The logger is reopened after each swap so that it does not go on with what it knew of the
    // old descriptor.
    explicit StderrSwap(int fd) : mSaved(dup(STDERR_FILENO)) {
        dup2(fd, STDERR_FILENO);
        Log::reopen();
    }
    ~StderrSwap() {
        dup2(mSaved.get(), STDERR_FILENO);
        Log::reopen();
    }

  private:
    UniqueFd mSaved;
};

// Everything the descriptor holds now, without waiting.
std::string drain(int fd) {
    // The descriptor must be non-blocking: the loop ends when read fails on an empty sink or
    // returns 0 at the end of the stream.
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// A sink whose reader reads nothing until the writers are done.
struct SinkCase {
    const char *name;
    // Makes the sink: sets *readFd (non-blocking) and returns the descriptor to
    // put on standard error, or -1 when the sink is the FIFO at fifoPath.
    std::function<int(const std::string &fifoPath, UniqueFd *readFd, UniqueFd *writeFd)> make;
};

TEST(LogSinkTest, SinkThatIsNotReadDropsCountsAndResumesWithWholeLines) {
    const SinkCase sinks[] = {
        {"pipe on standard error",
         [](const std::string &, UniqueFd *rd, UniqueFd *wr) {
             // -2 reports that the sink could not be made, since -1 already stands for the FIFO.
             int p[2];
             if (pipe2(p, O_CLOEXEC) != 0) return -2;
             rd->reset(p[0]);
             wr->reset(p[1]);
             return p[1];
         }},
        {"socket on standard error",
         [](const std::string &, UniqueFd *rd, UniqueFd *wr) {
             int sv[2];
             if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -2;
             rd->reset(sv[0]);
             wr->reset(sv[1]);
             return sv[1];
         }},
        {"FIFO named by LUMENARD_LOG",
         [](const std::string &fifo, UniqueFd *rd, UniqueFd *) {
             if (mkfifo(fifo.c_str(), 0600) != 0) return -2;
             // The read end is opened first. Without a writer this non-blocking open succeeds at
             // once, whereas a non-blocking open for writing fails while there is no reader.
             rd->reset(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
             return rd->ok() ? -1 : -2;
         }},
    };
    // Short lines, and lines over PIPE_BUF that a full pipe takes only in part.
    const size_t lengths[] = {200, 4080};
    // Enough to overfill the sinks with short lines too: a line of length 200 takes at least 243
    // bytes with its prefix, so 1000 of them come to over 240,000.
    constexpr int kMessages = 1000;
    for (const auto &sink : sinks) {
        for (const size_t length : lengths) {
            SCOPED_TRACE(std::string(sink.name) + ", lines of " + std::to_string(length));
            TempDir dir;
            UniqueFd rd, wr;
            const int errFd = sink.make(dir / "fifo", &rd, &wr);
            ASSERT_NE(errFd, -2) << strerror(errno);
            fcntl(rd.get(), F_SETFL, fcntl(rd.get(), F_GETFL) | O_NONBLOCK);
            ScopedEnv env("LUMENARD_LOG", errFd == -1 ? (dir / "fifo").c_str() : nullptr);
            std::unique_ptr<StderrSwap> swap;
            if (errFd >= 0) swap = std::make_unique<StderrSwap>(errFd);
            // Standard error has its own duplicate by now, so the sink stays open for writing.
            wr.reset();

            const std::string padding(length, 'p');
            std::atomic<bool> done{false};
            std::thread writer([&] {
                for (int i = 0; i < kMessages; ++i)
                    __android_log_print(ANDROID_LOG_INFO, "T", "msg %d %s", i, padding.c_str());
                done = true;
            });
            const bool finished = waitUntil([&] { return done.load(); });
            // A writer stuck on the full sink is freed before the test fails.
            while (!done) drain(rd.get());
            // The join has to come before the ASSERT, which returns on failure: destroying a
            // thread that is still joinable ends the whole process.
            writer.join();
            ASSERT_TRUE(finished) << "a log call waited for the reader";

            // A line dropped on the full sink leaves the caller's errno alone.
            errno = ENOTTY;
            // This is message 1001, logged while the sink is still full.
            __android_log_print(ANDROID_LOG_INFO, "T", "msg %d %s", kMessages, padding.c_str());
            EXPECT_EQ(errno, ENOTTY);

            std::string text = drain(rd.get());
            // The drain above made room, so this call can finish a line that was cut short, then
            // write the notice and its own line.
            __android_log_print(ANDROID_LOG_INFO, "T", "after");
            text += drain(rd.get());

            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.back(), '\n') << "the output ends inside a line";
            const std::regex head(
                R"(^\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d [ \d]{4}\d [ \d]{4}\d [IW] )");
            const std::regex notice(
                R"(.* W LumenarD: (\d+) log lines? dropped: the log output was full or gone$)");
            auto got = lines(text);
            // msg 0 .. msg k-1 whole and in order, the notice of the rest, then "after".
            ASSERT_GE(got.size(), 3u);
            int kept = 0;
            // The last two lines are left out, being the notice and "after". Comparing the whole
            // rest of each line, padding included, catches a line that was cut or joined to
            // another.
            for (; kept < static_cast<int>(got.size()) - 2; ++kept) {
                ASSERT_TRUE(std::regex_search(got[kept], head)) << got[kept].substr(0, 80);
                ASSERT_EQ(got[kept].substr(got[kept].find(" I T: ")),
                          " I T: msg " + std::to_string(kept) + " " + padding);
            }
            std::smatch m;
            ASSERT_TRUE(std::regex_match(got[kept], m, notice)) << got[kept];
            EXPECT_GT(kept, 0);
            // Every message is either kept or counted: with 300 lines kept, the notice must say
            // 701.
            EXPECT_EQ(std::stoi(m[1]) + kept, kMessages + 1);
            EXPECT_TRUE(std::regex_search(got.back(), head));
            EXPECT_EQ(got.back().substr(got.back().size() - 9), " T: after");
        }
    }
}

// A regular file does not fill up as a pipe does, so no line may be dropped. Exactly 3000 lines
// also means that no notice was written.
TEST(LogSinkTest, FileOnStandardErrorKeepsEveryLine) {
    TempDir dir;
    UniqueFd file(open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.ok());
    ScopedEnv env("LUMENARD_LOG", nullptr);
    {
        StderrSwap swap(file.get());
        for (int i = 0; i < 3000; ++i) __android_log_print(ANDROID_LOG_INFO, "T", "line %d", i);
    }
    auto got = lines(readFile(dir / "err"));
    ASSERT_EQ(got.size(), 3000u);
    EXPECT_EQ(got.back().substr(got.back().size() - 13), " T: line 2999");
}

}  // namespace
