// The operations behind the interface, mode and utils commands that answer
// through their result: enable, set mode, switch, 3D mode, framebuffer size.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "display/DisplayManager.h"
#include "io/Framebuffer.h"
#include "platform/Log.h"
#include "support/DisplayFixture.h"

namespace {

using Strings = std::vector<std::string>;
using Iface = EmulatedDevice::Interface;

// The enable attribute starts at 0, and an empty modes argument means the current mode is the only
// one listed, so kVga offers just 1024x768p-60.
Iface dev(const std::string &entry, const std::string &type, int property, int connect,
          const std::string &mode, const std::vector<std::string> &modes = {}) {
    Iface i =
        makeIface(entry, type, property, connect, 0, mode, modes.empty() ? Strings{mode} : modes);
    // Only HDMI entries get 3D text, in two lines: the supported values, then the current one,
    // here -1.
    if (type == "HDMI") i.threeD = "3dmodes=0,6,8\ncur=-1\n";
    return i;
}

// A manager over the interfaces, gate closed so start-up writes nothing.
struct Ops {
    // Every interface has to be in the fixture before the manager is built, because its
    // constructor scans the directory once to fill the node lists.
    explicit Ops(const std::vector<Iface> &ifaces) {
        for (const auto &i : ifaces) fx.add(i);
        dm = std::make_unique<DisplayManager>();
    }
    DisplayNode *node(const std::string &entry) const { return findNode(*dm, entry); }
    // Sets the fields in the nodes directly, leaving attributes and LEDs alone, so a test can pick
    // any starting state without running the code under test. Each entry must be one that was
    // added, since the node is dereferenced unchecked.
    void enable(const std::vector<std::pair<std::string, int>> &states) {
        for (const auto &[entry, value] : states) node(entry)->enable = value;
    }
    // Declared before dm, so it is built first and destroyed last: the manager never outlives the
    // tree it scanned.
    DisplayFixture fx;
    std::unique_ptr<DisplayManager> dm;
};

// The second mode gives the setMode test something to change to, while the first stays current.
// All three interfaces have property 0 and so land in the main list, in the order HDMI, VGA, TV.
const Iface kHdmi = dev("hdmi0", "HDMI", 0, 1, "1920x1080p-60", {"1920x1080p-60", "1280x720p-60"});
const Iface kVga = dev("vga0", "VGA", 0, 1, "1024x768p-60");
const Iface kTv = dev("tv0", "TV", 0, 1, "720x576i-50");

TEST(DisplayOperationsTest, EnableIfaceWritesOnlyTheNamedInterface) {
    Ops t({kHdmi, kTv});
    t.enable({{"hdmi0", 0}, {"tv0", 1}});
    // Created after the manager, so the reads and LED writes of the scan are not in the trace.
    IoRecorder rec;
    LogCapture log;
    EXPECT_EQ(t.dm->enableIface(0, "HDMI", 1), 0);
    EXPECT_EQ(shortTrace(rec), (Strings{"hdmi0/enable=1", "led:hdmi0=1"}));
    EXPECT_EQ(t.node("tv0")->enable, 1);
    EXPECT_EQ(log.count(ANDROID_LOG_DEBUG, "Displaymanager",
                        "[enableIface] display 0 iface HDMI enable 1"),
              1);

    // No such interface: said so, nothing written.
    rec.clear();
    // VGA was not added and display 1 has no interfaces, so both the name and the display have to
    // match.
    EXPECT_EQ(t.dm->enableIface(0, "VGA", 1), DisplayManager::kNoIface);
    EXPECT_EQ(t.dm->enableIface(1, "HDMI", 1), DisplayManager::kNoIface);
    EXPECT_TRUE(shortTrace(rec).empty());

    // Before start-up has begun: refused, nothing logged.
    t.dm->mInitialized = 0;
    // The earlier calls have logged, so the capture must be emptied before silence can be checked.
    log.clear();
    EXPECT_EQ(t.dm->enableIface(0, "HDMI", 0), -1);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_TRUE(shortTrace(rec).empty());
}

// The mode is compared with the interface's modes list before anything is written. A refusal
// leaves both the attribute and the node's field as they were, yet the request is logged in all
// four cases, even with a 300-character mode. On success the attribute gets a trailing newline
// that the node's field does not.
TEST(DisplayOperationsTest, SetModeOnlyWithAListedMode) {
    const struct {
        const char *iface;
        std::string mode;
        int result;
        Strings trace;
        std::string nodeMode;
    } cases[] = {
        {"HDMI", "1280x720p-60", 0, {"hdmi0/mode=1280x720p-60\n"}, "1280x720p-60"},
        {"HDMI", "720x480p-60", DisplayManager::kNotOffered, {}, "1920x1080p-60"},
        {"HDMI", std::string(300, '1'), DisplayManager::kNotOffered, {}, "1920x1080p-60"},
        {"VGA", "1024x768p-60", DisplayManager::kNoIface, {}, "1920x1080p-60"},
    };
    for (const auto &c : cases) {
        Ops t({kHdmi});
        IoRecorder rec;
        LogCapture log;
        EXPECT_EQ(t.dm->setMode(0, c.iface, c.mode.c_str()), c.result) << c.mode;
        EXPECT_EQ(shortTrace(rec), c.trace) << c.mode;
        EXPECT_EQ(std::string(t.node("hdmi0")->mode), c.nodeMode);
        EXPECT_EQ(
            log.count(ANDROID_LOG_DEBUG, "Displaymanager",
                      "[setMode] display 0 iface " + std::string(c.iface) + " mode " + c.mode),
            1);
    }
}

// The node with enable 1 is switched off first, then its successor gets its mode, enable and LED,
// in that order. The successor of the last node is the first, so a list of one turns the same
// interface off and on. An enable of 2 does not count as on, which is why the last case writes
// nothing.
TEST(DisplayOperationsTest, SwitchInterfaceRotatesInListOrder) {
    const struct {
        const char *label;
        std::vector<Iface> ifaces;
        std::vector<std::pair<std::string, int>> enables;
        Strings trace;
    } cases[] = {
        {"HDMI on: VGA next",
         {kHdmi, kVga, kTv},
         {{"hdmi0", 1}, {"vga0", 0}, {"tv0", 0}},
         {"hdmi0/enable=0", "led:hdmi0=0", "vga0/mode=1024x768p-60\n", "vga0/enable=1",
          "led:vga0=1"}},
        {"TV on, the last: back to HDMI",
         {kHdmi, kVga, kTv},
         {{"hdmi0", 0}, {"vga0", 0}, {"tv0", 1}},
         {"tv0/enable=0", "led:tv0=0", "hdmi0/mode=1920x1080p-60\n", "hdmi0/enable=1",
          "led:hdmi0=1"}},
        {"a single interface: off and on again",
         {kTv},
         {{"tv0", 1}},
         {"tv0/enable=0", "led:tv0=0", "tv0/mode=720x576i-50\n", "tv0/enable=1", "led:tv0=1"}},
        {"nothing on: no change", {kHdmi, kTv}, {{"hdmi0", 0}, {"tv0", 2}}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Ops t(c.ifaces);
        t.enable(c.enables);
        IoRecorder rec;
        t.dm->switchInterface(0);
        EXPECT_EQ(shortTrace(rec), c.trace);
    }
    // Display 1 has an empty list. The check uses events(), which holds opens and reads as well as
    // writes, so the call must not touch any file.
    Ops empty({kHdmi});
    IoRecorder rec;
    empty.dm->switchInterface(1);
    EXPECT_TRUE(rec.events().empty());
}

// Unlike a mode, the 3D value is written without a newline.
TEST(DisplayOperationsTest, Set3DModeWritesTheValueAsGiven) {
    {
        Ops t({kHdmi});
        IoRecorder rec;
        EXPECT_EQ(t.dm->set3DMode(0, "HDMI", "8"), 0);
        EXPECT_EQ(shortTrace(rec), (Strings{"hdmi0/3dmode=8"}));
        EXPECT_EQ(t.fx.attr("hdmi0", "3dmode"), "8");
    }
    // kTv is present in these runs, so "TV" is refused for its type and not for being absent. The
    // name is case-sensitive.
    const struct {
        const char *label;
        int display;
        const char *iface;
    } refused[] = {{"lower-case name", 0, "hdmi"}, {"not HDMI", 0, "TV"}, {"no HDMI", 1, "HDMI"}};
    for (const auto &c : refused) {
        Ops t({kHdmi, kTv});
        IoRecorder rec;
        EXPECT_EQ(t.dm->set3DMode(c.display, c.iface, "8"), -1) << c.label;
        EXPECT_TRUE(rec.events().empty()) << c.label;
    }
    Ops t({kHdmi});
    // With the attribute gone the write cannot succeed. Removing it also frees the path for the
    // symlink below, which could not be created over an existing file.
    t.fx.removeAttr("hdmi0", "3dmode");
    EXPECT_EQ(t.dm->set3DMode(0, "HDMI", "8"), -1);
    // A value the driver refuses to take is a failure.
    ASSERT_EQ(symlink("/dev/full", t.fx.host("/sys/class/display/hdmi0/3dmode").c_str()), 0);
    // Opening /dev/full works but writing to it fails with ENOSPC, so this covers a failed write
    // where the call above covered a missing file.
    EXPECT_EQ(t.dm->set3DMode(0, "HDMI", "8"), -1);
}

// The initialiser zeroes the fields not set here, so two results can be compared byte for byte.
fb_var_screeninfo sampleInfo() {
    fb_var_screeninfo info{};
    info.xres = 1920;
    info.yres = 1080;
    info.xres_virtual = 1920;
    info.yres_virtual = 2160;
    info.bits_per_pixel = 32;
    info.pixclock = 6734;
    info.vmode = 1;
    return info;
}

// Stands in for the driver's ioctls while it lives.
struct FakeFramebuffer {
    // Both hooks capture this, so the object must stay where it was built until its destructor
    // clears them. A failing get leaves the caller's info untouched, and a failing put still
    // records what it was given.
    FakeFramebuffer(bool getFails = false, bool putFails = false) {
        Framebuffer::setHooks(
            [this, getFails](int, fb_var_screeninfo *info) {
                ++gets;
                if (getFails) return -1;
                *info = sampleInfo();
                return 0;
            },
            [this, putFails](int, const fb_var_screeninfo *info) {
                put.push_back(*info);
                return putFails ? -1 : 0;
            });
    }
    // Empty hooks bring back the real ioctl, which the last step of the failure test depends on.
    ~FakeFramebuffer() { Framebuffer::setHooks({}, {}); }
    int gets = 0;
    std::vector<fb_var_screeninfo> put;
};

TEST(DisplayOperationsTest, SwitchFramebufferChangesOnlyTheResolution) {
    // Display 0 uses fb0, and both 1 and 2 use fb2.
    for (int display : {0, 1, 2}) {
        Ops t({kHdmi});
        const std::string device = display == 0 ? "/dev/graphics/fb0" : "/dev/graphics/fb2";
        // Both devices exist in every round, so a wrong choice shows up as the wrong path in the
        // trace and not as a failed open.
        writeFile(t.fx.host("/dev/graphics/fb0"), "");
        writeFile(t.fx.host("/dev/graphics/fb2"), "");
        FakeFramebuffer fb;
        IoRecorder rec;
        LogCapture log;
        t.dm->switchFramebuffer(display, 1280, 720);
        EXPECT_EQ(rec.events(), (std::vector<IoEvent>{{IoTrace::OpenReadWrite, device, ""}}));
        ASSERT_EQ(fb.put.size(), 1u);
        // Everything but xres and yres must come back as it was read: yres_virtual stays 2160
        // although yres drops from 1080 to 720.
        fb_var_screeninfo want = sampleInfo();
        want.xres = 1280;
        want.yres = 720;
        EXPECT_EQ(memcmp(&fb.put[0], &want, sizeof(want)), 0);
        EXPECT_EQ(log.count(ANDROID_LOG_DEBUG, "Displaymanager",
                            "switchFramebuffer display " + std::to_string(display) +
                                " new res is x 1280 y 720"),
                  1);
    }
}

// One log spans all four calls, and the counts at the end add them up: one failed open, two failed
// gets and one failed set.
TEST(DisplayOperationsTest, SwitchFramebufferFailures) {
    Ops t({kHdmi});
    LogCapture log;
    {
        FakeFramebuffer fb;
        t.dm->switchFramebuffer(0, 1280, 720);  // no device
        // A failed open ends the call before the ioctls.
        EXPECT_EQ(fb.gets, 0);
    }
    writeFile(t.fx.host("/dev/graphics/fb0"), "");
    {
        FakeFramebuffer fb(true, false);
        t.dm->switchFramebuffer(0, 1280, 720);
        // Without the current settings there is nothing to modify, so no put may follow a failed
        // get.
        EXPECT_TRUE(fb.put.empty());
    }
    {
        FakeFramebuffer fb(false, true);
        t.dm->switchFramebuffer(0, 1280, 720);
        // The put is tried once and not repeated.
        EXPECT_EQ(fb.put.size(), 1u);
    }
    // The real ioctl on a file that is no framebuffer.
    t.dm->switchFramebuffer(0, 1280, 720);
    EXPECT_EQ(log.count(ANDROID_LOG_ERROR, "Displaymanager",
                        "switchFramebuffer open fb /dev/graphics/fb0 failed"),
              1);
    // One from the failing hook and one from the real ioctl, which rejects a regular file.
    EXPECT_EQ(log.count(ANDROID_LOG_ERROR, "Displaymanager",
                        "switchFramebuffer /dev/graphics/fb0 get fb_var_screeninfo failed"),
              2);
    EXPECT_EQ(log.count(ANDROID_LOG_ERROR, "Displaymanager",
                        "switchFramebuffer /dev/graphics/fb0 set fb_var_screeninfo failed"),
              1);
}

}  // namespace

namespace {

// The main list is written before the auxiliary one, each by descending type number: LCD 5 and
// HDMI 4, then VGA 3 and TV 1. Interfaces that are off are saved too, with enable=0.
TEST(DisplayOperationsTest, SaveConfigWritesBothListsInOrder) {
    DisplayFixture fx;
    fx.addProfile("dual");
    DisplayManager dm;
    dm.saveConfig();
    EXPECT_EQ(readFile(fx.host("/cache/display.cfg")),
              "display=0,iface=5,enable=1,mode=1280x800p-60\n"
              "display=0,iface=4,enable=1,mode=1920x1080p-60\n"
              "display=1,iface=3,enable=1,mode=1024x768p-60\n"
              "display=1,iface=1,enable=0,mode=720x576i-50\n");
}

}  // namespace
