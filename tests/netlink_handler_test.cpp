// Display uevents to hot-plug reactions and broadcasts, decided by the
// handler; the displays here hold one interface each, so the reactions
// return at once and say which display they were given.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "display/DisplayManager.h"
#include "framework/NetlinkEvent.h"
#include "netlink/NetlinkHandler.h"
#include "netlink/NetlinkManager.h"
#include "platform/Log.h"
#include "sim/EmulatedDevice.h"
#include "support/TestClient.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"

namespace {

// The header names hdmi0 whatever the parameters say, so a reaction on display 1 can only come
// from SCREEN. No ACTION parameter is added either; the action is taken from the header.
std::string uevent(const std::string &action, const std::vector<std::string> &params) {
    std::string msg = action + "@/devices/virtual/display/hdmi0";
    msg.push_back('\0');
    for (const auto &p : params) {
        msg += p;
        msg.push_back('\0');
    }
    return msg;
}

// SetUp() writes a device tree with two HDMI interfaces under a temporary root, then builds the
// display manager and the handler over it. handle() passes one decoded event straight to the
// handler and returns what was logged meanwhile, which is how the tests see the decision.
class NetlinkHandlerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EmulatedDevice::Interface main;
        main.entry = "hdmi0";
        main.type = "HDMI";
        main.name = "hdmi";
        // Differs from main only in entry, name and property. The type stays HDMI, so
        // INTERFACE=HDMI alone does not tell the two apart.
        EmulatedDevice::Interface aux = main;
        aux.entry = "hdmi1";
        aux.name = "hdmi1";
        aux.property = 1;
        std::string err;
        // The chain stops at the first write that fails, so no later one can overwrite the message
        // in err.
        ASSERT_TRUE(EmulatedDevice::writeInterface(root.path(), main, &err) &&
                    EmulatedDevice::writeInterface(root.path(), aux, &err) &&
                    EmulatedDevice::writeBase(root.path(), {0}, &err))
            << err;
        displayManager = std::make_unique<DisplayManager>();
        manager = NetlinkManager::getInstance(displayManager.get());
        ASSERT_NE(manager, nullptr);
        ASSERT_TRUE(server.ok());
        manager->setBroadcastListener(&server.listener());
        // No socket is needed, hence -1: the handler is never started here and gets its events by
        // direct calls.
        handler = std::make_unique<NetlinkHandler>(manager, -1, NetlinkEvent::kFormatText);
    }

    // Handles one event and returns the handler's own log lines (tag LumenarD).
    std::vector<std::string> handle(const std::string &bytes) {
        auto evt = std::make_unique<NetlinkEvent>();
        EXPECT_TRUE(evt->decode(bytes.data(), bytes.size(), NetlinkEvent::kFormatText));
        // Opened after the decode, so that only lines logged while the handler runs are collected.
        LogCapture capture;
        handler->handleEvent(evt.get());
        std::vector<std::string> out;
        // Lines beginning with "[setHDMI" are kept whatever their tag, since they name the display
        // that the reaction was given.
        for (const auto &e : capture.entries())
            if (e.tag == "LumenarD" || e.msg.rfind("[setHDMI", 0) == 0) out.push_back(e.msg);
        return out;
    }

    TempDir root;
    // Needs root constructed first, as it takes its path. Both variables are also declared before
    // displayManager, so the manager is destroyed while they are still in place.
    ScopedEnv rootEnv{"LUMENARD_ROOT", root.path().c_str()};
    ScopedEnv propEnv{"LUMENARD_PROPERTIES", nullptr};
    std::unique_ptr<DisplayManager> displayManager;
    // Not owned: it comes from getInstance() and the fixture does not delete it.
    NetlinkManager *manager = nullptr;
    TestServer server;
    std::unique_ptr<NetlinkHandler> handler;
};

TEST_F(NetlinkHandlerTest, AddAndRemoveChooseTheDisplayFromScreen) {
    const std::string sub = "SUBSYSTEM=display", iface = "INTERFACE=HDMI";
    // want is the complete list in order, so an extra line fails as well, and {} means the event
    // is ignored silently. Only SCREEN exactly "1" selects display 1: "01", "2" and a missing
    // value all fall back to display 0. A removal without INTERFACE is still acted on and reported
    // as "(none)".
    struct Case {
        std::string bytes;
        std::vector<std::string> want;
    } cases[] = {
        {uevent("add", {sub, iface, "SCREEN=1"}),
         {"iface id HDMI screen is 1", "[setHDMIEnable] display 1", "Send msg Iface added HDMI"}},
        {uevent("add", {sub, iface}), {"[setHDMIEnable] display 0", "Send msg Iface added HDMI"}},
        {uevent("add", {sub, iface, "SCREEN=0"}),
         {"iface id HDMI screen is 0", "[setHDMIEnable] display 0", "Send msg Iface added HDMI"}},
        {uevent("add", {sub, iface, "SCREEN=2"}),
         {"iface id HDMI screen is 2", "[setHDMIEnable] display 0", "Send msg Iface added HDMI"}},
        {uevent("add", {sub, iface, "SCREEN=01"}),
         {"iface id HDMI screen is 01", "[setHDMIEnable] display 0", "Send msg Iface added HDMI"}},
        {uevent("remove", {sub, iface, "SCREEN=1"}),
         {"iface id HDMI screen is 1", "[setHDMIDisable] display 1",
          "Send msg Iface removed HDMI"}},
        {uevent("remove", {sub, "SCREEN=1"}),
         {"[setHDMIDisable] display 1", "Send msg Iface removed (none)"}},
        {uevent("move", {sub, iface, "SCREEN=1"}), {}},
        {uevent("add", {"SUBSYSTEM=net", iface, "SCREEN=1"}), {}},
        {uevent("add", {"SUBSYSTEM=displays", iface}), {}},
        {uevent("add", {iface, "SCREEN=1"}), {"No subsystem found in netlink event"}},
    };
    for (const Case &c : cases) EXPECT_EQ(handle(c.bytes), c.want) << c.bytes;
}

TEST_F(NetlinkHandlerTest, ChangeIsBroadcastToEveryClientAndTouchesNoDisplay) {
    TestClient first(server.path()), second(server.path());
    ASSERT_TRUE(first.connected() && second.connected());
    // Both clients are known to the listener once each has had a reply.
    ASSERT_FALSE(first.command(1, "echo a").empty());
    ASSERT_FALSE(second.command(2, "echo b").empty());

    // The single expected line also proves that no display was touched: a reaction would have
    // added a "[setHDMI" line, even more so with SCREEN=1 given.
    EXPECT_EQ(handle(uevent("change", {"SUBSYSTEM=display", "INTERFACE=HDMI", "SCREEN=1"})),
              std::vector<std::string>{"notifyInterfaceChanged ******************************"});
    for (TestClient *c : {&first, &second}) {
        auto msg = c->readMessage();
        ASSERT_TRUE(msg.has_value());
        // The text is fixed and carries neither the interface nor the screen of the event.
        EXPECT_EQ(msg->raw, "600 Iface changed triggered by TRIGGER");
    }
}

}  // namespace
