// Mode trials in the display manager, with the trial clock replaced: expiry,
// restarts, save, unplug, and commands racing a revert that is due.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/FileSystem.h"
#include "command/ModeCmd.h"
#include "command/TrialBroadcast.h"
#include "display/DisplayManager.h"
#include "display/ModeTrial.h"
#include "display/TrialRecord.h"
#include "sim/FaultyFiles.h"
#include "support/ConfigNodes.h"
#include "support/DisplayFixture.h"
#include "support/DisplayReplyClient.h"
#include "support/TestClient.h"
#include "support/TestServer.h"
#include "support/WaitUntil.h"

namespace {

using Strings = std::vector<std::string>;
using Iface = EmulatedDevice::Interface;

const Strings kHdmiModes = {"1920x1080p-60", "1280x720p-60", "720x576p-50"};

// A manager over HDMI and TV of display 0 whose trial clock the test moves,
// broadcasting to a listener that one client follows.
struct Trials {
    // withVga: a VGA output on display 1 as well.
    explicit Trials(bool withBase = false, bool withVga = false) {
        fx.add(makeIface("hdmi0", "HDMI", 0, 1, 0, "1920x1080p-60", kHdmiModes));
        fx.add(makeIface("tv0", "TV", 0, 1, 1, "720x576i-50", {"720x576i-50", "720x480i-60"}));
        if (withVga)
            fx.add(
                makeIface("vga1", "VGA", 1, 1, 1, "1024x768p-60", {"1024x768p-60", "800x600p-60"}));
        if (withBase) fx.addBase();
        dm = std::make_unique<DisplayManager>();
        dm->modeTrial().setClock(
            [this] { return ModeTrial::TimePoint(std::chrono::milliseconds(clockMs.load())); });
        dm->setTrialObserver(&trialBroadcast);
        follower = TestClient(server.path());
        // Once answered, the follower's connection is served and receives broadcasts.
        EXPECT_EQ(follower.command(1, "echo hi").size(), 1u);
    }
    ~Trials() { dm.reset(); }

    // Moves the clock to ms and lets the timer look at it.
    void at(long long ms) {
        clockMs = ms;
        dm->modeTrial().wake();
    }
    // The next broadcast within the bound, or "" when none comes.
    std::string broadcast(int timeoutMs = TestClient::kTimeoutMs) {
        auto m = follower.readMessage(timeoutMs);
        return m.has_value() ? m->raw : "";
    }
    std::string hdmiMode() const { return fx.attr("hdmi0", "mode"); }
    int remaining() const {
        ModeTrial::Snapshot s[ModeTrial::kDisplays];
        return dm->runningTrials(s) == 1 ? s[0].remainingSeconds : -1;
    }

    DisplayFixture fx;
    TestServer server;
    TrialBroadcast trialBroadcast{&server.listener()};
    std::atomic<long long> clockMs{0};
    std::unique_ptr<DisplayManager> dm;
    TestClient follower;
};

TEST(ModeTrialTest, RevertsAtTheDeadlineAndRestartsKeepTheFirstTarget) {
    Trials t;
    ASSERT_EQ(t.dm->tryMode(0, "HDMI", "1280x720p-60", 10), DisplayManager::TrialStarted);
    EXPECT_EQ(t.broadcast(), "610 Mode trial started 0 HDMI 1280x720p-60 10");
    EXPECT_EQ(t.hdmiMode(), "1280x720p-60\n");

    // A second try restarts the clock at 8 s: nothing is due at 12 s.
    t.at(8000);
    ASSERT_EQ(t.dm->tryMode(0, "HDMI", "720x576p-50", 10), DisplayManager::TrialStarted);
    EXPECT_EQ(t.broadcast(), "610 Mode trial started 0 HDMI 720x576p-50 10");
    t.at(12000);
    EXPECT_EQ(t.remaining(), 6);
    t.at(17999);
    EXPECT_EQ(t.broadcast(200), "");
    EXPECT_EQ(t.remaining(), 1);
    EXPECT_EQ(t.hdmiMode(), "720x576p-50\n");

    t.at(18000);
    EXPECT_EQ(t.broadcast(), "610 Mode trial reverted 0 HDMI 1920x1080p-60");
    EXPECT_EQ(t.hdmiMode(), "1920x1080p-60\n");
    EXPECT_EQ(t.remaining(), -1);
    EXPECT_EQ(t.dm->confirmTrial(0), DisplayManager::TrialNone);

    // A trial after the revert takes the mode as it is now for its target.
    ASSERT_EQ(t.dm->tryMode(0, "HDMI", "1280x720p-60", 5), DisplayManager::TrialStarted);
    EXPECT_EQ(t.dm->confirmTrial(0), DisplayManager::TrialConfirmed);
    ASSERT_EQ(t.dm->tryMode(0, "HDMI", "720x576p-50", 5), DisplayManager::TrialStarted);
    t.at(30000);
    EXPECT_EQ(t.broadcast(), "610 Mode trial started 0 HDMI 1280x720p-60 5");
    EXPECT_EQ(t.broadcast(), "610 Mode trial confirmed 0 HDMI 1280x720p-60");
    EXPECT_EQ(t.broadcast(), "610 Mode trial started 0 HDMI 720x576p-50 5");
    EXPECT_EQ(t.broadcast(), "610 Mode trial reverted 0 HDMI 1280x720p-60");
}

TEST(ModeTrialTest, SaveWritesTheRevertTargetAndTheTrialGoesOn) {
    Trials t(true);
    ASSERT_EQ(t.dm->tryMode(0, "HDMI", "1280x720p-60", 30), DisplayManager::TrialStarted);
    t.dm->saveConfig();
    EXPECT_EQ(readFile(t.fx.host("/cache/display.cfg")),
              "display=0,iface=4,enable=1,mode=1920x1080p-60\n"
              "display=0,iface=1,enable=0,mode=720x576i-50\n");
    const RecordFields record = recordFields(readFile(t.fx.host(EmulatedDevice::kBootPartition)));
    EXPECT_EQ(describe(record),
              describe(RecordFields{1920, 1080, 0, 4, 60, 0, 720, 576, 1, 0, 50, 0}));
    // The trial's mode is still what the interface shows and remembers.
    EXPECT_STREQ(findNode(*t.dm, "hdmi0")->mode, "1280x720p-60");
    EXPECT_EQ(t.remaining(), 30);
    EXPECT_EQ(t.dm->revertTrial(0), DisplayManager::TrialReverted);
}

TEST(ModeTrialTest, ATrialDueDuringASlowSaveIsRevertedBeforeTheSaveEnds) {
    Trials t(true);
    ASSERT_EQ(t.dm->tryMode(0, "HDMI", "1280x720p-60", 10), DisplayManager::TrialStarted);
    EXPECT_EQ(t.broadcast(), "610 Mode trial started 0 HDMI 1280x720p-60 10");
    // Storage whose every flush takes 2 s: the save takes several seconds.
    FaultyFiles slowDisk(FileSystem::kernel());
    slowDisk.slow(FaultyFiles::kFsync, std::chrono::seconds(2));
    FileSystem::setBackend(&slowDisk);
    std::atomic<bool> saveDone{false};
    int saved = -1;
    std::thread saver([&] {
        saved = t.dm->saveConfig();
        saveDone = true;
    });
    // The save has taken what it writes and is writing it.
    ASSERT_TRUE(waitUntil([&] { return slowDisk.count(FaultyFiles::kCreateTemp) > 0; }, 5000));
    // The deadline passes meanwhile: the revert is not held up by the save.
    t.at(10000);
    const bool reverted = waitUntil([&] { return t.hdmiMode() == "1920x1080p-60\n"; }, 3000);
    EXPECT_TRUE(reverted) << "the revert waited for the save";
    EXPECT_FALSE(saveDone.load()) << "the save ended before the revert";
    EXPECT_EQ(t.broadcast(), "610 Mode trial reverted 0 HDMI 1920x1080p-60");
    // Whoever hears of the revert finds the trial record gone already.
    EXPECT_NE(access(t.fx.host("/cache/display.trial").c_str(), F_OK), 0);
    saver.join();
    // Only what was written is flushed, each once: the save's marker and
    // its folder, the file and its folder, the boot record, the folder of
    // the removed marker for the save; the folder of the removed trial
    // record for the revert (which may still be at it).
    EXPECT_TRUE(waitUntil([&] { return slowDisk.count(FaultyFiles::kFsync) >= 7; }, 5000));
    FileSystem::setBackend(nullptr);
    EXPECT_EQ(slowDisk.count(FaultyFiles::kFsync), 7);
    EXPECT_EQ(saved, 0);
    // The save wrote what it took: the trial's way back, not its mode.
    EXPECT_EQ(readFile(t.fx.host("/cache/display.cfg")),
              "display=0,iface=4,enable=1,mode=1920x1080p-60\n"
              "display=0,iface=1,enable=0,mode=720x576i-50\n");
}

TEST(ModeTrialTest, APlugDuringASlowTrialStartIsReactedToAtOnceAndTheStartSeesWhatItChanged) {
    const struct {
        const char *label;
        int display;
        const char *iface;
        const char *mode;
        const char *entry;   // the interface's folder
        const char *target;  // the record's way back
        int type;            // of the record's entry
        bool startedAgain;   // the plug changed the interface on trial
    } cases[] = {
        // The plug switches display 0 from TV to HDMI; display 1 is not touched.
        {"other display", 1, "VGA", "800x600p-60", "vga1", "1024x768p-60", IFACE_VGA, false},
        // The plug turns the TV on trial off: the start is made again on that.
        {"interface the plug turns off", 0, "TV", "720x480i-60", "tv0", "720x576i-50", IFACE_TV,
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Trials t(true, true);
        t.dm->setSleep([](unsigned) {});
        // HDMI unplugged: TV has display 0.
        t.fx.setAttr("hdmi0", "connect", "0\n");
        t.dm->setHDMIDisable(0);
        ASSERT_EQ(t.fx.attr("tv0", "enable"), "1");
        LogCapture log;
        // Storage whose every flush takes 500 ms: a record takes a second.
        FaultyFiles slowDisk(FileSystem::kernel());
        slowDisk.slow(FaultyFiles::kFsync, std::chrono::milliseconds(500));
        FileSystem::setBackend(&slowDisk);
        std::atomic<bool> tryDone{false};
        DisplayManager::TrialResult result = DisplayManager::TrialFailed;
        std::thread trier([&] {
            result = t.dm->tryMode(c.display, c.iface, c.mode, 30);
            tryDone = true;
        });
        // The record is being written: a plug now is reacted to at once.
        ASSERT_TRUE(waitUntil([&] { return slowDisk.count(FaultyFiles::kCreateTemp) > 0; }, 5000));
        t.fx.setAttr("hdmi0", "connect", "1\n");
        t.dm->setHDMIEnable(0);
        EXPECT_FALSE(tryDone.load()) << "the plug waited for the trial's record";
        EXPECT_EQ(t.fx.attr("hdmi0", "enable"), "1");
        EXPECT_EQ(t.fx.attr("tv0", "enable"), "0");
        trier.join();
        FileSystem::setBackend(nullptr);

        EXPECT_EQ(result, DisplayManager::TrialStarted);
        EXPECT_EQ(t.fx.attr(c.entry, "mode"), std::string(c.mode) + "\n");
        EXPECT_EQ(log.count("[tryMode] display " + std::to_string(c.display) + " iface " + c.iface +
                            " changed while its trial record was written: started again"),
                  c.startedAgain ? 1 : 0);
        // On disk: the way back of the trial that runs.
        TrialRecord::Entry entries[TrialRecord::kEntriesMax];
        int count = 0;
        bool malformed = false;
        ASSERT_TRUE(TrialRecord::load(entries, &count, &malformed));
        ASSERT_EQ(count, 1);
        EXPECT_EQ(entries[0].display, c.display);
        EXPECT_EQ(entries[0].type, c.type);
        EXPECT_STREQ(entries[0].mode, c.target);
        EXPECT_EQ(t.dm->revertTrial(c.display), DisplayManager::TrialReverted);
        EXPECT_EQ(t.fx.attr(c.entry, "mode"), std::string(c.target) + "\n");
    }
}

// A trial on HDMI is reverted before the polls; a trial on TV is overtaken
// after them, when TV is given back the display in its chosen mode.
TEST(ModeTrialTest, UnplugRevertsOnlyATrialOnHdmiBeforeThePolls) {
    const struct {
        const char *iface;
        const char *mode;
        std::string after;  // the first broadcast after the unplug
        bool reverted;      // before the polls
    } cases[] = {
        {"HDMI", "1280x720p-60", "610 Mode trial reverted 0 HDMI 1920x1080p-60", true},
        {"TV", "720x480i-60", "610 Mode trial ended 0 TV 720x576i-50", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.iface);
        Trials t;
        t.fx.setAttr("hdmi0", "connect", "0\n");
        ASSERT_EQ(t.dm->tryMode(0, c.iface, c.mode, 600), DisplayManager::TrialStarted);
        ASSERT_NE(t.broadcast(), "");
        // The polls find the sink gone at once; what was written before the
        // first of them is kept.
        IoRecorder rec;
        int polls = 0;
        Strings beforePolls;
        t.dm->setSleep([&](unsigned) {
            if (polls++ == 0) beforePolls = shortTrace(rec);
        });
        t.dm->setHDMIDisable(0);
        EXPECT_EQ(t.broadcast(200), c.after);
        EXPECT_EQ(std::count(beforePolls.begin(), beforePolls.end(), "hdmi0/mode=1920x1080p-60\n"),
                  c.reverted ? 1 : 0);
        EXPECT_EQ(t.remaining(), -1);
        EXPECT_EQ(polls, 30);
    }
}

TEST(ModeTrialTest, CommandsAreAnsweredWhileARevertIsDueAndOneOfConfirmAndRevertWins) {
    Trials t;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const long long base = round * 10000LL;
        ASSERT_EQ(t.dm->tryMode(0, "HDMI", "1280x720p-60", 1), DisplayManager::TrialStarted);
        ASSERT_EQ(t.broadcast(), "610 Mode trial started 0 HDMI 1280x720p-60 1");
        // The deadline passes while commands run on another thread.
        std::atomic<bool> confirmed{false};
        std::thread commands([&] {
            DisplayReplyClient cli;
            for (int i = 0; i < 20; ++i) ModeCmd::replyGet(&cli, *t.dm, 0, "HDMI");
            EXPECT_EQ(cli.replies().size(), 20u);
            confirmed = t.dm->confirmTrial(0) == DisplayManager::TrialConfirmed;
        });
        t.at(base + 1000);
        commands.join();
        const std::string ended = t.broadcast();
        if (confirmed) {
            EXPECT_EQ(ended, "610 Mode trial confirmed 0 HDMI 1280x720p-60");
            EXPECT_EQ(t.hdmiMode(), "1280x720p-60\n");
        } else {
            EXPECT_EQ(ended, "610 Mode trial reverted 0 HDMI 1920x1080p-60");
            EXPECT_EQ(t.hdmiMode(), "1920x1080p-60\n");
        }
        // Exactly one end per trial.
        EXPECT_EQ(t.broadcast(50), "");
        EXPECT_EQ(t.dm->revertTrial(0), DisplayManager::TrialNone);
        t.dm->setMode(0, "HDMI", "1920x1080p-60");
        t.at(base + 5000);
    }
}

}  // namespace
