// A listener in data mode, as the netlink listeners use it: the socket itself
// is read by onDataAvailable on the listener's thread.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "framework/SocketListener.h"

namespace {

class DatagramRecorder : public SocketListener {
  public:
    explicit DatagramRecorder(int fd) : SocketListener(fd, false) {}
    ~DatagramRecorder() override { stopListener(); }

    // The datagrams received, once there are count of them (or after a generous timeout).
    std::vector<std::string> waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mLock);
        mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mGot.size() >= count; });
        return mGot;
    }

  protected:
    bool onDataAvailable(SocketClient *c) override {
        char buf[256];
        const ssize_t n = recv(c->getSocket(), buf, sizeof(buf), 0);
        if (n > 0) {
            std::lock_guard<std::mutex> lock(mLock);
            mGot.emplace_back(buf, static_cast<size_t>(n));
            mChanged.notify_all();
        }
        return true;
    }

  private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mGot;
};

TEST(SocketListenerTest, DataModeReadsTheSocketItselfAndLeavesItOpen) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd served(pair[0]), peer(pair[1]);
    {
        DatagramRecorder recorder(served.get());
        ASSERT_EQ(recorder.startListener(), 0);
        for (const char *msg : {"add@/devices/hdmi", "remove@/devices/hdmi", "change@/x"})
            ASSERT_GT(send(peer.get(), msg, strlen(msg), 0), 0);
        EXPECT_EQ(
            recorder.waitFor(3),
            (std::vector<std::string>{"add@/devices/hdmi", "remove@/devices/hdmi", "change@/x"}));
        // Broadcasts are for clients of a listening socket: nothing is written here.
        recorder.sendBroadcast(600, "nobody", false);
        char buf[16];
        EXPECT_LT(recv(peer.get(), buf, sizeof(buf), MSG_DONTWAIT), 0);
        EXPECT_EQ(recorder.stopListener(), 0);
    }
    // The socket stays its creator's: still open after the listener is gone.
    EXPECT_GT(send(peer.get(), "x", 1, 0), 0);
    char buf[4];
    EXPECT_EQ(recv(served.get(), buf, sizeof(buf), MSG_DONTWAIT), 1);
}

}  // namespace
