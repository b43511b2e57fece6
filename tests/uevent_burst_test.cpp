// The uevent handler on a real NETLINK_KOBJECT_UEVENT socket in front of a
// display manager over a fixture tree: a lone plug or unplug makes its
// reaction's accesses and nothing more, and a run of plug and unplug events
// waiting in the socket is answered by its last event per display, while
// change events are broadcast one by one. The hot-plug pauses are recorded
// instead of slept, and can be held to let events arrive during one.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "display/DisplayManager.h"
#include "framework/NetlinkEvent.h"
#include "netlink/NetlinkHandler.h"
#include "netlink/NetlinkManager.h"
#include "netlink/UeventJournal.h"
#include "platform/Log.h"
#include "sim/UeventSender.h"
#include "support/DisplayFixture.h"
#include "support/NetlinkSocket.h"
#include "support/TestClient.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"
#include "support/WaitUntil.h"

namespace {

using Strings = std::vector<std::string>;
using Iface = EmulatedDevice::Interface;

// One event of a run: "+0" a plug of display 0's HDMI, "-1" an unplug of
// display 1's, "c" a change event.
struct Step {
    char what;    // '+', '-' or 'c'
    int display;  // 0 or 1; unused for 'c'
};

std::vector<Step> steps(const std::string &text) {
    std::vector<Step> out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') continue;
        if (text[i] == 'c') {
            out.push_back({'c', 0});
        } else {
            out.push_back({text[i], text[i + 1] - '0'});
            ++i;
        }
    }
    return out;
}

std::string repeat(const std::string &unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// Display 0: HDMI and TV; display 1: HDMI and VGA. Both HDMI sinks start
// unplugged, TV and VGA connected.
std::vector<Iface> twoDisplays() {
    Iface hdmi0 = makeIface("hdmi0", "HDMI", 0, 0, 0, "1920x1080p-60", {"1920x1080p-60"});
    hdmi0.audioinfo = "PCM 2ch 48kHz";
    Iface hdmi1 = makeIface("hdmi1", "HDMI", 1, 0, 0, "1280x720p-60", {"1280x720p-60"});
    hdmi1.name = "hdmi1";
    hdmi1.audioinfo = "AC3 6ch 48kHz";
    Iface tv0 = makeIface("tv0", "TV", 0, 1, 1, "720x576i-50", {"720x576i-50"});
    Iface vga1 = makeIface("vga1", "VGA", 1, 1, 1, "1024x768p-60", {"1024x768p-60"});
    return {hdmi0, tv0, hdmi1, vga1};
}

// The handler of the daemon's uevent socket, on a socket of its own, with a
// client connected to the broadcast listener and every pause recorded.
class Rig {
  public:
    explicit Rig(const std::vector<Iface> &ifaces) {
        for (const Iface &i : ifaces) fx.add(i);
        fx.addBase();
        dm = std::make_unique<DisplayManager>();
        dm->setSleep([this](unsigned usec) { pause(usec); });
        gUeventDisplayManager = dm.get();
        manager = NetlinkManager::getInstance(dm.get());
        manager->setBroadcastListener(&server.listener());
        std::string err;
        senderOk = sender.open(0, 0, &err);
        handler = std::make_unique<NetlinkHandler>(manager, sock.fd(), NetlinkEvent::kFormatText);
        handler->setJournal(&journal);
        client = std::make_unique<TestClient>(server.path());
        // A reply proves the listener has taken the connection.
        clientOk = client->connected() && !client->command(1, "echo hi").empty();
    }
    ~Rig() {
        releaseAll();
        if (handler) handler->stopListener();
        gUeventDisplayManager = nullptr;
    }

    bool ok() const { return sock.ok() && server.ok() && senderOk && clientOk; }

    // Sets an interface's enable state in the manager and in its attribute.
    void setEnable(const std::string &entry, int value) {
        findNode(*dm, entry)->enable = value;
        fx.setAttr(entry, "enable", std::to_string(value) + "\n");
    }

    // Queues one event in the socket; a plug or unplug first sets HDMI's
    // connect as lumenard-sim does.
    bool send(const Step &s) {
        std::string err;
        if (s.what == 'c')
            return sender.sendTo(sock.port(),
                                 UeventSender::build("change", "/devices/virtual/display/hdmi0",
                                                     {"SUBSYSTEM=display"}),
                                 &err);
        const std::string entry = s.display == 0 ? "hdmi0" : "hdmi1";
        fx.setAttr(entry, "connect", s.what == '+' ? "1\n" : "0\n");
        return sender.sendTo(
            sock.port(),
            UeventSender::build(
                s.what == '+' ? "add" : "remove", "/devices/virtual/display/" + entry,
                {"SUBSYSTEM=display", "INTERFACE=HDMI", "SCREEN=" + std::to_string(s.display)}),
            &err);
    }
    bool sendAll(const std::vector<Step> &run) {
        for (const Step &s : run)
            if (!send(s)) return false;
        return true;
    }

    bool start() { return handler->startListener() == 0; }

    // Makes the pause of the given ordinal (1: the first one recorded) wait
    // until release().
    void holdPause(int ordinal) {
        std::lock_guard<std::mutex> lock(mMutex);
        mHolds.push_back(ordinal);
    }
    // The ordinal of the pause held now, 0 when none is.
    int held() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mHeld;
    }
    // Lets the held pause end.
    void release() {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mHeld != 0)
            mHolds.erase(std::remove(mHolds.begin(), mHolds.end(), mHeld), mHolds.end());
        mChanged.notify_all();
    }
    void releaseAll() {
        std::lock_guard<std::mutex> lock(mMutex);
        mHolds.clear();
        mChanged.notify_all();
    }

    DisplayFixture fx;
    ScopedEnv allowRoot{"LUMENARD_UEVENT_ALLOW_ROOT", "1"};
    std::unique_ptr<DisplayManager> dm;
    NetlinkManager *manager = nullptr;
    TestServer server;
    NetlinkSocket sock{0, 0};
    UeventSender sender;
    UeventJournal journal;
    std::unique_ptr<NetlinkHandler> handler;
    std::unique_ptr<TestClient> client;

  private:
    void pause(unsigned usec) {
        IoTrace::record(IoTrace::Command, ("sleep " + std::to_string(usec)).c_str());
        std::unique_lock<std::mutex> lock(mMutex);
        const int ordinal = ++mPauses;
        auto holding = [&] {
            return std::find(mHolds.begin(), mHolds.end(), ordinal) != mHolds.end();
        };
        if (!holding()) return;
        mHeld = ordinal;
        mChanged.wait(lock, [&] { return !holding(); });
        mHeld = 0;
    }

    bool senderOk = false;
    bool clientOk = false;
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mPauses = 0;          // pauses begun
    std::vector<int> mHolds;  // ordinals of the pauses to hold
    int mHeld = 0;            // ordinal of the pause held now
};

// The handler's and the reaction's log lines, in order.
Strings hotplugLines(const LogCapture &log) {
    Strings out;
    for (const LogEntry &e : log.entries())
        if (e.tag == "LumenarD" || e.msg.rfind("[setHDMI", 0) == 0) out.push_back(e.msg);
    return out;
}

int countLines(const LogCapture &log, const std::string &prefix) {
    int n = 0;
    for (const LogEntry &e : log.entries()) n += e.msg.rfind(prefix, 0) == 0;
    return n;
}

TEST(UeventBurstTest, LonePlugAndUnplugMakeTheReactionsAccessesAndNothingMore) {
    Rig rig(twoDisplays());
    ASSERT_TRUE(rig.ok()) << rig.sock.error();
    rig.setEnable("hdmi0", 0);
    rig.setEnable("tv0", 1);
    ASSERT_TRUE(rig.start());

    {
        IoRecorder rec;
        LogCapture log;
        ASSERT_TRUE(rig.send({'+', 0}));
        ASSERT_TRUE(waitUntil([&] { return log.contains("Send msg Iface added HDMI"); }));
        EXPECT_EQ(rec.texts(), (Strings{
                                   "R /sys/class/display/hdmi0/connect",
                                   "W /sys/class/display/tv0/enable",
                                   "w /sys/class/display/tv0/enable=0",
                                   "W /sys/class/leds/tv0/brightness",
                                   "w /sys/class/leds/tv0/brightness=0",
                                   "R /sys/class/display/hdmi0/modes",
                                   "W /sys/class/display/hdmi0/mode",
                                   "w /sys/class/display/hdmi0/mode=1920x1080p-60\n",
                                   "W /sys/class/display/hdmi0/enable",
                                   "w /sys/class/display/hdmi0/enable=1",
                                   "W /sys/class/leds/hdmi0/brightness",
                                   "w /sys/class/leds/hdmi0/brightness=1",
                                   "C sleep 500000",
                                   "R /sys/class/display/hdmi0/audioinfo",
                                   "P media.sink.audio=PCM 2ch 48kHz\n",
                               }));
        EXPECT_EQ(hotplugLines(log),
                  (Strings{"iface id HDMI screen is 0", "[setHDMIEnable] display 0",
                           "Send msg Iface added HDMI"}));
    }
    {
        IoRecorder rec;
        LogCapture log;
        ASSERT_TRUE(rig.send({'-', 0}));
        ASSERT_TRUE(waitUntil([&] { return log.contains("Send msg Iface removed HDMI"); }));
        Strings want = {"R /sys/class/display/hdmi0/audioinfo",
                        "P media.sink.audio=PCM 2ch 48kHz\n"};
        for (int i = 0; i < 30; ++i) {
            want.push_back("C sleep 10000");
            want.push_back("R /sys/class/display/hdmi0/connect");
        }
        const Strings tvBack = {
            "R /sys/class/display/hdmi0/connect",
            "R /sys/class/display/tv0/connect",
            "R /sys/class/display/tv0/modes",
            "W /sys/class/display/tv0/mode",
            "w /sys/class/display/tv0/mode=720x576i-50\n",
            "W /sys/class/display/tv0/enable",
            "w /sys/class/display/tv0/enable=1",
            "W /sys/class/leds/tv0/brightness",
            "w /sys/class/leds/tv0/brightness=1",
        };
        want.insert(want.end(), tvBack.begin(), tvBack.end());
        EXPECT_EQ(rec.texts(), want);
        EXPECT_EQ(hotplugLines(log),
                  (Strings{"iface id HDMI screen is 0", "[setHDMIDisable] display 0",
                           "Send msg Iface removed HDMI"}));
    }
    EXPECT_FALSE(rig.client->readMessage(100).has_value()) << "a plug or unplug is not broadcast";
}

// Starting states of the four interfaces, in the manager and the attributes.
struct Enables {
    int hdmi0, tv0, hdmi1, vga1;
};

// What a run left behind.
struct Outcome {
    Strings trace;       // every access of the reactions, as IoRecorder::texts
    Strings reactions;   // "[setHDMIEnable] display 0" ..., in order
    Strings superseded;  // the superseded lines, in order
    Strings finals;      // "hdmi0 1", "tv0 0", ...: the enable attributes afterwards
    int broadcasts = 0;
    unsigned long long supersededCount = 0;
};

// The last plug or unplug of each display, in the order of those events.
std::vector<Step> lastPerDisplay(const std::vector<Step> &run) {
    std::vector<Step> out;
    for (size_t i = 0; i < run.size(); ++i) {
        if (run[i].what == 'c') continue;
        bool later = false;
        for (size_t j = i + 1; j < run.size(); ++j)
            later = later || (run[j].what != 'c' && run[j].display == run[i].display);
        if (!later) out.push_back(run[i]);
    }
    return out;
}

// Queues the whole run in the socket, then starts the handler and waits
// until every plug and unplug has been reacted to or superseded.
Outcome play(const Enables &from, const std::vector<Step> &run) {
    Outcome out;
    Rig rig(twoDisplays());
    EXPECT_TRUE(rig.ok()) << rig.sock.error();
    if (!rig.ok()) return out;
    rig.setEnable("hdmi0", from.hdmi0);
    rig.setEnable("tv0", from.tv0);
    rig.setEnable("hdmi1", from.hdmi1);
    rig.setEnable("vga1", from.vga1);
    int hotplug = 0, changes = 0;
    for (const Step &st : run) (st.what == 'c' ? changes : hotplug) += 1;

    IoRecorder rec;
    LogCapture log;
    EXPECT_TRUE(rig.sendAll(run));
    EXPECT_TRUE(rig.start());
    EXPECT_TRUE(waitUntil([&] {
        return countLines(log, "Send msg Iface ") + countLines(log, "Superseded ") == hotplug;
    })) << ::testing::PrintToString(hotplugLines(log));
    for (int i = 0; i < changes; ++i) {
        auto m = rig.client->readMessage(2000);
        if (!m) break;
        EXPECT_EQ(m->raw, "600 Iface changed triggered by TRIGGER");
        ++out.broadcasts;
    }
    EXPECT_FALSE(rig.client->readMessage(50).has_value()) << "a broadcast too many";
    // The last reaction's trace is complete once its line is logged.
    out.trace = rec.texts();
    for (const LogEntry &e : log.entries()) {
        if (e.msg.rfind("[setHDMI", 0) == 0) out.reactions.push_back(e.msg);
        if (e.msg.rfind("Superseded ", 0) == 0) {
            EXPECT_EQ(e.prio, ANDROID_LOG_DEBUG);
            EXPECT_EQ(e.tag, "LumenarD");
            out.superseded.push_back(e.msg);
        }
    }
    for (const char *entry : {"hdmi0", "tv0", "hdmi1", "vga1"}) {
        std::string value = rig.fx.attr(entry, "enable");
        if (!value.empty() && value.back() == '\n') value.pop_back();
        out.finals.push_back(std::string(entry) + " " + value);
    }
    out.supersededCount = rig.journal.supersededCount();
    return out;
}

TEST(UeventBurstTest, AWaitingRunIsAnsweredByItsLastEventPerDisplay) {
    const Enables tvOn{0, 1, 0, 1};    // HDMI off on both displays, TV and VGA on
    const Enables hdmiOn{1, 0, 1, 0};  // HDMI the last enabled interface of each display
    const std::string plugD0 = "[setHDMIEnable] display 0", unplugD0 = "[setHDMIDisable] display 0";
    const std::string plugD1 = "[setHDMIEnable] display 1", unplugD1 = "[setHDMIDisable] display 1";
    auto sup = [](const char *action, int display) {
        return std::string("Superseded ") + action + " event for display " +
               std::to_string(display);
    };
    struct Case {
        const char *label;
        Enables from;
        std::string run;
        Strings reactions;
        Strings superseded;
        Strings finals;  // hdmi0, tv0, hdmi1, vga1
        int broadcasts;
    } cases[] = {
        {"plug unplug plug: one plug",
         tvOn,
         "+0 -0 +0",
         {plugD0},
         {sup("add", 0), sup("remove", 0)},
         {"hdmi0 1", "tv0 0", "hdmi1 0", "vga1 1"},
         0},
        {"unplug plug unplug after HDMI took over: TV comes back",
         hdmiOn,
         "-0 +0 -0",
         {unplugD0},
         {sup("remove", 0), sup("add", 0)},
         {"hdmi0 1", "tv0 1", "hdmi1 1", "vga1 0"},
         0},
        {"unplug plug unplug with TV on: nothing changes",
         tvOn,
         "-0 +0 -0",
         {unplugD0},
         {sup("remove", 0), sup("add", 0)},
         {"hdmi0 0", "tv0 1", "hdmi1 0", "vga1 1"},
         0},
        {"twelve alternating, ending plugged",
         tvOn,
         repeat("-0 +0 ", 6),
         {plugD0},
         Strings{sup("remove", 0), sup("add", 0), sup("remove", 0), sup("add", 0), sup("remove", 0),
                 sup("add", 0), sup("remove", 0), sup("add", 0), sup("remove", 0), sup("add", 0),
                 sup("remove", 0)},
         {"hdmi0 1", "tv0 0", "hdmi1 0", "vga1 1"},
         0},
        {"twelve alternating, ending unplugged",
         hdmiOn,
         repeat("+0 -0 ", 6),
         {unplugD0},
         Strings{sup("add", 0), sup("remove", 0), sup("add", 0), sup("remove", 0), sup("add", 0),
                 sup("remove", 0), sup("add", 0), sup("remove", 0), sup("add", 0), sup("remove", 0),
                 sup("add", 0)},
         {"hdmi0 1", "tv0 1", "hdmi1 1", "vga1 0"},
         0},
        {"a change in the middle is broadcast and does not split the run",
         tvOn,
         "+0 -0 c c +0",
         {plugD0},
         {sup("add", 0), sup("remove", 0)},
         {"hdmi0 1", "tv0 0", "hdmi1 0", "vga1 1"},
         2},
        {"both displays: each folded on its own, in the order of their last events",
         tvOn,
         "+0 +1 -0 -1 +0",
         {unplugD1, plugD0},
         {sup("add", 0), sup("add", 1), sup("remove", 0)},
         {"hdmi0 1", "tv0 0", "hdmi1 0", "vga1 1"},
         0},
        {"both displays with a change between",
         hdmiOn,
         "+1 +0 -1 c -0 +1",
         {unplugD0, plugD1},
         {sup("add", 1), sup("add", 0), sup("remove", 1)},
         {"hdmi0 1", "tv0 1", "hdmi1 1", "vga1 0"},
         1},
        {"one event per display: nothing to fold",
         tvOn,
         "+1 -0",
         {plugD1, unplugD0},
         {},
         {"hdmi0 0", "tv0 1", "hdmi1 1", "vga1 0"},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<Step> run = steps(c.run);
        const Outcome got = play(c.from, run);
        EXPECT_EQ(got.reactions, c.reactions);
        EXPECT_EQ(got.superseded, c.superseded);
        EXPECT_EQ(got.supersededCount, c.superseded.size());
        EXPECT_EQ(got.finals, c.finals);
        EXPECT_EQ(got.broadcasts, c.broadcasts);
        // As if the last events alone had come: the same accesses, in order.
        const Outcome alone = play(c.from, lastPerDisplay(run));
        EXPECT_EQ(got.trace, alone.trace);
        EXPECT_EQ(got.finals, alone.finals);
        EXPECT_TRUE(alone.superseded.empty());
    }
}

TEST(UeventBurstTest, EventsArrivingDuringAReactionAreFoldedWhenItEnds) {
    Rig rig(twoDisplays());
    ASSERT_TRUE(rig.ok()) << rig.sock.error();
    rig.setEnable("hdmi0", 0);
    rig.setEnable("tv0", 1);
    // The plug's 0.5 s pause, then the first connect poll of the unplug.
    rig.holdPause(1);
    rig.holdPause(2);
    LogCapture log;
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.send({'+', 0}));
    // Nothing else was waiting: the plug is reacted to at once.
    ASSERT_TRUE(waitUntil([&] { return rig.held() == 1; }));
    EXPECT_EQ(rig.fx.attr("tv0", "enable"), "0");
    EXPECT_EQ(rig.fx.attr("hdmi0", "enable"), "1");

    ASSERT_TRUE(rig.sendAll(steps("-0 +0 c -0")));
    // They wait in the socket while the reaction pauses.
    EXPECT_FALSE(rig.client->readMessage(100).has_value());
    EXPECT_EQ(countLines(log, "iface id "), 1);
    rig.release();

    // Taken when the plug's reaction ends: the change is broadcast before the
    // unplug that stands for the three is reacted to.
    ASSERT_TRUE(waitUntil([&] { return rig.held() == 2; }));
    auto m = rig.client->readMessage(2000);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->raw, "600 Iface changed triggered by TRIGGER");
    EXPECT_EQ(hotplugLines(log), (Strings{
                                     "iface id HDMI screen is 0",
                                     "[setHDMIEnable] display 0",
                                     "Send msg Iface added HDMI",
                                     "iface id HDMI screen is 0",
                                     "iface id HDMI screen is 0",
                                     "Superseded remove event for display 0",
                                     "notifyInterfaceChanged ******************************",
                                     "iface id HDMI screen is 0",
                                     "Superseded add event for display 0",
                                     "[setHDMIDisable] display 0",
                                 }));
    rig.release();
    ASSERT_TRUE(waitUntil([&] { return log.contains("Send msg Iface removed HDMI"); }));
    // HDMI had taken over: after the polls TV comes back, HDMI stays on.
    EXPECT_EQ(rig.fx.attr("tv0", "enable"), "1");
    EXPECT_EQ(rig.fx.attr("hdmi0", "enable"), "1");
    EXPECT_EQ(rig.journal.supersededCount(), 2u);
    EXPECT_EQ(countLines(log, "[setHDMI"), 2);
}

}  // namespace

namespace {

TEST(UeventBurstTest, EventsArrivingDuringAnUnplugsPollsEndThemAndAreFoldedIn) {
    const struct {
        const char *label;
        const char *during;  // sent while the unplug's first poll is held
        bool folded;         // the polls ended for a later event of display 0
        int reactions;       // "Send msg" lines, the first plug's included
        int superseded;
        int removedLines;         // "Send msg Iface removed HDMI" lines
        const char *hdmi0, *tv0;  // enable attributes afterwards
    } cases[] = {
        // The cable came back: the plug is reacted to in the unplug's place.
        {"plug", "+0", true, 2, 1, 0, "1", "0"},
        // It came back and went again: one unplug stands for all three.
        {"plug and unplug", "+0 -0", true, 2, 2, 1, "1", "1"},
        // Another display's plug waits its turn: the polls run to their end.
        {"other display", "+1", false, 3, 0, 1, "1", "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig(twoDisplays());
        ASSERT_TRUE(rig.ok()) << rig.sock.error();
        rig.setEnable("hdmi0", 0);
        rig.setEnable("tv0", 1);
        LogCapture log;
        ASSERT_TRUE(rig.start());
        // HDMI takes display 0; then it is unplugged, and its first poll held.
        ASSERT_TRUE(rig.send({'+', 0}));
        ASSERT_TRUE(waitUntil([&] { return log.contains("Send msg Iface added HDMI"); }));
        rig.holdPause(2);
        ASSERT_TRUE(rig.send({'-', 0}));
        ASSERT_TRUE(waitUntil([&] { return rig.held() == 2; }));
        ASSERT_TRUE(rig.sendAll(steps(c.during)));
        rig.release();

        ASSERT_TRUE(waitUntil([&] { return countLines(log, "Send msg ") == c.reactions; }));
        // Every event is accounted for: reacted to, or superseded.
        const int events = 2 + static_cast<int>(steps(c.during).size());
        EXPECT_EQ(c.reactions + c.superseded, events);
        EXPECT_EQ(rig.journal.supersededCount(), static_cast<unsigned long long>(c.superseded));
        EXPECT_EQ(countLines(log, "Superseded remove event for display 0") > 0, c.folded);
        // The unplug that gave way has no reaction line of its own.
        const Strings lines = hotplugLines(log);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Send msg Iface removed HDMI"),
                  c.removedLines);
        // The unplug's polls ended at the first look when an event folded in.
        EXPECT_EQ(countLines(log, "[setHDMIDisable] display 0"), c.superseded == 2 ? 2 : 1);
        EXPECT_EQ(rig.fx.attr("hdmi0", "enable"), c.hdmi0);
        EXPECT_EQ(rig.fx.attr("tv0", "enable"), c.tv0);
    }
}

}  // namespace
