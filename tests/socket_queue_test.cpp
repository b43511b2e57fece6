// The listener under load and misbehaving clients: back-pressure, clients that
// never read, many clients, clients that leave mid-reply, no descriptors left.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"
#include "framework/LocalSocket.h"
#include "framework/OutQueue.h"
#include "framework/SocketClient.h"
#include "platform/Log.h"
#include "support/TestClient.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"
#include "support/WaitUntil.h"

namespace {

using Lines = std::vector<std::string>;

int countWarnings(const LogCapture &log, const std::string &prefix) {
    int n = 0;
    for (const auto &e : log.entries())
        n +=
            e.prio == ANDROID_LOG_WARN && e.tag == "CommandListener" && e.msg.rfind(prefix, 0) == 0;
    return n;
}

// The clock of the clients under test, moved by hand.
std::atomic<long long> gFakeNowMs{0};
long long fakeNow() {
    return gFakeNowMs.load();
}

// Everything the peer's socket holds now.
size_t drainPeer(int fd) {
    size_t total = 0;
    char buf[65536];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0) total += static_cast<size_t>(n);
    return total;
}

TEST(SocketClientStall, CutOffOnlyAfterTwoSecondsWithoutProgressOverTheStallBound) {
    // What the peer does at 1500 ms, and when the client is then cut off (-1: not by 6000 ms).
    enum Peer { Nothing, Reads, ReadsAndIsFlushed };
    struct Case {
        const char *name;
        size_t queued;  // bytes sent, beyond what the socket takes at once
        Peer peer;
        long long cutAtMs;
    } cases[] = {
        {"at most the stall bound queued: kept however long", SocketClient::kStallBytes - 4096,
         Nothing, -1},
        {"over the stall bound, never read", SocketClient::kStallBytes + 4096, Nothing, 2000},
        // The socket took nothing new, but it holds less than before: the peer read.
        {"over the stall bound, the peer reads once", SocketClient::kStallBytes + 4096, Reads,
         4000},
        {"over the stall bound, read and sent to once", SocketClient::kStallBytes + 256 * 1024,
         ReadsAndIsFlushed, 3500},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        UniqueFd peer(sv[1]);
        gFakeNowMs = 100000;
        SocketClient client(sv[0], true, false);
        client.setClock(&fakeNow);
        LogCapture log;
        // The socket takes its fill at once; the rest is queued.
        const std::string chunk(64 * 1024, 'q');
        while (client.queuedBytes() == 0) ASSERT_EQ(client.sendData(chunk.data(), chunk.size()), 0);
        while (client.queuedBytes() < c.queued) ASSERT_EQ(client.sendData(chunk.data(), 4096), 0);
        EXPECT_EQ(client.msUntilStalled(), c.queued > SocketClient::kStallBytes ? 2000 : -1);

        long long cutAt = -1;
        for (long long t = 0; t <= 6000 && cutAt < 0; t += 250) {
            gFakeNowMs = 100000 + t;
            if (t == 1500 && c.peer != Nothing) {
                ASSERT_GT(drainPeer(peer.get()), 0u);
                if (c.peer == ReadsAndIsFlushed) client.flush();
            }
            if (client.cutOffIfStalled()) cutAt = t;
        }
        EXPECT_EQ(cutAt, c.cutAtMs);
        EXPECT_EQ(client.isClosed(), c.cutAtMs >= 0);
        EXPECT_EQ(countWarnings(log, "Disconnecting client"), c.cutAtMs >= 0 ? 1 : 0);
        if (c.cutAtMs >= 0) {
            // Cut off: the queue is gone and the peer sees the end after what it holds.
            EXPECT_EQ(client.queuedBytes(), 0u);
            drainPeer(peer.get());
            char byte;
            EXPECT_EQ(recv(peer.get(), &byte, 1, MSG_DONTWAIT), 0);
        }
    }
}

TEST(OutQueueTest, BytesComeOutInOrderAcrossBlockBoundariesAndStretchesStayWithinABlock) {
    // Appends and partial consumes of sizes around the block size, checked
    // against a plain string holding the same bytes.
    OutQueue q;
    std::string expected;
    unsigned char next = 0;
    const size_t appends[] = {1,   OutQueue::kBlock - 1, 1, 1, 2 * OutQueue::kBlock + 7, 4095, 0,
                              9000};
    const size_t takes[] = {3, OutQueue::kBlock, 1, 5000, 0, 12000, 7, 100000};
    for (size_t step = 0; step < sizeof(appends) / sizeof(appends[0]); ++step) {
        std::string piece;
        for (size_t i = 0; i < appends[step]; ++i) piece.push_back(static_cast<char>(next++));
        ASSERT_TRUE(q.append(piece.data(), piece.size()));
        expected += piece;
        ASSERT_EQ(q.size(), expected.size()) << "step " << step;
        // Take up to takes[step] bytes through front/consume, stretch by stretch.
        size_t want = std::min(takes[step], expected.size());
        std::string got;
        while (want > 0) {
            size_t len = 0;
            const char *data = q.front(&len);
            ASSERT_GT(len, 0u);
            ASSERT_LE(len, OutQueue::kBlock);
            const size_t n = std::min(len, want);
            got.append(data, n);
            q.consume(n);
            want -= n;
        }
        ASSERT_EQ(got, expected.substr(0, got.size())) << "step " << step;
        expected.erase(0, got.size());
        ASSERT_EQ(q.size(), expected.size());
    }
    size_t len = 1;
    EXPECT_EQ(q.front(&len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(q.empty());
    // Emptied, it holds no block (a thousand clients that once had a
    // broadcast queued keep nothing for it), and takes bytes again.
    EXPECT_EQ(q.blocksHeld(), 0u);
    ASSERT_TRUE(q.append("abc", 3));
    EXPECT_EQ(q.blocksHeld(), 1u);
    const char *data = q.front(&len);
    EXPECT_EQ(std::string(data, len), "abc");
    // The blocks follow what is queued, and all go when it is taken.
    const std::string big(3 * OutQueue::kBlock - 3, 'x');
    ASSERT_TRUE(q.append(big.data(), big.size()));
    EXPECT_EQ(q.blocksHeld(), 3u);
    q.consume(q.size());
    EXPECT_EQ(q.blocksHeld(), 0u);
}

TEST(SocketClientStall, QueueNeverPassesSixteenMebibytes) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    UniqueFd peer(sv[1]);
    SocketClient client(sv[0], true, false);
    LogCapture log;
    const std::string chunk(1024 * 1024, 'q');
    int sent = 0;
    while (client.sendData(chunk.data(), chunk.size()) == 0) {
        ASSERT_LE(client.queuedBytes(), SocketClient::kMaxQueuedBytes);
        ASSERT_LT(++sent, 64) << "never cut off";
    }
    // The socket took some at once; 16 MiB more were queued, the next one is refused.
    EXPECT_GE(sent, 16);
    EXPECT_TRUE(client.isClosed());
    EXPECT_EQ(countWarnings(log, "Disconnecting client"), 1);
    EXPECT_EQ(client.sendData("x", 1), -1);
}

class SocketQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.ok()); }
    TestServer server;
};

TEST_F(SocketQueueTest, PipeliningClientThatReadsLateIsSlowedNotCutOff) {
    // 1000 commands of 4 KB replies each: 4 MB, all sent before a single
    // reply is read. One read of the listener holds about 300 of them, over
    // 1 MiB of replies, so back-pressure must also stop it mid-read.
    constexpr int kCommands = 1000;
    std::string commands;
    for (int i = 0; i < kCommands; ++i)
        commands += std::to_string(i) + " list 1 4000" + std::string(1, '\0');
    TestClient c(server.path());
    std::atomic<bool> sent{false};
    std::thread writer([&] { sent = c.send(commands); });
    // Read late: the listener must have stopped reading instead of queueing it all.
    usleep(300 * 1000);
    int done = 0;
    for (int i = 0; i < kCommands; ++i) {
        auto reply = c.readReply();
        ASSERT_EQ(reply.size(), 2u) << "reply " << i << " incomplete; cut off?";
        EXPECT_EQ(reply[0].raw, "110 " + std::to_string(i) + " " + std::string(4000, 'x'));
        if (reply[1].raw == "200 " + std::to_string(i) + " done") ++done;
    }
    writer.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(done, kCommands);
}

TEST_F(SocketQueueTest, ClientThatNeverReadsIsCutOffOnceStalledAndOthersGoOn) {
    TestClient stalled(server.path());
    TestClient active(server.path());
    ASSERT_EQ(stalled.command(1, "echo"), Lines{"200 1 argc=1 [echo]"});
    ASSERT_EQ(active.command(1, "echo"), Lines{"200 1 argc=1 [echo]"});
    // The stalled client also pipelines a command whose reply it never takes.
    ASSERT_TRUE(stalled.sendCommand(2, "list 10 1000"));

    LogCapture log;
    // 10,000 broadcasts of about 260 bytes: 2.6 MB for a client that never reads.
    constexpr int kBroadcasts = 10000;
    const std::string padding(250, 'b');
    for (int batch = 0; batch < kBroadcasts / 100; ++batch) {
        for (int i = 0; i < 100; ++i)
            server.listener().sendBroadcast(
                600, (padding + std::to_string(batch * 100 + i)).c_str(), false);
        // The active client is answered throughout (and drains its broadcasts).
        ASSERT_EQ(active.command(1000 + batch, "echo").size(), 1u) << "batch " << batch;
    }
    ASSERT_EQ(active.broadcasts().size(), static_cast<size_t>(kBroadcasts));
    EXPECT_EQ(active.broadcasts().back().raw, "600 " + padding + std::to_string(kBroadcasts - 1));

    // Nothing more is queued from here on: the listener's own timer must find
    // the stalled client. It is not read meanwhile, or it would not be stalled.
    ASSERT_TRUE(waitUntil([&] { return countWarnings(log, "Disconnecting client") > 0; }))
        << "the stalled client was never disconnected";
    size_t received = 0;
    ASSERT_TRUE(stalled.waitForEnd(&received));
    // Disconnected with its queue dropped: it got far less than was sent.
    EXPECT_LT(received, static_cast<size_t>(kBroadcasts) * 255);
    EXPECT_EQ(countWarnings(log, "Disconnecting client"), 1);
    EXPECT_EQ(active.command(2000, "echo"), Lines{"200 2000 argc=1 [echo]"});
}

TEST_F(SocketQueueTest, SlowReaderGetsAnAnswerOfManyMegabytesWhileOthersAreServed) {
    LogCapture log;
    // 2000 lines of 4000 bytes: 8 MB queued at once, read 32 KB every 10 ms.
    TestClient slow(server.path());
    slow.setReadPace(32 * 1024, 10);
    ASSERT_TRUE(slow.sendCommand(5, "list 2000 4000"));
    std::vector<WireMessage> reply;
    std::thread reader([&] { reply = slow.readReply(60000); });

    TestClient other(server.path());
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(other.command(100 + i, "echo"),
                  Lines{"200 " + std::to_string(100 + i) + " argc=1 [echo]"});
        server.listener().sendBroadcast(600, ("tick " + std::to_string(i)).c_str(), false);
        usleep(50 * 1000);
    }
    reader.join();
    ASSERT_EQ(reply.size(), 2001u) << "cut off mid-answer";
    int whole = 0;
    for (int i = 0; i < 2000; ++i) whole += reply[i].raw == "110 5 " + std::string(4000, 'x');
    EXPECT_EQ(whole, 2000);
    EXPECT_EQ(reply.back().raw, "200 5 done");
    // The broadcasts sent meanwhile were queued behind it, all of them, in order.
    for (int i = 0; i < 20; ++i) {
        auto m = slow.readMessage();
        ASSERT_TRUE(m.has_value()) << i;
        EXPECT_EQ(m->raw, "600 tick " + std::to_string(i));
    }
    EXPECT_EQ(countWarnings(log, "Disconnecting client"), 0);
}

TEST_F(SocketQueueTest, AnswerThatWouldPassTheQueueLimitCutsTheClientOffAtOnce) {
    LogCapture log;
    TestClient greedy(server.path());
    TestClient other(server.path());
    // 5000 lines of 4000 bytes: 20 MB, more than any queue may hold.
    ASSERT_TRUE(greedy.sendCommand(1, "list 5000 4000"));
    size_t received = 0;
    ASSERT_TRUE(greedy.waitForEnd(&received));
    EXPECT_LT(received, static_cast<size_t>(5000) * 4000);
    // The warning is logged just after the client is shut down.
    EXPECT_TRUE(waitUntil([&] { return countWarnings(log, "Disconnecting client") == 1; }));
    EXPECT_EQ(other.command(2, "echo"), Lines{"200 2 argc=1 [echo]"});
}

TEST_F(SocketQueueTest, FiveHundredClientsAllReceiveOneBroadcast) {
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit raised = old;
    raised.rlim_cur = old.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    ASSERT_GE(raised.rlim_cur, 1200u) << "not enough descriptors for this test";

    constexpr int kClients = 500;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<TestClient>(server.path()));
        ASSERT_TRUE(clients.back()->connected()) << i;
        // Answered, so accepted and registered before the broadcast.
        ASSERT_EQ(clients.back()->command(i, "echo").size(), 1u) << i;
    }
    server.listener().sendBroadcast(600, "Iface changed triggered by add", false);
    // One broadcast sent from the listener's own thread, inside a command, too.
    ASSERT_EQ(clients[0]->command(7, "shout again"), Lines{"200 7 shouted"});
    // Client 0 met both broadcasts while it waited for its reply.
    ASSERT_EQ(clients[0]->broadcasts().size(), 2u);
    EXPECT_EQ(clients[0]->broadcasts()[0].raw, "600 Iface changed triggered by add");
    EXPECT_EQ(clients[0]->broadcasts()[1].raw, "600 again");
    for (int i = 1; i < kClients; ++i) {
        auto first = clients[i]->readMessage();
        auto second = clients[i]->readMessage();
        ASSERT_TRUE(first.has_value() && second.has_value()) << i;
        EXPECT_EQ(first->raw, "600 Iface changed triggered by add") << i;
        EXPECT_EQ(second->raw, "600 again") << i;
    }
    clients.clear();
    setrlimit(RLIMIT_NOFILE, &old);
}

TEST_F(SocketQueueTest, ClientLeavingMidReplyChangesNothing) {
    // Raises SIGPIPE in this process if the listener ever writes without guarding against it.
    for (int round = 0; round < 3; ++round) {
        TestClient leaving(server.path());
        ASSERT_TRUE(leaving.sendCommand(1, "list 500 1000"));
        if (round > 0) {
            ASSERT_TRUE(leaving.readMessage().has_value());  // read a little first
        }
        leaving.close();

        TestClient next(server.path());
        EXPECT_EQ(next.command(2, "list 2 3"), (Lines{"110 2 xxx", "110 2 xxx", "200 2 done"}));
    }
    TestClient last(server.path());
    ASSERT_TRUE(last.sendCommand(3, "list 100 100"));
    ASSERT_TRUE(last.readMessage().has_value());
    ::shutdown(last.fd(), SHUT_RDWR);
    TestClient after(server.path());
    EXPECT_EQ(after.command(4, "echo x"), Lines{"200 4 argc=2 [echo] [x]"});
}

TEST_F(SocketQueueTest, OutOfDescriptorsNewClientsAreRefusedAndServedOnceOthersLeave) {
    TestClient served(server.path());
    ASSERT_EQ(served.command(1, "echo"), Lines{"200 1 argc=1 [echo]"});
    // Sockets made beforehand: no descriptor is left to create them later.
    UniqueFd refusedSock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    UniqueFd laterSock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(refusedSock.ok() && laterSock.ok());
    struct sockaddr_un addr;
    socklen_t addrLen;
    ASSERT_TRUE(LocalSocket::makeAddress(server.path().c_str(), &addr, &addrLen));

    LogCapture log;
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // The lowest free descriptor becomes the limit: every new descriptor fails with EMFILE.
    const int lowestFree = open("/dev/null", O_RDONLY);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    struct rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

    ASSERT_EQ(connect(refusedSock.get(), reinterpret_cast<sockaddr *>(&addr), addrLen), 0);
    TestClient refused(std::move(refusedSock));
    size_t bytes = 1;
    EXPECT_TRUE(refused.waitForEnd(&bytes)) << "the connection was neither served nor refused";
    EXPECT_EQ(bytes, 0u);
    // The listener is not stuck on the refused connection: served clients still are.
    EXPECT_EQ(served.command(2, "echo"), Lines{"200 2 argc=1 [echo]"});

    // A client leaves: its descriptor is free again and a new client is served.
    served.close();
    ASSERT_EQ(connect(laterSock.get(), reinterpret_cast<sockaddr *>(&addr), addrLen), 0);
    TestClient later(std::move(laterSock));
    EXPECT_EQ(later.command(3, "echo"), Lines{"200 3 argc=1 [echo]"});

    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_GE(countWarnings(log, "Out of descriptors"), 1);
}

}  // namespace

namespace {

// Whether the peer's end of the connection has been shut down (it may still
// hold bytes): looks without waiting, draining what is there.
bool peerSeesEnd(int fd) {
    char buf[65536];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return false;
    }
}

}  // namespace

TEST_F(SocketQueueTest, QueuesOfAllClientsStayWithinTheBudgetIdlersGoFirstOldestFirst) {
    // A budget of 2 MiB: a few idle clients' queues pass it under a flood.
    constexpr size_t kBudget = 2 * 1024 * 1024;
    server.listener().setQueueBudget(kBudget);
    constexpr int kIdle = 24;
    std::vector<std::unique_ptr<TestClient>> idle;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<TestClient>(server.path()));
        // One round trip each: accepted, in order, before the next connects.
        ASSERT_EQ(idle.back()->command(1, "echo"), Lines{"200 1 argc=1 [echo]"}) << i;
        usleep(2000);
    }
    TestClient reader(server.path());
    ASSERT_EQ(reader.command(1, "echo"), Lines{"200 1 argc=1 [echo]"});

    LogCapture log;
    // 20,000 broadcasts of some 1 KB: 20 MB for every client. The reader takes
    // each batch as it comes; the idle ones never read again.
    const std::string padding(1000, 'f');
    constexpr int kBatches = 200;
    constexpr int kPerBatch = 100;
    size_t peak = 0;
    for (int batch = 0; batch < kBatches; ++batch) {
        for (int i = 0; i < kPerBatch; ++i) {
            server.listener().sendBroadcast(
                600, (padding + std::to_string(batch * kPerBatch + i)).c_str(), false);
            peak = std::max(peak, server.listener().queuedTotal());
        }
        ASSERT_EQ(reader.command(1000 + batch, "echo").size(), 1u) << "batch " << batch;
    }
    // The bound held after every broadcast.
    EXPECT_LE(peak, kBudget);
    // The reader got every broadcast, in order, and was never cut off.
    ASSERT_EQ(reader.broadcasts().size(), static_cast<size_t>(kBatches * kPerBatch));
    int inOrder = 0;
    for (int i = 0; i < kBatches * kPerBatch; ++i)
        inOrder += reader.broadcasts()[i].raw == "600 " + padding + std::to_string(i);
    EXPECT_EQ(inOrder, kBatches * kPerBatch);
    EXPECT_EQ(reader.command(9999, "echo"), Lines{"200 9999 argc=1 [echo]"});

    // Idle clients were cut for the budget, the longest idle first: those cut
    // are the first to have connected, with none left standing before them.
    ASSERT_TRUE(waitUntil([&] { return peerSeesEnd(idle[0]->fd()); })) << "nobody was cut";
    int cut = 0;
    bool gap = false;
    bool outOfOrder = false;
    for (int i = 0; i < kIdle; ++i) {
        const bool ended = peerSeesEnd(idle[i]->fd());
        if (ended && gap) outOfOrder = true;
        if (!ended) gap = true;
        cut += ended;
    }
    EXPECT_FALSE(outOfOrder);
    EXPECT_GT(cut, 0);
    EXPECT_TRUE(waitUntil([&] { return countWarnings(log, "Disconnecting client") >= cut; }));
    int budgetWarnings = 0;
    for (const auto &e : log.entries())
        budgetWarnings += e.msg.find("while all clients' queues hold") != std::string::npos;
    EXPECT_GT(budgetWarnings, 0);
}
