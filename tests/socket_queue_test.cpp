// The listener under load and misbehaving clients: back-pressure, clients that
// never read, many clients, clients that leave mid-reply, no descriptors left.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/LocalSocket.h"
#include "platform/Log.h"
#include "support/TestClient.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"

namespace {

using Lines = std::vector<std::string>;

int countWarnings(const LogCapture &log, const std::string &prefix) {
    int n = 0;
    for (const auto &e : log.entries())
        n +=
            e.prio == ANDROID_LOG_WARN && e.tag == "CommandListener" && e.msg.rfind(prefix, 0) == 0;
    return n;
}

class SocketQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.ok()); }
    TestServer server;
};

TEST_F(SocketQueueTest, PipeliningClientThatReadsLateIsSlowedNotCutOff) {
    // 1000 commands of 4 KB replies each: 4 MB, far over the 1 MiB cut-off,
    // all sent before a single reply is read. One read of the listener holds
    // enough of them to pass the cut-off, so it must also stop mid-read.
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

TEST_F(SocketQueueTest, ClientThatNeverReadsIsCutOffAtTheLimitAndOthersGoOn) {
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

    size_t received = 0;
    ASSERT_TRUE(stalled.waitForEnd(&received)) << "the stalled client was never disconnected";
    // Disconnected once its queue would pass 1 MiB: it got far less than was sent.
    EXPECT_LT(received, static_cast<size_t>(kBroadcasts) * 255);
    EXPECT_EQ(countWarnings(log, "Disconnecting client"), 1);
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
