// utils save on slow storage: its file work runs off the command thread.
// Other clients are answered meanwhile; the saving client's own later
// commands are answered after the save's reply, in the order sent; a client
// that leaves during its save does not cancel it; two saves take turns.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/FileSystem.h"
#include "command/CommandListener.h"
#include "display/DisplayManager.h"
#include "framework/LocalSocket.h"
#include "picture/ScreenScaleManager.h"
#include "sim/FaultyFiles.h"
#include "support/DisplayFixture.h"
#include "support/TestClient.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"

namespace {

using Strings = std::vector<std::string>;

// A flush on this storage takes this long: a save (the file, its folder, the
// boot record) takes three of them.
constexpr auto kFlushPause = std::chrono::milliseconds(300);

// A fault backend that counts the saves at work at once: from the creation
// of a temporary file to the flush of the folder it was renamed into.
class OverlapWatch : public FaultyFiles {
  public:
    using FaultyFiles::FaultyFiles;
    int createTemp(char *pathTemplate, mode_t mode) override {
        const int now = ++mInside;
        int seen = mMost.load();
        while (now > seen && !mMost.compare_exchange_weak(seen, now)) {
        }
        return FaultyFiles::createTemp(pathTemplate, mode);
    }
    int rename(const char *from, const char *to) override {
        const int rc = FaultyFiles::rename(from, to);
        --mInside;
        return rc;
    }
    int most() const { return mMost.load(); }

  private:
    std::atomic<int> mInside{0};
    std::atomic<int> mMost{0};
};

// The daemon's command listener over the set-top box profile, on a socket
// of a temporary folder, with every flush of its storage slowed.
struct SlowStorageDaemon {
    SlowStorageDaemon() : disk(FileSystem::kernel()) {
        fx.addProfile("stb");
        socket = LocalSocket::listenAt(fx.host("/sock").c_str());
        EXPECT_TRUE(socket.ok());
        env = std::make_unique<ScopedEnv>("ANDROID_SOCKET_lumenard",
                                          std::to_string(socket.get()).c_str());
        dm = std::make_unique<DisplayManager>();
        dm->setSleep([](unsigned) {});
        listener = std::make_unique<CommandListener>(dm.get(), &scale);
        EXPECT_EQ(listener->startListener(), 0);
        disk.slow(FaultyFiles::kFsync, kFlushPause);
        FileSystem::setBackend(&disk);
    }
    ~SlowStorageDaemon() {
        // Stopping lets a save at work end first.
        listener.reset();
        FileSystem::setBackend(nullptr);
        dm.reset();
    }
    std::string path() const { return fx.host("/sock"); }
    long flushes() const { return disk.count(FaultyFiles::kFsync); }
    // A save's flushes: its marker's file and folder, the file's and its
    // folder, the boot record, the folder once the marker is gone.
    static constexpr long kSaveFlushes = 6;

    DisplayFixture fx;
    OverlapWatch disk;
    UniqueFd socket;
    std::unique_ptr<ScopedEnv> env;
    ScreenScaleManager scale;
    std::unique_ptr<DisplayManager> dm;
    std::unique_ptr<CommandListener> listener;
};

std::string frames(const Strings &commands) {
    std::string bytes;
    for (const std::string &c : commands) bytes += c + '\0';
    return bytes;
}

TEST(SaveAsideTest, PipelinedCommandsAfterASaveAreAnsweredAfterItInOrderWhileOthersAreServed) {
    SlowStorageDaemon d;
    TestClient saver(d.path());
    TestClient other(d.path());
    ASSERT_TRUE(saver.connected() && other.connected());
    // A save and three commands in one write.
    ASSERT_TRUE(saver.send(
        frames({"1 utils save", "2 utils switch", "3 mode get 0 HDMI", "4 utils brightness 0 5"})));
    ASSERT_TRUE(waitUntil([&] { return d.disk.count(FaultyFiles::kCreateTemp) > 0; }, 5000));
    // The save is at its flushes: another client is answered at once, more than once.
    for (int seq = 10; seq < 13; ++seq)
        EXPECT_EQ(other.command(seq, "utils switch"),
                  Strings{"200 " + std::to_string(seq) + " true"});
    EXPECT_LT(d.flushes(), 3) << "the other client waited for the save";
    // Nothing of the saver's comes before its save's reply.
    const auto early = saver.readMessage(100);
    EXPECT_FALSE(early.has_value()) << early->raw;

    std::vector<std::string> got;
    for (int i = 0; i < 4; ++i) {
        const auto m = saver.readMessage();
        ASSERT_TRUE(m.has_value()) << "reply " << i << " never came";
        got.push_back(m->raw);
    }
    EXPECT_EQ(got, (Strings{"200 1 set save ok", "200 2 true", "200 3 1920x1080p-60",
                            "200 4 set brightness ok"}));
    // The save's, then the two of the brightness property's replace.
    EXPECT_EQ(d.flushes(), SlowStorageDaemon::kSaveFlushes + 2);
    // The connection goes on as before.
    EXPECT_EQ(saver.command(5, "utils switch"), Strings{"200 5 true"});
    EXPECT_EQ(readFile(d.fx.host("/cache/display.cfg")).empty(), false);
}

TEST(SaveAsideTest, AClientLeavingDuringItsSaveDoesNotCancelItAndItsReplyReachesNobodyElse) {
    SlowStorageDaemon d;
    removeTree(d.fx.host("/cache/display.cfg"));
    {
        TestClient saver(d.path());
        ASSERT_TRUE(saver.sendCommand(1, "utils save"));
        ASSERT_TRUE(waitUntil([&] { return d.disk.count(FaultyFiles::kCreateTemp) > 0; }, 5000));
    }
    // Gone: the listener lets it go while the save goes on.
    ASSERT_TRUE(waitUntil([&] { return d.listener->clientCount() == 0; }, 5000));
    // A client connecting now gets a descriptor of its own, and only its replies.
    TestClient next(d.path());
    EXPECT_EQ(next.command(7, "utils switch"), Strings{"200 7 true"});
    ASSERT_TRUE(waitUntil([&] { return d.flushes() >= SlowStorageDaemon::kSaveFlushes; }, 5000));
    EXPECT_EQ(next.command(8, "utils switch"), Strings{"200 8 true"});
    EXPECT_TRUE(next.broadcasts().empty());
    EXPECT_EQ(readFile(d.fx.host("/cache/display.cfg")),
              "display=0,iface=4,enable=1,mode=1920x1080p-60\n"
              "display=0,iface=1,enable=1,mode=720x576i-50\n");
}

TEST(SaveAsideTest, SavesOfTwoClientsTakeTurns) {
    SlowStorageDaemon d;
    TestClient first(d.path());
    TestClient second(d.path());
    ASSERT_TRUE(first.sendCommand(1, "utils save"));
    ASSERT_TRUE(second.sendCommand(2, "utils save"));
    EXPECT_EQ(first.readUntilSeq(1), Strings{"200 1 set save ok"});
    EXPECT_EQ(second.readUntilSeq(2), Strings{"200 2 set save ok"});
    // Two saves, each with all its flushes, never at work at once.
    EXPECT_EQ(d.flushes(), 2 * SlowStorageDaemon::kSaveFlushes);
    EXPECT_EQ(d.disk.most(), 1);
}

}  // namespace
