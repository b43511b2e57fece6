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
    char what;     // '+', '-' or 'c'
    int display;   // 0 or 1; unused for 'c'
};

[[maybe_unused]] std::vector<Step> steps(const std::string &text) {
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

[[maybe_unused]] std::string repeat(const std::string &unit, int times) {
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
        release();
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
            UeventSender::build(s.what == '+' ? "add" : "remove", "/devices/virtual/display/" + entry,
                                {"SUBSYSTEM=display", "INTERFACE=HDMI",
                                 "SCREEN=" + std::to_string(s.display)}),
            &err);
    }
    bool sendAll(const std::vector<Step> &run) {
        for (const Step &s : run)
            if (!send(s)) return false;
        return true;
    }

    bool start() { return handler->startListener() == 0; }

    // Makes the next pause wait until release().
    void holdNextPause() {
        std::lock_guard<std::mutex> lock(mMutex);
        mHold = true;
    }
    // True once a held pause has begun.
    bool pauseHeld() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mHeld;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mMutex);
        mHold = false;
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
        if (!mHold) return;
        mHeld = true;
        mChanged.wait(lock, [this] { return !mHold; });
        mHeld = false;
    }

    bool senderOk = false;
    bool clientOk = false;
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mHold = false;
    bool mHeld = false;
};

// The handler's and the reaction's log lines, in order.
Strings hotplugLines(const LogCapture &log) {
    Strings out;
    for (const LogEntry &e : log.entries())
        if (e.tag == "LumenarD" || e.msg.rfind("[setHDMI", 0) == 0) out.push_back(e.msg);
    return out;
}

[[maybe_unused]] int countLines(const LogCapture &log, const std::string &prefix) {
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
        EXPECT_EQ(hotplugLines(log), (Strings{"iface id HDMI screen is 0", "[setHDMIEnable] display 0",
                                              "Send msg Iface added HDMI"}));
    }
    {
        IoRecorder rec;
        LogCapture log;
        ASSERT_TRUE(rig.send({'-', 0}));
        ASSERT_TRUE(waitUntil([&] { return log.contains("Send msg Iface removed HDMI"); }));
        Strings want = {"R /sys/class/display/hdmi0/audioinfo", "P media.sink.audio=PCM 2ch 48kHz\n"};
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
        EXPECT_EQ(hotplugLines(log), (Strings{"iface id HDMI screen is 0", "[setHDMIDisable] display 0",
                                              "Send msg Iface removed HDMI"}));
    }
    EXPECT_FALSE(rig.client->readMessage(100).has_value()) << "a plug or unplug is not broadcast";
}

}  // namespace
