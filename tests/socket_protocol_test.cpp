// The command socket's wire protocol against a real socket: framing,
// splitting, sequence numbers, refusals and which refusal wins.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include "support/TestClient.h"
#include "support/TestServer.h"

namespace {

using Lines = std::vector<std::string>;

std::string nul(const std::string &line) {
    return line + std::string(1, '\0');
}

std::string words(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i) out += " w" + std::to_string(i);
    return out;
}

class SocketProtocolTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.ok()); }

    // Sends bytes on a fresh connection, then a marker command; returns every
    // reply before the marker's, which proves nothing else was answered.
    Lines exchange(const std::string &bytes) {
        TestClient c(server.path());
        EXPECT_TRUE(c.connected());
        EXPECT_TRUE(c.send(bytes + nul("999 echo end")));
        Lines got = c.readUntilSeq(999);
        EXPECT_FALSE(got.empty()) << "no answer to the marker";
        if (!got.empty()) {
            EXPECT_EQ(got.back(), "200 999 argc=2 [echo] [end]");
            got.pop_back();
        }
        return got;
    }

    TestServer server;
};

TEST_F(SocketProtocolTest, SplitsWordsAndEchoesSequenceNumbers) {
    struct Case {
        std::string line;
        std::string reply;
    } cases[] = {
        {"1 echo a b", "200 1 argc=3 [echo] [a] [b]"},
        {"2 echo  a", "200 2 argc=3 [echo] [] [a]"},
        {"3 echo a ", "200 3 argc=3 [echo] [a] []"},
        {"4 echo a\tb", "200 4 argc=2 [echo] [a\tb]"},
        {"5 echo \"a b\" c\"d e\"f", "200 5 argc=3 [echo] [a b] [cd ef]"},
        {"6 echo \"\" x", "200 6 argc=3 [echo] [] [x]"},
        {"7 echo a\\\"b \\\\", "200 7 argc=3 [echo] [a\"b] [\\]"},
        {"8 echo \"x\\\"y \\\\z\"", "200 8 argc=2 [echo] [x\"y \\z]"},
        {"9 echo \"a  b \"", "200 9 argc=2 [echo] [a  b ]"},
        {"+10 echo", "200 10 argc=1 [echo]"},
        {"-0 echo", "200 0 argc=1 [echo]"},
        {"0011 echo", "200 11 argc=1 [echo]"},
        {"2147483647 echo", "200 2147483647 argc=1 [echo]"},
        {"-2147483648 echo", "200 -2147483648 argc=1 [echo]"},
        {"12 echo" + words(25), "200 12 argc=26 [echo]" +
                                    [] {
                                        std::string s;
                                        for (int i = 1; i <= 25; ++i)
                                            s += " [w" + std::to_string(i) + "]";
                                        return s;
                                    }()},
        {"13 echo \"" + std::string(40, ' ') + "\"",
         "200 13 argc=2 [echo] [" + std::string(40, ' ') + "]"},
    };
    for (const auto &c : cases) EXPECT_EQ(exchange(nul(c.line)), Lines{c.reply}) << c.line;
}

TEST_F(SocketProtocolTest, RefusalsCarryTheSequenceNumberAndTheFirstErrorWins) {
    struct Case {
        std::string line;
        std::string reply;
    } cases[] = {
        // The first word is not a sequence number: refused with 0.
        {"echo a", "500 0 Invalid sequence number"},
        {"2147483648 echo", "500 0 Invalid sequence number"},
        {"-2147483649 echo", "500 0 Invalid sequence number"},
        {"12a echo", "500 0 Invalid sequence number"},
        {"+ echo", "500 0 Invalid sequence number"},
        {"+-1 echo", "500 0 Invalid sequence number"},
        {"\"1\" echo", "500 0 Invalid sequence number"},
        {" 1 echo", "500 0 Invalid sequence number"},
        {"1\\x echo \"open", "500 0 Invalid sequence number"},
        // No command word, or one nobody registered.
        {"21", "500 21 Command not recognized"},
        {"22 ", "500 22 Command not recognized"},
        {"23 nosuch a", "500 23 Command not recognized"},
        {"24 Echo", "500 24 Command not recognized"},
        {"25 \"echo\"x", "500 25 Command not recognized"},
        // Escapes other than \" and \\, also at the very end.
        {"31 echo a\\n", "500 31 Unsupported escape sequence"},
        {"32 echo a\\", "500 32 Unsupported escape sequence"},
        {"33 echo \"a\\t\"", "500 33 Unsupported escape sequence"},
        // More than 26 words after the sequence number.
        {"41 echo" + words(26), "500 41 Command too long"},
        {"42 echo" + words(25) + " ", "500 42 Command too long"},
        {"43 echo \"open", "500 43 Unclosed quotes error"},
        {"44 echo \"a\" \"", "500 44 Unclosed quotes error"},
        // Left to right: what comes first decides; an open quote only counts at the end.
        {"51 echo \\x" + words(30), "500 51 Unsupported escape sequence"},
        {"52 echo" + words(26) + " \\x", "500 52 Command too long"},
        {"53 echo" + words(26) + " \"open", "500 53 Command too long"},
        {"54 echo \\x \"open", "500 54 Unsupported escape sequence"},
        {"55 echo \"open\\", "500 55 Unsupported escape sequence"},
        {"56 nosuch \"open", "500 56 Unclosed quotes error"},
    };
    for (const auto &c : cases) EXPECT_EQ(exchange(nul(c.line)), Lines{c.reply}) << c.line;
}

TEST_F(SocketProtocolTest, FramesCommandsByTheirNul) {
    // Several commands in one write, an empty one among them, which gets no reply.
    EXPECT_EQ(exchange(nul("1 echo a") + nul("") + nul("2 echo b") + nul("")),
              (Lines{"200 1 argc=2 [echo] [a]", "200 2 argc=2 [echo] [b]"}));
    EXPECT_EQ(exchange(nul("")), Lines{});

    // One command across several writes. After each part a second client's
    // round trip makes sure the listener has read what was sent so far.
    TestClient c(server.path());
    TestClient other(server.path());
    const std::string parts[] = {"7", " ec", "ho \"a b", "\" c", std::string(1, '\0')};
    int seq = 100;
    for (const auto &part : parts) {
        ASSERT_TRUE(c.send(part));
        ASSERT_EQ(other.command(++seq, "echo").size(), 1u);
    }
    EXPECT_EQ(c.readUntilSeq(7), Lines{"200 7 argc=3 [echo] [a b] [c]"});
}

TEST_F(SocketProtocolTest, OverlongCommandRefusedOnceAndConnectionStaysUsable) {
    // "N echo " plus padding: exactly 4096 bytes before the NUL is still taken.
    auto ofLength = [](const std::string &head, size_t total) {
        return head + std::string(total - head.size(), 'a');
    };
    const std::string fits = ofLength("1 echo ", 4096);
    EXPECT_EQ(exchange(nul(fits)), Lines{"200 1 argc=2 [echo] [" + fits.substr(7) + "]"});
    EXPECT_EQ(exchange(nul(ofLength("2 echo ", 4097))), Lines{"500 2 Command too long"});

    EXPECT_EQ(exchange(nul(ofLength("7 echo ", 5000)) + nul("8 echo ok")),
              (Lines{"500 7 Command too long", "200 8 argc=2 [echo] [ok]"}));
    // The number may be anywhere in a long first word; a bad one gives 0.
    EXPECT_EQ(exchange(nul(std::string(4500, '0') + "9 echo")), Lines{"500 9 Command too long"});
    EXPECT_EQ(exchange(nul(ofLength("echo ", 5000))), Lines{"500 0 Command too long"});

    // Sent in pieces, with quotes and bad escapes inside: still one refusal.
    TestClient c(server.path());
    ASSERT_TRUE(c.send("3 echo \"\\x"));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(c.send(std::string(1000, 'z')));
    ASSERT_TRUE(c.send(nul("") + nul("4 echo after")));
    EXPECT_EQ(c.readUntilSeq(4), (Lines{"500 3 Command too long", "200 4 argc=2 [echo] [after]"}));
}

TEST_F(SocketProtocolTest, RepliesCarryErrnoTextWhenAsked) {
    TestClient c(server.path());
    EXPECT_EQ(c.command(5, "fail"), Lines{"400 5 failed: No such file or directory"});
}

TEST_F(SocketProtocolTest, HeldBroadcastsLeaveTogetherInOrderAndOnlyTheHoldersAreHeld) {
    TestClient c(server.path());
    ASSERT_TRUE(c.connected());
    ASSERT_FALSE(c.command(1, "echo ready").empty());  // the listener has taken the client
    SocketListener &listener = server.listener();

    listener.holdBroadcasts();
    listener.sendBroadcast(600, "first", false);
    listener.sendBroadcast(600, "second", false);
    EXPECT_FALSE(c.readMessage(100).has_value()) << "held broadcasts went out";
    // Another thread's broadcast goes out at once, and cannot take over the hold.
    std::thread([&] {
        listener.holdBroadcasts();
        listener.sendBroadcast(601, "other thread", false);
        listener.releaseBroadcasts();
    }).join();
    auto other = c.readMessage();
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->raw, "601 other thread");
    listener.releaseBroadcasts();
    // Both frames left in one write: one read takes them whole.
    char buf[256];
    const ssize_t n = recv(c.fd(), buf, sizeof(buf), 0);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0),
              nul("600 first") + nul("600 second"));
    listener.sendBroadcast(600, "after", false);
    auto after = c.readMessage();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->raw, "600 after");

    // A long hold goes out in pieces before its release, every frame once and in order.
    listener.holdBroadcasts();
    const std::string filler(100, 'x');
    for (int i = 0; i < 400; ++i)
        listener.sendBroadcast(600, (std::to_string(1000 + i) + filler).c_str(), false);
    auto early = c.readMessage(1000);
    ASSERT_TRUE(early.has_value()) << "a long hold sent nothing before its release";
    EXPECT_EQ(early->raw, "600 1000" + filler);
    listener.releaseBroadcasts();
    for (int i = 1; i < 400; ++i) {
        auto m = c.readMessage();
        ASSERT_TRUE(m.has_value()) << i;
        ASSERT_EQ(m->raw, "600 " + std::to_string(1000 + i) + filler);
    }
    EXPECT_FALSE(c.readMessage(100).has_value());
}

TEST(SocketProtocolWithoutSeqTest, CommandsAndRepliesHaveNoSequenceNumber) {
    TestServer server(false);
    ASSERT_TRUE(server.ok());
    TestClient c(server.path(), false);
    ASSERT_TRUE(c.send(nul("echo 1 a") + nul("nosuch") + nul("echo \"x")));
    Lines got;
    for (int i = 0; i < 3; ++i) {
        auto m = c.readMessage();
        ASSERT_TRUE(m.has_value());
        got.push_back(m->raw);
    }
    EXPECT_EQ(got, (Lines{"200 argc=3 [echo] [1] [a]", "500 Command not recognized",
                          "500 Unclosed quotes error"}));
}

}  // namespace
