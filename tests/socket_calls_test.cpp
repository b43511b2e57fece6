// What one command costs in system calls on the listener's side, counted
// through the socket-call seam: a round trip of a client with nothing queued
// is one poll, one read and one send; the socket's send queue is looked at
// only when something waits unsent.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "framework/SocketCalls.h"
#include "support/TestClient.h"
#include "support/TestServer.h"
#include "support/WaitUntil.h"

namespace {

class CountingCalls : public SocketCalls::Backend {
  public:
    int poll(struct pollfd *fds, nfds_t count, int timeoutMs) override {
        ++polls;
        waiting = true;
        const int n = SocketCalls::kernel().poll(fds, count, timeoutMs);
        waiting = false;
        return n;
    }
    ssize_t recv(int fd, void *buf, size_t n, int flags) override {
        ++recvs;
        return SocketCalls::kernel().recv(fd, buf, n, flags);
    }
    ssize_t send(int fd, const void *data, size_t n, int flags) override {
        ++sends;
        return SocketCalls::kernel().send(fd, data, n, flags);
    }
    int outq(int fd, int *held) override {
        ++outqs;
        return SocketCalls::kernel().outq(fd, held);
    }

    struct Counts {
        long polls, recvs, sends, outqs;
        bool operator==(const Counts &) const = default;
    };
    Counts now() const { return {polls.load(), recvs.load(), sends.load(), outqs.load()}; }
    static Counts minus(const Counts &a, const Counts &b) {
        return {a.polls - b.polls, a.recvs - b.recvs, a.sends - b.sends, a.outqs - b.outqs};
    }

    // Waits for the listener to be back in its poll: done with what came before.
    bool settle() {
        return waitUntil([this] { return waiting.load(); });
    }

    std::atomic<long> polls{0}, recvs{0}, sends{0}, outqs{0};
    std::atomic<bool> waiting{false};
};

std::string describe(const CountingCalls::Counts &c) {
    return "poll " + std::to_string(c.polls) + ", recv " + std::to_string(c.recvs) + ", send " +
           std::to_string(c.sends) + ", SIOCOUTQ " + std::to_string(c.outqs);
}

struct Counted {
    Counted() { SocketCalls::setBackend(&calls); }
    ~Counted() { SocketCalls::setBackend(nullptr); }
    CountingCalls calls;
};

TEST(SocketCallsTest, RoundTripsCostOnePollOneReadOneSendAndNoQueueLook) {
    Counted counted;
    TestServer server;
    ASSERT_TRUE(server.ok());
    TestClient client(server.path());
    // The first round trip also accepts the client.
    ASSERT_EQ(client.command(1, "echo x"), (std::vector<std::string>{"200 1 argc=2 [echo] [x]"}));
    const struct {
        const char *label;
        std::string bytes;  // sent in one write
        int replies;
        CountingCalls::Counts cost;
    } rows[] = {
        {"one command", std::string("2 echo a") + '\0', 1, {1, 1, 1, 0}},
        // Pipelined commands of one read leave in one send.
        {"three in one write",
         std::string("3 echo a\0"
                     "4 echo b\0"
                     "5 echo c",
                     26) +
             '\0',
         3,
         {1, 1, 1, 0}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        for (int round = 0; round < 50; ++round) {
            ASSERT_TRUE(counted.calls.settle());
            const CountingCalls::Counts before = counted.calls.now();
            ASSERT_TRUE(client.send(row.bytes));
            for (int i = 0; i < row.replies; ++i) ASSERT_TRUE(client.readMessage().has_value());
            // Counted once the listener waits again in its next poll.
            ASSERT_TRUE(waitUntil([&] {
                return counted.calls.waiting.load() && counted.calls.polls.load() > before.polls;
            }));
            const CountingCalls::Counts cost = CountingCalls::minus(counted.calls.now(), before);
            ASSERT_EQ(describe(cost), describe(row.cost)) << "round " << round;
        }
    }
}

TEST(SocketCallsTest, TheSendQueueIsLookedAtOnlyWhileARepliesBacklogWaits) {
    Counted counted;
    TestServer server;
    ASSERT_TRUE(server.ok());
    TestClient client(server.path());
    ASSERT_EQ(client.command(1, "echo x").size(), 1u);
    // An answer far larger than a socket holds: it waits queued, sent as the
    // client reads, and the socket's queue is asked meanwhile.
    ASSERT_TRUE(client.sendCommand(2, "list 2000 1000"));
    EXPECT_TRUE(waitUntil([&] { return counted.calls.outqs.load() > 0; }, 5000));
    EXPECT_EQ(client.readUntilSeq(2).size(), 2001u);
    // Drained: the next round trip goes straight to its send again.
    ASSERT_TRUE(waitUntil([&] { return server.listener().queuedTotal() == 0; }));
    const long outqs = counted.calls.outqs.load();
    for (int seq = 3; seq < 10; ++seq) ASSERT_EQ(client.command(seq, "echo y").size(), 1u);
    EXPECT_EQ(counted.calls.outqs.load(), outqs);
}

}  // namespace
