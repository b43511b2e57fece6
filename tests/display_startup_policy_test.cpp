// The start-up policy as the driver sees it: the exact sequence of attribute
// writes and property sets after the framebuffer gate.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "display/DisplayManager.h"
#include "platform/Log.h"
#include "support/DisplayFixture.h"

namespace {

using Strings = std::vector<std::string>;
using Iface = EmulatedDevice::Interface;

// Traces given this path begin after the gate is opened, which leaves out what the scan did before
// it, such as its LED writes.
constexpr const char *kGate = "/sys/class/graphics/fb0/screen_info";
// Has no newline, whereas the traces expect "PCM 2ch 48kHz\n": the property takes the attribute's
// content with the newline that ends it.
constexpr const char *kAudio = "PCM 2ch 48kHz";

// An interface whose `modes` list holds its own mode; HDMI also has audio.
Iface dev(const std::string &entry, const std::string &type, int property, int connect, int enable,
          const std::string &mode) {
    // The list holds the one mode given. A case that saves a different mode has to extend the list
    // itself, as hdmi720 does below.
    Iface i = makeIface(entry, type, property, connect, enable, mode, {mode});
    if (type == "HDMI") i.audioinfo = kAudio;
    return i;
}

struct PolicyCase {
    const char *label;
    std::vector<Iface> ifaces;
    Strings trace;            // writes and property sets after the gate
    Strings logs;             // policy lines that must appear, in this order
    std::string config = "";  // content of /cache/display.cfg; empty: no file
};

// Runs one start-up from nothing: it builds the device tree and the saved file, starts recording,
// then makes a manager, whose constructor does all the work under test. The accesses after the
// gate and the policy's log lines are then compared in full, so an extra write or a changed order
// fails as much as a missing one.
void runCase(const PolicyCase &c) {
    SCOPED_TRACE(c.label);
    DisplayFixture fx;
    fx.addBase();
    for (const auto &i : c.ifaces) fx.add(i);
    // The file has to exist before the manager is made, since the saved choice is read during
    // construction.
    if (!c.config.empty()) writeFile(fx.host("/cache/display.cfg"), c.config);
    // Recorder and log capture start after the set-up and before the manager, so they see its
    // whole start-up and none of the fixture's own writes.
    IoRecorder rec;
    LogCapture log;
    DisplayManager dm;
    EXPECT_EQ(shortTrace(rec, kGate), c.trace);
    Strings policy;
    // Keeps the lines that start with either display's name and the exact text for a missing saved
    // file. Other messages may come or go without failing a case.
    for (const auto &m : log.messages())
        if (m.find("main display") == 0 || m.find("aux display") == 0 || m == "Read CFG File error")
            policy.push_back(m);
    EXPECT_EQ(policy, c.logs);
}

// Fits only cases without a saved file, because of its first line. It also has no "no interface is
// connected" line, which appears when a display has interfaces but none of them is connected.
const Strings kNoneFound = {"Read CFG File error", "main display enabled interface found 0",
                            "aux display enabled interface found 0"};

// Without a saved configuration: the fallback picks the main interface.
TEST(DisplayStartupPolicyTest, FallbackOnTheMainDisplay) {
    // The traces give a mode write and an audio set per interface in list order, then the enables,
    // each followed by its LED. "Found" counts the interface the fallback picked, even one that
    // was off: LCD with connect 1 and enable 0 gives 1. TV with enable 1 but connect 0 gives 0
    // when nothing is connected; the head of the list then gets its mode a second time and is
    // switched on. A TV picked by the fallback goes through 0 and then 1, while a TV switched on
    // as the unconnected head gets a single 1.
    const PolicyCase cases[] = {
        {"HDMI not connected, TV connected and on: HDMI forced on, TV restarted",
         {dev("hdmi0", "HDMI", 0, 0, 0, "1920x1080p-60"), dev("tv0", "TV", 0, 1, 1, "720x576i-50")},
         {"hdmi0/mode=1920x1080p-60\n", "prop:media.sink.audio=PCM 2ch 48kHz\n",
          "tv0/mode=720x576i-50\n", "prop:media.sink.audio=", "hdmi0/enable=1", "led:hdmi0=1",
          "tv0/enable=0", "led:tv0=0", "tv0/enable=1", "led:tv0=1"},
         {"Read CFG File error", "main display enabled interface found 1",
          "aux display enabled interface found 0"}},
        {"LCD connected, HDMI not: LCD chosen, HDMI still forced on",
         {dev("lcd0", "LCD", 0, 1, 0, "1280x800p-60"),
          dev("hdmi0", "HDMI", 0, 0, 0, "1920x1080p-60")},
         {"lcd0/mode=1280x800p-60\n", "prop:media.sink.audio=", "hdmi0/mode=1920x1080p-60\n",
          "prop:media.sink.audio=PCM 2ch 48kHz\n", "lcd0/enable=1", "led:lcd0=1", "hdmi0/enable=1",
          "led:hdmi0=1"},
         {"Read CFG File error", "main display enabled interface found 1",
          "aux display enabled interface found 0"}},
        {"HDMI and TV connected, TV on: HDMI chosen, TV switched off, HDMI's audio last",
         {dev("hdmi0", "HDMI", 0, 1, 0, "1920x1080p-60"), dev("tv0", "TV", 0, 1, 1, "720x576i-50")},
         {"hdmi0/mode=1920x1080p-60\n", "prop:media.sink.audio=PCM 2ch 48kHz\n",
          "tv0/mode=720x576i-50\n", "prop:media.sink.audio=", "hdmi0/enable=1", "led:hdmi0=1",
          "tv0/enable=0", "led:tv0=0", "prop:media.sink.audio=PCM 2ch 48kHz\n"},
         {"Read CFG File error", "main display enabled interface found 1",
          "aux display enabled interface found 0"}},
        {"only a connected TV, off: switched on through 0 then 1",
         {dev("tv0", "TV", 0, 1, 0, "720x576i-50")},
         {"tv0/mode=720x576i-50\n", "prop:media.sink.audio=", "tv0/enable=0", "led:tv0=0",
          "tv0/enable=1", "led:tv0=1"},
         {"Read CFG File error", "main display enabled interface found 1",
          "aux display enabled interface found 0"}},
        {"nothing connected: the head is switched on anyway, audio set again",
         {dev("hdmi0", "HDMI", 0, 0, 0, "1920x1080p-60"), dev("tv0", "TV", 0, 0, 1, "720x576i-50")},
         {"hdmi0/mode=1920x1080p-60\n", "prop:media.sink.audio=PCM 2ch 48kHz\n",
          "tv0/mode=720x576i-50\n", "prop:media.sink.audio=", "hdmi0/mode=1920x1080p-60\n",
          "hdmi0/enable=1", "led:hdmi0=1", "prop:media.sink.audio=PCM 2ch 48kHz\n"},
         {"Read CFG File error", "main display enabled interface found 0",
          "main display no interface is connected", "aux display enabled interface found 0"}},
        {"nothing connected, a TV head: a single 1, no switch-off first",
         {dev("tv0", "TV", 0, 0, 0, "720x576i-50")},
         {"tv0/mode=720x576i-50\n", "prop:media.sink.audio=", "tv0/mode=720x576i-50\n",
          "tv0/enable=1", "led:tv0=1", "prop:media.sink.audio="},
         {"Read CFG File error", "main display enabled interface found 0",
          "main display no interface is connected", "aux display enabled interface found 0"}},
        {"both lists empty", {}, {}, kNoneFound},
    };
    for (const auto &c : cases) runCase(c);
}

// Lacks the "Read CFG File error" line, since the cases that use it all have a saved file.
const Strings kMainFound = {"main display enabled interface found 1",
                            "aux display enabled interface found 0"};

// The saved choice decides which interfaces are on when the policy starts.
TEST(DisplayStartupPolicyTest, SavedChoiceOnTheMainDisplay) {
    // On and Off here mean connected and not connected. Both interfaces start with enable 0, so
    // whether HDMI gets switched on is left to the saved choice and the policy.
    const Iface hdmiOn = dev("hdmi0", "HDMI", 0, 1, 0, "1920x1080p-60");
    const Iface hdmiOff = dev("hdmi0", "HDMI", 0, 0, 0, "1920x1080p-60");
    Iface hdmi720 = hdmiOn;
    // The driver's own mode stays 1920x1080p-60 and the saved one is added to the list. A trace
    // that starts with 1280x720p-60 therefore shows that the saved mode was applied.
    hdmi720.modes = {"1920x1080p-60", "1280x720p-60"};
    // The saved states are laid over the scan before the policy counts. In the second case TV has
    // connect 0 in the driver but is saved on, which makes it count as connected and on: found is
    // 1. In the last case HDMI is saved on but not connected, so it stays off, and TV is saved
    // off: found is 0. The policy then goes by the driver's connect values, where TV has 1, and TV
    // is chosen without HDMI's enable being written.
    const PolicyCase cases[] = {
        {"HDMI connected and saved on, TV saved off: HDMI 1, TV 0, saved mode, HDMI's audio last",
         {hdmi720, dev("tv0", "TV", 0, 1, 0, "720x576i-50")},
         {"hdmi0/mode=1280x720p-60\n", "prop:media.sink.audio=PCM 2ch 48kHz\n",
          "tv0/mode=720x576i-50\n", "prop:media.sink.audio=", "hdmi0/enable=1", "led:hdmi0=1",
          "tv0/enable=0", "led:tv0=0", "prop:media.sink.audio=PCM 2ch 48kHz\n"},
         kMainFound,
         "display=0,iface=4,enable=1,mode=1280x720p-60\n"
         "display=0,iface=1,enable=0,mode=720x576i-50\n"},
        {"HDMI not connected, TV saved on: HDMI forced 1, TV restarted 0 then 1",
         {hdmiOff, dev("tv0", "TV", 0, 0, 0, "720x576i-50")},
         {"hdmi0/mode=1920x1080p-60\n", "prop:media.sink.audio=PCM 2ch 48kHz\n",
          "tv0/mode=720x576i-50\n", "prop:media.sink.audio=", "hdmi0/enable=1", "led:hdmi0=1",
          "tv0/enable=0", "led:tv0=0", "tv0/enable=1", "led:tv0=1"},
         kMainFound,
         "display=0,iface=4,enable=0,mode=1920x1080p-60\n"
         "display=0,iface=1,enable=1,mode=720x576i-50\n"},
        // TV has no line and keeps the state the scan gave it (on).
        {"HDMI connected and on, TV on too: TV gets a single 1, HDMI's audio last",
         {hdmiOn, dev("tv0", "TV", 0, 1, 1, "720x576i-50")},
         {"hdmi0/mode=1920x1080p-60\n", "prop:media.sink.audio=PCM 2ch 48kHz\n",
          "tv0/mode=720x576i-50\n", "prop:media.sink.audio=", "hdmi0/enable=1", "led:hdmi0=1",
          "tv0/enable=1", "led:tv0=1", "prop:media.sink.audio=PCM 2ch 48kHz\n"},
         kMainFound,
         "display=0,iface=4,enable=1,mode=1920x1080p-60\n"},
        // Nothing on after the saved choice; the fresh connect reads find TV.
        {"none on, HDMI not connected, TV connected: TV chosen, HDMI not written",
         {hdmiOff, dev("tv0", "TV", 0, 1, 0, "720x576i-50")},
         {"hdmi0/mode=1920x1080p-60\n", "prop:media.sink.audio=PCM 2ch 48kHz\n",
          "tv0/mode=720x576i-50\n", "prop:media.sink.audio=", "tv0/mode=720x576i-50\n",
          "tv0/enable=0", "led:tv0=0", "tv0/enable=1", "led:tv0=1", "prop:media.sink.audio="},
         {"main display enabled interface found 0", "aux display enabled interface found 0"},
         "display=0,iface=4,enable=1,mode=1920x1080p-60\n"
         "display=0,iface=1,enable=0,mode=720x576i-50\n"},
    };
    for (const auto &c : cases) runCase(c);
}

// The accesses that decide "media.sink.audio", after the gate: `audioinfo`
// reads, mode and enable writes (no LEDs) and property sets, shortened.
Strings audioTrace(const IoRecorder &rec) {
    Strings out;
    // Stays false until the gate is opened. The opening itself is skipped too, so the trace starts
    // with the first access after it.
    bool counting = false;
    for (const auto &e : rec.events()) {
        if (!counting) {
            counting = e.path == kGate && e.op == IoTrace::OpenRead;
            continue;
        }
        const std::string display = "/sys/class/display/";
        // Searching from position 0 makes this a test for the prefix. LED paths fall out here,
        // while property sets pass although their path is a bare name.
        if (e.path.rfind(display, 0) != 0 && e.op != IoTrace::Property) continue;
        // Property names are kept whole and display paths lose their common folder, so
        // "/sys/class/display/hdmi0/mode" becomes "hdmi0/mode".
        const std::string path = e.path.substr(e.op == IoTrace::Property ? 0 : display.size());
        // "/audioinfo" has 10 characters. The length check has to come first, or path.size() - 10
        // would wrap around for a shorter path and compare would throw.
        if (e.op == IoTrace::OpenRead && path.size() > 10 &&
            path.compare(path.size() - 10, 10, "/audioinfo") == 0)
            out.push_back("read:" + path);
        else if (e.op == IoTrace::Write)
            out.push_back(path + "=" + e.data);
        else if (e.op == IoTrace::Property)
            out.push_back("prop:" + path + "=" + e.data);
    }
    return out;
}

// After start-up "media.sink.audio" describes the HDMI sink that was switched
// on when it is connected: one more refresh from it, after the main display's
// enable writes and before the auxiliary pass, when another interface's
// refresh came last. Interfaces without a sink have an empty `audioinfo`.
TEST(DisplayStartupPolicyTest, SinkAudioDescribesTheSinkThatIsOn) {
    struct Case {
        const char *label;
        std::vector<Iface> ifaces;
        Strings trace;
        std::string property;     // "media.sink.audio" after start-up
        std::string config = "";  // content of /cache/display.cfg; empty: no file
        Strings missing = {};     // attributes removed: "entry/name"
    };
    // Takes its argument by value, so the interface passed in keeps its own audio text and only
    // the returned copy is emptied.
    auto noSink = [](Iface i) {
        i.audioinfo = "";
        return i;
    };
    const Iface hdmiOn = dev("hdmi0", "HDMI", 0, 1, 0, "1920x1080p-60");
    const Iface hdmiOff = dev("hdmi0", "HDMI", 0, 0, 0, "1920x1080p-60");
    const Iface tvOn = noSink(dev("tv0", "TV", 0, 1, 1, "720x576i-50"));
    // Belongs to display 1. Its mode write marks where the auxiliary pass begins in a trace, which
    // lets the first case show that HDMI's second refresh comes before it.
    const Iface vgaAux = noSink(dev("vga1", "VGA", 1, 1, 1, "1024x768p-60"));
    const std::string pcm = "PCM 2ch 48kHz\n";
    // The second refresh depends on who published last. With HDMI ahead of TV, TV's empty text
    // overwrites HDMI's, so hdmi0/audioinfo is read again after the enables. Behind LCD, HDMI was
    // last already and one read is enough. An HDMI that is not connected is still switched on but
    // gets no second refresh, so the property keeps whatever the last interface left: empty before
    // TV, HDMI's text after LCD. Interfaces of display 1 show no audio access at all.
    const Case cases[] = {
        {"HDMI connected, before TV: refreshed once more, before the auxiliary pass",
         {hdmiOn, tvOn, vgaAux},
         {"hdmi0/mode=1920x1080p-60\n", "read:hdmi0/audioinfo", "prop:media.sink.audio=" + pcm,
          "tv0/mode=720x576i-50\n", "read:tv0/audioinfo",
          "prop:media.sink.audio=", "hdmi0/enable=1", "tv0/enable=0", "read:hdmi0/audioinfo",
          "prop:media.sink.audio=" + pcm, "vga1/mode=1024x768p-60\n", "vga1/enable=1"},
         pcm},
        {"HDMI connected, after LCD: its own refresh came last, nothing more",
         {noSink(dev("lcd0", "LCD", 0, 1, 1, "1280x800p-60")), hdmiOn},
         {"lcd0/mode=1280x800p-60\n", "read:lcd0/audioinfo",
          "prop:media.sink.audio=", "hdmi0/mode=1920x1080p-60\n", "read:hdmi0/audioinfo",
          "prop:media.sink.audio=" + pcm, "lcd0/enable=1", "hdmi0/enable=1"},
         pcm},
        {"HDMI not connected, before TV: nothing more, the property stays empty",
         {hdmiOff, tvOn},
         {"hdmi0/mode=1920x1080p-60\n", "read:hdmi0/audioinfo", "prop:media.sink.audio=" + pcm,
          "tv0/mode=720x576i-50\n", "read:tv0/audioinfo",
          "prop:media.sink.audio=", "hdmi0/enable=1", "tv0/enable=0", "tv0/enable=1"},
         ""},
        {"HDMI not connected, after LCD: nothing more",
         {noSink(dev("lcd0", "LCD", 0, 1, 1, "1280x800p-60")), hdmiOff},
         {"lcd0/mode=1280x800p-60\n", "read:lcd0/audioinfo",
          "prop:media.sink.audio=", "hdmi0/mode=1920x1080p-60\n", "read:hdmi0/audioinfo",
          "prop:media.sink.audio=" + pcm, "lcd0/enable=1", "hdmi0/enable=1"},
         pcm},
        {"HDMI connected but its enable cannot be written: not switched on, nothing more",
         {hdmiOn, tvOn},
         {"hdmi0/mode=1920x1080p-60\n", "read:hdmi0/audioinfo", "prop:media.sink.audio=" + pcm,
          "tv0/mode=720x576i-50\n", "read:tv0/audioinfo", "prop:media.sink.audio=", "tv0/enable=0"},
         "",
         "",
         {"hdmi0/enable"}},
        {"nothing on, HDMI connected: chosen and refreshed last, nothing more",
         {hdmiOn, noSink(dev("tv0", "TV", 0, 1, 0, "720x576i-50"))},
         {"hdmi0/mode=1920x1080p-60\n", "read:hdmi0/audioinfo", "prop:media.sink.audio=" + pcm,
          "tv0/mode=720x576i-50\n", "read:tv0/audioinfo",
          "prop:media.sink.audio=", "hdmi0/mode=1920x1080p-60\n", "hdmi0/enable=1",
          "read:hdmi0/audioinfo", "prop:media.sink.audio=" + pcm},
         pcm,
         // A saved choice for display 1 only: the main interfaces stay off.
         "display=1,iface=3,enable=1,mode=1024x768p-60\n"},
        {"a connected HDMI of display 1 does not count",
         {tvOn, dev("hdmi1", "HDMI", 1, 1, 1, "1280x720p-60")},
         {"tv0/mode=720x576i-50\n", "read:tv0/audioinfo", "prop:media.sink.audio=", "tv0/enable=0",
          "tv0/enable=1", "hdmi1/mode=1280x720p-60\n", "hdmi1/enable=1"},
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        DisplayFixture fx;
        fx.addBase();
        for (const auto &i : c.ifaces) fx.add(i);
        // Removes single attributes once the interface exists. With hdmi0/enable gone no write to
        // it is recorded, and the refresh that depends on that write does not happen.
        for (const auto &m : c.missing) removeTree(fx.host("/sys/class/display/" + m));
        if (!c.config.empty()) writeFile(fx.host("/cache/display.cfg"), c.config);
        IoRecorder rec;
        DisplayManager dm;
        EXPECT_EQ(audioTrace(rec), c.trace);
        // The trace shows what was set and in which order; this checks the value that is left in
        // the store afterwards.
        EXPECT_EQ(storedProperty(fx.root(), "media.sink.audio"), c.property);
    }
}

// Of two connected HDMI interfaces of display 0 the first in list order is
// the one refreshed again.
TEST(DisplayStartupPolicyTest, SinkAudioComesFromTheFirstConnectedHdmi) {
    DisplayFixture fx;
    fx.addBase();
    // The two HDMI interfaces differ in their audio text, so the stored property tells which of
    // them was read last.
    Iface a = dev("hdmi0", "HDMI", 0, 1, 1, "1920x1080p-60");
    a.audioinfo = "AC3 6ch";
    Iface b = dev("hdmi1", "HDMI", 0, 1, 1, "1920x1080p-60");
    b.audioinfo = "DTS 8ch";
    Iface tv = dev("tv0", "TV", 0, 1, 0, "720x576i-50");
    tv.audioinfo = "";
    for (const auto &i : {a, b, tv}) fx.add(i);
    IoRecorder rec;
    DisplayManager dm;
    // The test reads the order from the manager instead of assuming that the interfaces are listed
    // as they were added.
    const Strings order = describe(dm.mMainDisplayList);
    ASSERT_EQ(order.size(), 3u);
    // An HDMI interface goes ahead of TV in the list, so a head that is not hdmi0 is taken to be
    // hdmi1.
    const bool aFirst = order[0].rfind("hdmi0:", 0) == 0;
    const std::string first = aFirst ? "hdmi0" : "hdmi1";
    const std::string audio = std::string(aFirst ? "AC3 6ch" : "DTS 8ch") + "\n";
    const Strings trace = audioTrace(rec);
    // The next check steps back two entries from the end, which needs at least two to be there.
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ((Strings{trace.end() - 2, trace.end()}),
              (Strings{"read:" + first + "/audioinfo", "prop:media.sink.audio=" + audio}));
    // Once in its turn and once at the end. The other HDMI follows it in the list and publishes
    // after it, so the second refresh is needed whichever of the two comes first.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "read:" + first + "/audioinfo"), 2);
    EXPECT_EQ(storedProperty(fx.root(), "media.sink.audio"), audio);
}

TEST(DisplayStartupPolicyTest, AuxiliaryDisplay) {
    // No audio is published for this display, and a mode is written only for the interface that is
    // on or chosen. List order is not the order of adding: vga1, tv1, hdmi1 are added, yet the
    // enables come as hdmi1, vga1, tv1. In that first case hdmi1 gets 1 although it is not
    // connected. Unlike on the main display, a TV gets a single 1 with no 0 before it. In the last
    // case VGA is saved on but not connected, so it is written 0 and its saved mode is not used.
    const PolicyCase cases[] = {
        {"VGA on: its mode, then every enable written in list order",
         {dev("vga1", "VGA", 1, 1, 1, "1024x768p-60"), dev("tv1", "TV", 1, 1, 0, "720x576i-50"),
          dev("hdmi1", "HDMI", 1, 0, 0, "1280x720p-60")},
         {"vga1/mode=1024x768p-60\n", "hdmi1/enable=1", "led:hdmi1=1", "vga1/enable=1",
          "led:vga1=1", "tv1/enable=0", "led:tv1=0"},
         {"Read CFG File error", "main display enabled interface found 0",
          "aux display enabled interface found 1"}},
        {"none on: the first connected gets its mode and a single 1, even a TV",
         {dev("vga1", "VGA", 1, 0, 0, "1024x768p-60"), dev("tv1", "TV", 1, 1, 0, "720x576i-50")},
         {"tv1/mode=720x576i-50\n", "tv1/enable=1", "led:tv1=1"},
         kNoneFound},
        {"none connected: the head",
         {dev("vga1", "VGA", 1, 0, 0, "1024x768p-60"), dev("tv1", "TV", 1, 0, 1, "720x576i-50")},
         {"vga1/mode=1024x768p-60\n", "vga1/enable=1", "led:vga1=1"},
         {"Read CFG File error", "main display enabled interface found 0",
          "aux display enabled interface found 0", "aux display no interface is connected"}},
        {"saved choice: TV on (its saved state), VGA disconnected off, saved TV mode",
         {dev("vga1", "VGA", 1, 0, 0, "1024x768p-60"),
          makeIface("tv1", "TV", 1, 1, 0, "720x576i-50", {"720x576i-50", "720x480i-60"})},
         {"tv1/mode=720x480i-60\n", "vga1/enable=0", "led:vga1=0", "tv1/enable=1", "led:tv1=1"},
         {"main display enabled interface found 0", "aux display enabled interface found 1"},
         "display=1,iface=3,enable=1,mode=800x600p-60\n"
         "display=1,iface=1,enable=1,mode=720x480i-60\n"},
    };
    for (const auto &c : cases) runCase(c);
}

TEST(DisplayStartupPolicyTest, DualProfileDrivesBothDisplays) {
    DisplayFixture fx;
    fx.addProfile("dual");
    IoRecorder rec;
    DisplayManager dm;
    // HDMI has no sink: its `audioinfo` is empty, and so is what it publishes.
    EXPECT_EQ(shortTrace(rec, kGate),
              (Strings{"lcd0/mode=1280x800p-60\n", "prop:media.sink.audio=",
                       "hdmi0/mode=1920x1080p-60\n", "prop:media.sink.audio=", "lcd0/enable=1",
                       "led:lcd=1", "hdmi0/enable=1", "led:hdmi=1", "vga1/mode=1024x768p-60\n",
                       "vga1/enable=1", "led:vga=1", "tv1/enable=0", "led:tv1=0"}));
    // HDMI shows c0 with e1: the policy switched it on beside LCD although nothing is connected to
    // it, and the list keeps that state.
    EXPECT_EQ(describe(dm.mMainDisplayList),
              (Strings{"lcd0:LCD c1 e1 1280x800p-60", "hdmi0:HDMI c0 e1 1920x1080p-60"}));
}

TEST(DisplayStartupPolicyTest, ClosedGateWritesNothing) {
    // Both ways the gate can fail are tried, each with a new tree: the open fails when the file is
    // missing, the read fails when a folder stands there.
    for (bool asDirectory : {false, true}) {
        DisplayFixture fx;
        fx.addProfile("stb");
        removeTree(fx.host(kGate));
        // A folder in its place opens but cannot be read.
        if (asDirectory) makeDirs(fx.host(kGate));
        IoRecorder rec;
        LogCapture log;
        DisplayManager dm;
        // Only the scan's LED writes; no mode, enable or property.
        for (const auto &w : shortTrace(rec)) EXPECT_EQ(w.rfind("led:", 0), 0u) << w;
        EXPECT_EQ(log.count(ANDROID_LOG_ERROR, "Displaymanager",
                            asDirectory ? "read screen info file error: Is a directory"
                                        : "open screen info file error: No such file or directory"),
                  1);
        // A closed gate does not end the start-up early: the constructor still runs through to its
        // last message.
        EXPECT_EQ(log.messages().back(), "[DisplayManager] success");
        // The same profile has HDMI enabled after a normal start-up, so the 0 left here shows that
        // the policy did not run.
        EXPECT_EQ(fx.attr("hdmi0", "enable"), "0\n");
        EXPECT_EQ(fx.attr("tv0", "mode"), "720x576i-50\n");
    }
}

TEST(DisplayStartupPolicyTest, SecondInitDoesNothing) {
    DisplayFixture fx;
    fx.addProfile("stb");
    DisplayManager dm;
    // The constructor has already run init() once, which makes the call below the second one.
    EXPECT_EQ(dm.mInitialized, 1);
    const Strings before = describe(dm.mMainDisplayList);
    // Recorder and capture start after construction, so whatever they hold comes from the second
    // init() alone. Even a read would fail the test.
    IoRecorder rec;
    LogCapture log;
    dm.init();
    EXPECT_TRUE(rec.events().empty());
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(describe(dm.mMainDisplayList), before);
}

}  // namespace
