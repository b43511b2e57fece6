// The chosen mode and the mode written: every write the daemon makes by itself
// (start-up, plug, unplug restore, interface switch) is one the interface's
// `modes` lists, the chosen mode stays for the sink that lists it, and only a
// client's choice changes it and what is saved.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/BaseParameter.h"
#include "display/DisplayManager.h"
#include "platform/Log.h"
#include "support/DisplayFixture.h"

namespace {

using Strings = std::vector<std::string>;
using Iface = EmulatedDevice::Interface;

const Strings kSink4k = {"3840x2160p-60", "3840x2160p-30", "1920x1080p-60", "1280x720p-60"};
const Strings kSink1080 = {"1920x1080p-60", "1920x1080p-50", "1920x1080i-60", "1280x720p-60",
                           "720x576p-50"};
const Strings kTvModes = {"720x576i-50", "720x480i-60"};

// Only the writes of `mode` attributes, as "entry/mode=TEXT" without the newline.
Strings modeWrites(const IoRecorder &rec) {
    Strings out;
    for (std::string w : shortTrace(rec)) {
        if (w.find("/mode=") == std::string::npos) continue;
        if (!w.empty() && w.back() == '\n') w.pop_back();
        out.push_back(w);
    }
    return out;
}

// A manager over HDMI and TV of display 0 (and what else a case adds), the
// gate open so that start-up writes; the hot-plug pauses are skipped.
struct Box {
    explicit Box(const std::vector<Iface> &ifaces, const std::string &config = "") {
        for (const Iface &i : ifaces) fx.add(i);
        fx.addBase();
        if (!config.empty()) writeFile(fx.host("/cache/display.cfg"), config);
    }
    void start() {
        dm = std::make_unique<DisplayManager>();
        dm->setSleep([](unsigned) {});
    }
    DisplayNode *node(const std::string &entry) const { return findNode(*dm, entry); }
    std::string chosen(const std::string &entry) const { return node(entry)->chosen; }
    std::string current(const std::string &entry) const { return node(entry)->mode; }
    std::string saved() const { return readFile(fx.host("/cache/display.cfg")); }
    // A new sink on the HDMI interface: its modes, connected.
    void sink(const Strings &modes) {
        fx.setAttr("hdmi0", "modes", EmulatedDevice::modesText(modes));
        fx.setAttr("hdmi0", "connect", "1\n");
    }

    DisplayFixture fx;
    std::unique_ptr<DisplayManager> dm;
};

std::string pickLine(const std::string &display, const std::string &iface,
                     const std::string &chosen, const std::string &written, int rule) {
    return "[pickMode] display " + display + " iface " + iface + " chosen " + chosen +
           " not in modes, writing " + written + " (rule " + std::to_string(rule) + ")";
}

// Each place the daemon writes a mode by itself, with a list that lacks the
// chosen mode: the list's pick is written and shown, the chosen mode kept,
// and the pick logged at info priority with both texts and the rule.
TEST(ModeChosenTest, EveryWriteOfTheDaemonsOwnIsAListedMode) {
    struct Case {
        const char *label;
        std::vector<Iface> ifaces;
        std::string config;
        std::function<void(Box &)> act;  // after start-up; null: start-up is the act
        Strings writes;                  // mode writes of the act
        std::string entry, chosen, current;
        std::string log;
    };
    const Case cases[] = {
        {"start-up, main display: the driver's 4K mode on a 1080p set",
         {makeIface("hdmi0", "HDMI", 0, 1, 1, "3840x2160p-60", kSink1080),
          makeIface("tv0", "TV", 0, 1, 0, "720x576i-50", kTvModes)},
         "",
         nullptr,
         {"hdmi0/mode=1920x1080p-60", "tv0/mode=720x576i-50"},
         "hdmi0",
         "3840x2160p-60",
         "1920x1080p-60",
         pickLine("0", "HDMI", "3840x2160p-60", "1920x1080p-60", 2)},
        {"start-up, saved choice: the saved SD mode on an HD-only set",
         {makeIface("hdmi0", "HDMI", 0, 1, 0, "1920x1080p-60",
                    {"1920x1080p-60", "1280x720p-50", "1280x720p-60"}),
          makeIface("tv0", "TV", 0, 1, 0, "720x576i-50", kTvModes)},
         "display=0,iface=4,enable=1,mode=720x480p-60\ndisplay=0,iface=1,enable=0,mode=720x576i-"
         "50\n",
         nullptr,
         {"hdmi0/mode=1280x720p-60", "tv0/mode=720x576i-50"},
         "hdmi0",
         "720x480p-60",
         "1280x720p-60",
         pickLine("0", "HDMI", "720x480p-60", "1280x720p-60", 3)},
        {"start-up, auxiliary display",
         {makeIface("vga1", "VGA", 1, 1, 1, "1280x1024p-60", {"1024x768p-60", "800x600p-60"})},
         "",
         nullptr,
         {"vga1/mode=1024x768p-60"},
         "vga1",
         "1280x1024p-60",
         "1024x768p-60",
         pickLine("1", "VGA", "1280x1024p-60", "1024x768p-60", 2)},
        {"plug: a 1080p set after a 4K one",
         {makeIface("hdmi0", "HDMI", 0, 0, 0, "3840x2160p-60", kSink4k),
          makeIface("tv0", "TV", 0, 1, 1, "720x576i-50", kTvModes)},
         "",
         [](Box &b) {
             b.sink(kSink1080);
             b.dm->setHDMIEnable(0);
         },
         {"hdmi0/mode=1920x1080p-60"},
         "hdmi0",
         "3840x2160p-60",
         "1920x1080p-60",
         pickLine("0", "HDMI", "3840x2160p-60", "1920x1080p-60", 2)},
        {"unplug restore: TV back in the mode of the same size its list has",
         {makeIface("hdmi0", "HDMI", 0, 1, 1, "1920x1080p-60", kSink1080),
          makeIface("tv0", "TV", 0, 1, 0, "720x480i-50", kTvModes)},
         "",
         [](Box &b) {
             b.fx.setAttr("hdmi0", "connect", "0\n");
             b.dm->setHDMIDisable(0);
         },
         {"tv0/mode=720x480i-60"},
         "tv0",
         "720x480i-50",
         "720x480i-60",
         pickLine("0", "TV", "720x480i-50", "720x480i-60", 1)},
        {"interface switch: the next interface in its list's first mode",
         {makeIface("hdmi0", "HDMI", 0, 1, 1, "1920x1080p-60", kSink1080),
          makeIface("tv0", "TV", 0, 1, 0, "1280x720p-60", kTvModes)},
         "",
         [](Box &b) { b.dm->switchInterface(0); },
         {"tv0/mode=720x576i-50"},
         "tv0",
         "1280x720p-60",
         "720x576i-50",
         pickLine("0", "TV", "1280x720p-60", "720x576i-50", 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Box b(c.ifaces, c.config);
        std::unique_ptr<IoRecorder> rec;
        std::unique_ptr<LogCapture> log;
        if (!c.act) {
            rec = std::make_unique<IoRecorder>();
            log = std::make_unique<LogCapture>();
        }
        b.start();
        if (c.act) {
            rec = std::make_unique<IoRecorder>();
            log = std::make_unique<LogCapture>();
            c.act(b);
        }
        EXPECT_EQ(modeWrites(*rec), c.writes);
        EXPECT_EQ(b.fx.attr(c.entry, "mode"), c.current + "\n");
        EXPECT_EQ(b.chosen(c.entry), c.chosen);
        EXPECT_EQ(b.current(c.entry), c.current);
        EXPECT_EQ(log->count(ANDROID_LOG_INFO, "Displaymanager", c.log), 1) << c.log;
    }
}

// An empty or unreadable list writes nothing, as before; a listed chosen mode
// is written as it is, and nothing is logged about a pick.
TEST(ModeChosenTest, NothingToPickWritesNothingAndAListedModeIsNoPick) {
    struct Case {
        const char *label;
        Strings modes;
        bool removeModes;
        Strings writes;
    };
    const Case cases[] = {
        {"empty list", {}, false, {"tv0/mode=720x576i-50"}},
        {"no modes attribute", {}, true, {"tv0/mode=720x576i-50"}},
        {"listed", kSink1080, false, {"hdmi0/mode=1280x720p-60", "tv0/mode=720x576i-50"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Box b({makeIface("hdmi0", "HDMI", 0, 1, 1, "1280x720p-60", c.modes),
               makeIface("tv0", "TV", 0, 1, 0, "720x576i-50", kTvModes)});
        if (c.removeModes) b.fx.removeAttr("hdmi0", "modes");
        IoRecorder rec;
        LogCapture log;
        b.start();
        EXPECT_EQ(modeWrites(rec), c.writes);
        EXPECT_EQ(b.chosen("hdmi0"), "1280x720p-60");
        EXPECT_EQ(b.current("hdmi0"), "1280x720p-60");
        for (const std::string &m : log.messages())
            EXPECT_EQ(m.find("[pickMode]"), std::string::npos) << m;
    }
}

// Only a client changes the chosen mode: a listed mode set, a confirmed trial,
// or a trial a mode set ends; an unlisted mode set (refused, the trial runs
// on), a trial running or reverted, and the pick do not. What is saved is the chosen mode.
TEST(ModeChosenTest, OnlyTheClientChoosesAndTheChoiceIsWhatIsSaved) {
    Box b({makeIface("hdmi0", "HDMI", 0, 1, 1, "1920x1080p-60", kSink1080),
           makeIface("tv0", "TV", 0, 1, 0, "720x576i-50", kTvModes)});
    b.start();
    auto expectModes = [&](const char *step, const std::string &chosen,
                           const std::string &current) {
        SCOPED_TRACE(step);
        EXPECT_EQ(b.chosen("hdmi0"), chosen);
        EXPECT_EQ(b.current("hdmi0"), current);
        EXPECT_EQ(b.fx.attr("hdmi0", "mode"), current + "\n");
    };
    auto expectSaved = [&](const char *step, const std::string &hdmi) {
        SCOPED_TRACE(step);
        b.dm->saveConfig();
        EXPECT_EQ(b.saved(), "display=0,iface=4,enable=1,mode=" + hdmi +
                                 "\ndisplay=0,iface=1,enable=0,mode=720x576i-50\n");
        char recHdmi[BaseParameter::kModeTextMax] = {};
        char recTv[BaseParameter::kModeTextMax] = {};
        long long bytes = 0;
        BaseParameter::peek(recHdmi, recTv, sizeof(recHdmi), &bytes);
        EXPECT_STREQ(recHdmi, hdmi.c_str());
    };

    b.dm->setMode(0, "HDMI", "1280x720p-60");
    expectModes("listed mode set", "1280x720p-60", "1280x720p-60");
    b.dm->setMode(0, "HDMI", "3840x2160p-60");
    expectModes("unlisted mode set changes nothing", "1280x720p-60", "1280x720p-60");

    ASSERT_EQ(b.dm->tryMode(0, "HDMI", "720x576p-50", 30), DisplayManager::TrialStarted);
    expectModes("trial running", "1280x720p-60", "720x576p-50");
    expectSaved("save during a trial", "1280x720p-60");
    ASSERT_EQ(b.dm->revertTrial(0), DisplayManager::TrialReverted);
    expectModes("trial reverted", "1280x720p-60", "1280x720p-60");

    ASSERT_EQ(b.dm->tryMode(0, "HDMI", "1920x1080i-60", 30), DisplayManager::TrialStarted);
    ASSERT_EQ(b.dm->confirmTrial(0), DisplayManager::TrialConfirmed);
    expectModes("trial confirmed", "1920x1080i-60", "1920x1080i-60");

    ASSERT_EQ(b.dm->tryMode(0, "HDMI", "1920x1080p-50", 30), DisplayManager::TrialStarted);
    EXPECT_EQ(b.dm->setMode(0, "HDMI", "3840x2160p-60"), DisplayManager::kNotOffered);
    expectModes("an unlisted mode set changes nothing: the trial runs on", "1920x1080i-60",
                "1920x1080p-50");
    ModeTrial::Snapshot trials[ModeTrial::kDisplays];
    EXPECT_EQ(b.dm->runningTrials(trials), 1);
    EXPECT_EQ(b.dm->setMode(0, "HDMI", "1920x1080p-50"), 0);
    expectModes("trial ended by a mode set: its mode stands", "1920x1080p-50", "1920x1080p-50");
    EXPECT_EQ(b.dm->runningTrials(trials), 0);

    // A sink without the chosen mode: the pick is shown, the choice saved.
    b.sink({"1280x720p-60", "1280x720p-50"});
    b.dm->setHDMIEnable(0);
    expectModes("picked on another sink", "1920x1080p-50", "1280x720p-50");
    expectSaved("save on the other sink", "1920x1080p-50");
    // The sink that lists the chosen mode comes back.
    b.sink(kSink1080);
    b.dm->setHDMIEnable(0);
    expectModes("the first sink back", "1920x1080p-50", "1920x1080p-50");
}

// Saved on one sink, started on another, the first plugged back: the chosen
// mode survives the start on a sink that lacks it, and comes back with the
// sink that lists it.
TEST(ModeChosenTest, SaveOnOneSinkStartOnAnotherPlugTheFirstBack) {
    Box b({makeIface("hdmi0", "HDMI", 0, 1, 1, "1920x1080p-60", kSink4k),
           makeIface("tv0", "TV", 0, 1, 0, "720x576i-50", kTvModes)});
    b.start();
    b.dm->setMode(0, "HDMI", "3840x2160p-60");
    b.dm->saveConfig();
    b.dm.reset();

    b.fx.setAttr("hdmi0", "modes", EmulatedDevice::modesText(kSink1080));
    b.start();
    EXPECT_EQ(b.fx.attr("hdmi0", "mode"), "1920x1080p-60\n");
    EXPECT_EQ(b.chosen("hdmi0"), "3840x2160p-60");
    b.dm->saveConfig();
    EXPECT_EQ(b.saved(),
              "display=0,iface=4,enable=1,mode=3840x2160p-60\n"
              "display=0,iface=1,enable=0,mode=720x576i-50\n");

    b.fx.setAttr("hdmi0", "connect", "0\n");
    b.dm->setHDMIDisable(0);
    b.sink(kSink4k);
    b.dm->setHDMIEnable(0);
    EXPECT_EQ(b.fx.attr("hdmi0", "mode"), "3840x2160p-60\n");
    EXPECT_EQ(b.current("hdmi0"), "3840x2160p-60");
}

}  // namespace
