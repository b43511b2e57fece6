// The hot-plug reaction: HDMI taking a display over on a plug, the other
// interfaces coming back after an unplug, and the pauses taken without the lock.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "command/InterfaceCmd.h"
#include "command/ModeCmd.h"
#include "display/DisplayManager.h"
#include "platform/Log.h"
#include "support/DisplayFixture.h"
#include "support/DisplayReplyClient.h"

namespace {

using Strings = std::vector<std::string>;
using Iface = EmulatedDevice::Interface;

// Builds an interface whose own mode is also the only entry in its mode list. A mode write goes
// through only for a listed mode, so writing this one back succeeds and shows up in the trace.
// Only HDMI gets an audio text.
Iface dev(const std::string &entry, const std::string &type, int property, int connect,
          const std::string &mode) {
    Iface i = makeIface(entry, type, property, connect, 0, mode, {mode});
    if (type == "HDMI") i.audioinfo = "PCM 2ch 48kHz";
    return i;
}

Strings cat(std::initializer_list<Strings> parts) {
    Strings out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The plug reaction pauses for half a second (500000 microseconds) before it copies the sink audio
// text into the property. The newline is part of the attribute's content and is kept.
const Strings kPlugAudio = {"cmd:sleep 500000", "prop:media.sink.audio=PCM 2ch 48kHz\n"};
const Strings kUnplugAudio = {"prop:media.sink.audio=PCM 2ch 48kHz\n"};
// The parentheses matter here: they build n copies of one pause entry. With n = 30 this is 30
// waits of 10 ms, 300 ms in total.
Strings polls(int n) {
    return Strings(n, "cmd:sleep 10000");
}

// A manager over the given interfaces, with the gate closed so that start-up
// writes nothing; each pause is recorded in the trace as "cmd:sleep <usec>".
struct Bench {
    // The interfaces have to be in the fixture before the manager is constructed, because its node
    // lists are used straight afterwards with no further scan.
    explicit Bench(const std::vector<Iface> &ifaces) {
        for (const auto &i : ifaces) fx.add(i);
        dm = std::make_unique<DisplayManager>();
        dm->setSleep([this](unsigned usec) {
            // Pauses go into the same trace as the attribute writes, so a test can check where a
            // pause falls among them.
            IoTrace::record(IoTrace::Command, ("sleep " + std::to_string(usec)).c_str());
            // Counted before the hook runs, so onSleep receives 1 for the first pause. The hook
            // runs on the thread that is pausing, inside the reaction.
            ++sleeps;
            if (onSleep) onSleep(sleeps);
        });
    }
    // Searches the main list, then the auxiliary one, comparing the full sysfs path. Returns null
    // when no node has that entry name.
    DisplayNode *node(const std::string &entry) const {
        for (DisplayNode *list : {dm->mMainDisplayList, dm->mAuxDisplayList})
            for (DisplayNode *n = list; n != nullptr; n = n->next)
                if (std::string(n->path) == "/sys/class/display/" + entry) return n;
        return nullptr;
    }
    // Sets the enable states the reaction starts from, e.g. {{"tv0", 1}}.
    void enable(const std::vector<std::pair<std::string, int>> &states) {
        for (const auto &[entry, value] : states) {
            DisplayNode *n = node(entry);
            // A failed assertion leaves only this helper, after setting the states before it; the
            // calling test continues.
            ASSERT_NE(n, nullptr) << entry;
            // Changes the field in memory only, so the enable attribute on disk keeps its content
            // and no write is recorded.
            n->enable = value;
        }
    }

    // Declared before the manager so that it is destroyed after it: the emulated device outlasts
    // the manager that uses it.
    DisplayFixture fx;
    std::unique_ptr<DisplayManager> dm;
    int sleeps = 0;
    std::function<void(int)> onSleep;
};

// One start state and the complete trace expected from it, in order; an empty trace means the
// reaction writes nothing and does not pause.
struct HotplugCase {
    const char *label;
    std::vector<Iface> ifaces;
    std::vector<std::pair<std::string, int>> enables;
    int display;
    Strings trace;
};

TEST(DisplayHotplugTest, PlugLetsHdmiTakeOverFromLowerRankedInterfaces) {
    const Iface hdmi = dev("hdmi0", "HDMI", 0, 1, "1920x1080p-60");
    const Strings hdmiOn = {"hdmi0/mode=1920x1080p-60\n", "hdmi0/enable=1", "led:hdmi0=1"};
    // The interface that gives way is switched off before HDMI gets its mode, its enable and its
    // LED, in that order. HDMI already on is written again in full. With LCD on, HDMI stays off,
    // yet the pause and audio refresh still happen. Index 2 reaches the interfaces created with
    // property 1.
    const HotplugCase cases[] = {
        {"LCD keeps the display",
         {dev("lcd0", "LCD", 0, 1, "1280x800p-60"), hdmi},
         {{"lcd0", 1}, {"hdmi0", 0}},
         0,
         kPlugAudio},
        {"TV gives way",
         {hdmi, dev("tv0", "TV", 0, 1, "720x576i-50")},
         {{"hdmi0", 0}, {"tv0", 1}},
         0,
         cat({{"tv0/enable=0", "led:tv0=0"}, hdmiOn, kPlugAudio})},
        {"YPbPr gives way",
         {hdmi, dev("ypbpr0", "YPbPr", 0, 1, "720x576i-50")},
         {{"hdmi0", 0}, {"ypbpr0", 1}},
         0,
         cat({{"ypbpr0/enable=0", "led:ypbpr0=0"}, hdmiOn, kPlugAudio})},
        {"VGA gives way",
         {hdmi, dev("vga0", "VGA", 0, 1, "1024x768p-60")},
         {{"hdmi0", 0}, {"vga0", 1}},
         0,
         cat({{"vga0/enable=0", "led:vga0=0"}, hdmiOn, kPlugAudio})},
        {"nothing else on, HDMI off",
         {hdmi, dev("tv0", "TV", 0, 1, "720x576i-50")},
         {{"hdmi0", 0}, {"tv0", 0}},
         0,
         cat({hdmiOn, kPlugAudio})},
        {"nothing else on, HDMI already on",
         {hdmi, dev("tv0", "TV", 0, 1, "720x576i-50")},
         {{"hdmi0", 1}, {"tv0", 0}},
         0,
         cat({hdmiOn, kPlugAudio})},
        {"auxiliary display (any non-zero index)",
         {dev("hdmi1", "HDMI", 1, 1, "1280x720p-60"), dev("vga1", "VGA", 1, 1, "1024x768p-60")},
         {{"hdmi1", 0}, {"vga1", 1}},
         2,
         cat({{"vga1/enable=0", "led:vga1=0", "hdmi1/mode=1280x720p-60\n", "hdmi1/enable=1",
               "led:hdmi1=1"},
              kPlugAudio})},
        {"a single interface: no write, no pause, no audio refresh", {hdmi}, {{"hdmi0", 0}}, 0, {}},
        {"no HDMI on the display",
         {dev("vga0", "VGA", 0, 1, "1024x768p-60"), dev("tv0", "TV", 0, 1, "720x576i-50")},
         {{"vga0", 1}, {"tv0", 0}},
         0,
         {}},
        {"a display without interfaces", {hdmi}, {}, 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Bench b(c.ifaces);
        b.enable(c.enables);
        // Started after the enable states are set, so the trace holds just what the reaction does.
        IoRecorder rec;
        LogCapture log;
        b.dm->setHDMIEnable(c.display);
        EXPECT_EQ(shortTrace(rec), c.trace);
        // The line is expected once in every case, including those where the reaction changes
        // nothing.
        EXPECT_EQ(log.count(ANDROID_LOG_DEBUG, "Displaymanager",
                            "[setHDMIEnable] display " + std::to_string(c.display)),
                  1);
    }
}

TEST(DisplayHotplugTest, PlugRefreshesHdmiConnectInMemoryOnly) {
    Bench b(
        {dev("lcd0", "LCD", 0, 1, "1280x800p-60"), dev("hdmi0", "HDMI", 0, 0, "1920x1080p-60")});
    b.enable({{"lcd0", 1}});
    // The manager was built while this attribute read 0, so the 1 expected below can only come
    // from a fresh read during the reaction.
    b.fx.setAttr("hdmi0", "connect", "1\n");
    b.dm->setHDMIEnable(0);
    EXPECT_EQ(b.node("hdmi0")->connect, 1);
    EXPECT_EQ(b.node("hdmi0")->enable, 0);
    EXPECT_EQ(b.node("lcd0")->enable, 1);
}

TEST(DisplayHotplugTest, UnplugRestoresTheOtherConnectedInterfaces) {
    const Iface hdmi = dev("hdmi0", "HDMI", 0, 0, "1920x1080p-60");
    // HDMI itself gets no write in any case. In the first case tv0 stays off because it is
    // disconnected. HDMI being off beforehand, or another interface being on after it, prevents a
    // restore but not the 30 polls. Without HDMI there is no audio refresh, and a lone interface
    // skips the polls.
    const HotplugCase cases[] = {
        {"every connected interface that is off comes back",
         {hdmi, dev("vga0", "VGA", 0, 1, "1024x768p-60"),
          dev("ypbpr0", "YPbPr", 0, 1, "720x576p-50"), dev("tv0", "TV", 0, 0, "720x576i-50")},
         {{"hdmi0", 1}, {"vga0", 0}, {"ypbpr0", 0}, {"tv0", 0}},
         0,
         cat({kUnplugAudio,
              polls(30),
              {"vga0/mode=1024x768p-60\n", "vga0/enable=1", "led:vga0=1",
               "ypbpr0/mode=720x576p-50\n", "ypbpr0/enable=1", "led:ypbpr0=1"}})},
        {"an enabled interface after HDMI blocks the restore",
         {hdmi, dev("vga0", "VGA", 0, 1, "1024x768p-60"), dev("tv0", "TV", 0, 1, "720x576i-50")},
         {{"hdmi0", 1}, {"vga0", 0}, {"tv0", 1}},
         0,
         cat({kUnplugAudio, polls(30)})},
        {"HDMI was not on",
         {hdmi, dev("tv0", "TV", 0, 1, "720x576i-50")},
         {{"hdmi0", 0}, {"tv0", 0}},
         0,
         cat({kUnplugAudio, polls(30)})},
        {"no HDMI: all polls, no change",
         {dev("vga0", "VGA", 0, 1, "1024x768p-60"), dev("tv0", "TV", 0, 1, "720x576i-50")},
         {{"vga0", 0}, {"tv0", 0}},
         0,
         polls(30)},
        {"a single interface: audio only", {hdmi}, {{"hdmi0", 1}}, 0, kUnplugAudio},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Bench b(c.ifaces);
        b.enable(c.enables);
        IoRecorder rec;
        LogCapture log;
        b.dm->setHDMIDisable(c.display);
        EXPECT_EQ(shortTrace(rec), c.trace);
        EXPECT_EQ(log.count(ANDROID_LOG_DEBUG, "Displaymanager", "[setHDMIDisable] display 0"), 1);
    }
}

TEST(DisplayHotplugTest, UnplugIgnoredWhenTheSinkComesBackWithinThePolls) {
    Bench b({dev("hdmi0", "HDMI", 0, 0, "1920x1080p-60"), dev("tv0", "TV", 0, 1, "720x576i-50")});
    b.enable({{"hdmi0", 1}, {"tv0", 0}});
    // The sink returns during the fifth pause, so the connect read that follows it sees 1 and the
    // reaction ends there: five polls instead of 30, and tv0 stays off.
    b.onSleep = [&b](int n) {
        if (n == 5) b.fx.setAttr("hdmi0", "connect", "1\n");
    };
    IoRecorder rec;
    b.dm->setHDMIDisable(0);
    EXPECT_EQ(shortTrace(rec), cat({kUnplugAudio, polls(5)}));
    EXPECT_EQ(b.node("tv0")->enable, 0);
}

TEST(DisplayHotplugTest, EventBeforeInitChangesNothing) {
    Bench b({dev("hdmi0", "HDMI", 0, 1, "1920x1080p-60"), dev("tv0", "TV", 0, 1, "720x576i-50")});
    b.enable({{"hdmi0", 1}, {"tv0", 1}});
    // With this flag cleared both reactions return before their log line, their first write and
    // their first pause, although the states set above would give a plug work to do.
    b.dm->mInitialized = 0;
    IoRecorder rec;
    LogCapture log;
    b.dm->setHDMIEnable(0);
    b.dm->setHDMIDisable(0);
    EXPECT_TRUE(rec.events().empty());
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(b.sleeps, 0);
}

TEST(DisplayHotplugTest, PausesAreTakenWithoutTheLock) {
    Bench b({dev("hdmi0", "HDMI", 0, 0, "1920x1080p-60"), dev("tv0", "TV", 0, 1, "720x576i-50")});
    b.enable({{"hdmi0", 1}, {"tv0", 0}});
    int served = 0;
    // Kept until the reaction is over, so that a held lock fails the test
    // instead of blocking it.
    std::vector<std::future<void>> others;
    b.onSleep = [&](int) {
        // Another thread's locked operation completes while the reaction pauses.
        others.push_back(std::async(std::launch::async, [&] { b.dm->saveConfig(); }));
        if (others.back().wait_for(std::chrono::seconds(2)) == std::future_status::ready) ++served;
    };
    b.dm->setHDMIEnable(0);
    b.dm->setHDMIDisable(0);
    // One pause from the plug plus 30 polls from the unplug, as HDMI reads disconnected
    // throughout.
    EXPECT_EQ(b.sleeps, 31);
    EXPECT_EQ(served, 31);
}

TEST(DisplayHotplugTest, PlugAndUnplugOnTwoThreads) {
    // HDMI reads disconnected, so every unplug that finds HDMI last on restores
    // VGA and TV, and every plug switches one of them off again.
    Bench b({dev("hdmi0", "HDMI", 0, 0, "1920x1080p-60"), dev("vga0", "VGA", 0, 1, "1024x768p-60"),
             dev("tv0", "TV", 0, 1, "720x576i-50")});
    // Replaces the recording pause, whose plain counter would otherwise be incremented by two
    // threads at once. Yielding invites the threads to interleave at each pause.
    b.dm->setSleep([](unsigned) { std::this_thread::yield(); });
    std::thread plug([&] {
        for (int i = 0; i < 20; ++i) b.dm->setHDMIEnable(0);
    });
    std::thread unplug([&] {
        for (int i = 0; i < 20; ++i) b.dm->setHDMIDisable(0);
    });
    plug.join();
    unplug.join();
    // Neither reaction ever switches HDMI off.
    EXPECT_EQ(b.node("hdmi0")->enable, 1);
    // The attribute on disk must agree with the field in memory after both threads have finished.
    EXPECT_EQ(b.fx.attr("hdmi0", "enable"), "1");
}

TEST(DisplayHotplugTest, CommandsRunWhileTheReactionRuns) {
    DisplayFixture fx;
    fx.addProfile("stb");
    DisplayManager dm;
    dm.setSleep([](unsigned) { std::this_thread::yield(); });
    // Plug and unplug alternate on this thread while the main thread issues commands on the same
    // display.
    std::thread events([&] {
        for (int i = 0; i < 20; ++i) {
            dm.setHDMIEnable(0);
            dm.setHDMIDisable(0);
        }
    });
    DisplayReplyClient cli;
    int asked = 0;
    for (int i = 0; i < 20; ++i) {
        InterfaceCmd::replyList(&cli, dm, 0);
        InterfaceCmd::replyCurrent(&cli, dm, 0);
        ModeCmd::replyList(&cli, dm, 0, "HDMI");
        ModeCmd::replyGet(&cli, dm, 0, "TV");
        ModeCmd::reply3DModes(&cli, dm, 0, "HDMI");
        ModeCmd::reply3DMode(&cli, dm, 0, "HDMI");
        // Counts the six reply calls above; the changes below send nothing to the client. Over 20
        // rounds this comes to 120.
        asked += 6;
        // Even rounds switch TV off and odd rounds switch it on, while the HDMI mode alternates
        // too, so the reaction keeps meeting changed states.
        dm.enableIface(0, "TV", i % 2);
        dm.setMode(0, "HDMI", i % 2 ? "1280x720p-60" : "1920x1080p-60");
        dm.switchInterface(0);
        dm.set3DMode(0, "HDMI", "8");
        dm.saveConfig();
    }
    // The thread uses the manager by reference, so it has to end before the manager goes out of
    // scope.
    events.join();
    int finals = 0;
    // Replies starting with 1, such as the 111 lines of a mode list, are partial; any other code
    // ends an answer. The search from position 0 tests just the first character. Each request must
    // produce exactly one final reply on balance, so a lost or doubled one changes the sum.
    for (const auto &r : cli.replies()) finals += r.rfind("1", 0) != 0;
    EXPECT_EQ(finals, asked);
}

}  // namespace
