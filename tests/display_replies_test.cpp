// The replies of the interface and mode queries: every call ends in exactly
// one final reply.

#include <gtest/gtest.h>

#include <memory>
#include <string>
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

// The given mode is both the current one and the only one listed, and enable starts at 0.
Iface dev(const std::string &entry, const std::string &type, int property, int connect,
          const std::string &mode = "720x576i-50") {
    return makeIface(entry, type, property, connect, 0, mode, {mode});
}

// A manager over the interfaces (gate closed), and a client that keeps replies.
struct Replies {
    // The scan runs in the manager's constructor, so attributes changed afterwards with fx.setAttr
    // differ from the node fields until a query reads them again. Several tests below rely on that
    // gap.
    explicit Replies(const std::vector<Iface> &ifaces) {
        for (const auto &i : ifaces) fx.add(i);
        dm = std::make_unique<DisplayManager>();
    }
    DisplayNode *node(const std::string &entry) const { return findNode(*dm, entry); }
    DisplayFixture fx;
    std::unique_ptr<DisplayManager> dm;
    DisplayReplyClient cli;
};

// TV is added first but HDMI is listed first, because the list is sorted by descending type. A
// type that is not recognised still gets its line, as Unknown. An empty display gets the error
// alone, with no 110 lines and no completion.
TEST(DisplayRepliesTest, ListInterfacesInListOrder) {
    Replies t({dev("tv0", "TV", 0, 1), dev("hdmi0", "HDMI", 0, 1), dev("dvi0", "DVI", 0, 0)});
    InterfaceCmd::replyList(&t.cli, *t.dm, 0);
    EXPECT_EQ(t.cli.replies(),
              (Strings{"110 HDMI", "110 TV", "110 Unknown", "200 Interface list completed"}));
    t.cli.clear();
    InterfaceCmd::replyList(&t.cli, *t.dm, 1);
    EXPECT_EQ(t.cli.replies(), (Strings{"400 Missing display node"}));
}

// The query walks the list, rereads each connect attribute into its node and stops at the first
// node with both enable and connect at 1. Nodes past that point keep their old connect value. If
// none qualifies, the whole list has been refreshed and the first node is the answer.
TEST(DisplayRepliesTest, CurrentInterfaceRefreshesConnectStates) {
    const struct {
        const char *label;
        // In the first case VGA's attribute is 1 but its field stays 0, since HDMI has already
        // answered. In the third, TV is connected but its enable of 2 does not count as on, so the
        // reply falls back to HDMI and the fields end as 1, 0, 1.
        std::pair<int, int> hdmi, vga, tv;  // enable field, connect attribute
        std::string reply;
        std::vector<int> connects;  // connect fields afterwards (HDMI, VGA, TV)
    } cases[] = {
        {"HDMI on and connected", {1, 1}, {0, 1}, {0, 0}, "200 HDMI", {1, 0, 0}},
        // HDMI's connect is refreshed to 0 on the way, so VGA answers; TV is not reached.
        {"HDMI on but unplugged, VGA on", {1, 0}, {1, 1}, {1, 1}, "200 VGA", {0, 1, 0}},
        {"none both on and connected: the first", {0, 1}, {1, 0}, {2, 1}, "200 HDMI", {1, 0, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Replies t({dev("hdmi0", "HDMI", 0, 0), dev("vga0", "VGA", 0, 0), dev("tv0", "TV", 0, 0)});
        const std::pair<const char *, std::pair<int, int>> states[] = {
            {"hdmi0", c.hdmi}, {"vga0", c.vga}, {"tv0", c.tv}};
        for (const auto &[entry, s] : states) {
            t.node(entry)->enable = s.first;
            // Starting every field at 0 means that a 1 found afterwards can only have come from
            // the attribute.
            t.node(entry)->connect = 0;
            t.fx.setAttr(entry, "connect", std::to_string(s.second) + "\n");
        }
        InterfaceCmd::replyCurrent(&t.cli, *t.dm, 0);
        EXPECT_EQ(t.cli.replies(), Strings{c.reply});
        EXPECT_EQ((std::vector<int>{t.node("hdmi0")->connect, t.node("vga0")->connect,
                                    t.node("tv0")->connect}),
                  c.connects);
    }
    Replies t({dev("hdmi0", "HDMI", 0, 1)});
    InterfaceCmd::replyCurrent(&t.cli, *t.dm, 1);
    EXPECT_EQ(t.cli.replies(), (Strings{"400 Missing display node"}));
}

// Each line of the modes attribute becomes one 111 reply, and the character at its end is cut off
// as if it were the newline. The last line here has none, so 1280x720p-60 is reported as
// 1280x720p-6.
TEST(DisplayRepliesTest, ListModes) {
    Replies t({dev("hdmi0", "HDMI", 0, 1, "1920x1080p-60")});
    // An empty line is an empty mode; the last line loses its last character.
    t.fx.setAttr("hdmi0", "modes", "1920x1080p-60\n\n1280x720p-60");
    LogCapture log;
    ModeCmd::replyList(&t.cli, *t.dm, 0, "HDMI");
    EXPECT_EQ(t.cli.replies(),
              (Strings{"111 1920x1080p-60", "111 ", "111 1280x720p-6", "200 Mode list completed"}));
    // The line is logged as read, with its newline still on it.
    EXPECT_EQ(log.count(ANDROID_LOG_DEBUG, "Displaymanager", "1920x1080p-60\n"), 1);

    const struct {
        const char *label;
        int display;
        const char *iface;
        Strings replies;
    } misses[] = {
        {"no such interface", 0, "TV", {"501 Missing iface"}},
        {"other display", 1, "HDMI", {"501 Missing iface"}},
        {"names are exact", 0, "hdmi", {"501 Missing iface"}},
    };
    // A miss gives the error as the only reply, without the completion line.
    for (const auto &c : misses) {
        t.cli.clear();
        ModeCmd::replyList(&t.cli, *t.dm, c.display, c.iface);
        EXPECT_EQ(t.cli.replies(), c.replies) << c.label;
    }
    // An unreadable list completes empty.
    t.fx.removeAttr("hdmi0", "modes");
    t.cli.clear();
    ModeCmd::replyList(&t.cli, *t.dm, 0, "HDMI");
    EXPECT_EQ(t.cli.replies(), (Strings{"200 Mode list completed"}));
}

// The attribute changes after the scan, so the node still holds 1920x1080p-60 when the query
// starts. The reply must come from the attribute, and the node must hold the new mode afterwards.
TEST(DisplayRepliesTest, GetModeRefreshesFromTheDriver) {
    Replies t({dev("hdmi0", "HDMI", 0, 1, "1920x1080p-60")});
    t.fx.setAttr("hdmi0", "mode", "1280x720p-60\n");
    ModeCmd::replyGet(&t.cli, *t.dm, 0, "HDMI");
    ModeCmd::replyGet(&t.cli, *t.dm, 0, "VGA");
    EXPECT_EQ(t.cli.replies(), (Strings{"200 1280x720p-60", "501 Missing iface"}));
    EXPECT_STREQ(t.node("hdmi0")->mode, "1280x720p-60");
}

// The first line of the attribute answers the modes query and the second the mode query, each cut
// after its last =, so "cur=x=2" gives 2. A line that is missing or empty gives the default: 0 for
// the modes, -1 for the mode.
TEST(DisplayRepliesTest, ThreeDModeLines) {
    const struct {
        const char *label;
        std::string content;  // "-" for no attribute
        std::string modes;    // get3DModes reply
        std::string mode;     // get3DMode reply
    } cases[] = {
        {"the text after the last =", "3dmodes=a=0,6,8\ncur=x=2\n", "200 0,6,8", "200 2"},
        // Without a newline the first line loses its last character, the second does not.
        {"lines without newline: first", "3dmodes=0,6,8", "200 0,6,", "200 -1"},
        {"lines without newline: second", "3dmodes=0,6,8\ncur=16", "200 0,6,8", "200 16"},
        {"empty attribute", "", "200 0", "200 -1"},
        {"empty lines", "\n\n", "200 0", "200 -1"},
        {"no =: the whole line", "none\nplain\n", "200 none", "200 plain"},
        {"no attribute", "-", "200 0", "200 -1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Replies t({dev("hdmi0", "HDMI", 0, 1)});
        if (c.content == "-")
            t.fx.removeAttr("hdmi0", "3dmode");
        else
            t.fx.setAttr("hdmi0", "3dmode", c.content);
        // Both queries read the same attribute, so each case checks the two lines against one
        // content.
        ModeCmd::reply3DModes(&t.cli, *t.dm, 0, "HDMI");
        ModeCmd::reply3DMode(&t.cli, *t.dm, 0, "HDMI");
        EXPECT_EQ(t.cli.replies(), (Strings{c.modes, c.mode}));
    }
    Replies t({dev("hdmi0", "HDMI", 0, 1), dev("tv0", "TV", 0, 1)});
    // Both queries share a signature and must refuse alike. The name is checked before the node is
    // looked up: "TV" is wrong even though tv0 exists, while "HDMI" on the empty display 1 passes
    // the name check and is then reported missing.
    for (auto op : {&ModeCmd::reply3DModes, &ModeCmd::reply3DMode}) {
        t.cli.clear();
        op(&t.cli, *t.dm, 0, "hdmi");
        op(&t.cli, *t.dm, 0, "TV");
        op(&t.cli, *t.dm, 1, "HDMI");
        EXPECT_EQ(t.cli.replies(),
                  (Strings{"501 Wrong HDMI iface", "501 Wrong HDMI iface", "501 Missing iface"}));
    }
}

}  // namespace
