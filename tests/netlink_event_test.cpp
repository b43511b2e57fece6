/*
 * Feeds hand-built byte buffers to NetlinkEvent::decode and checks the action, subsystem, path,
 * sequence number and parameters that can be read afterwards. uevent() builds the text form and
 * nlmsg() the binary one; Decoded runs a single decode on a fresh event and keeps both the event
 * and its result. The malformed cases share one event instead, because they check that a refused
 * message also wipes what a good one left behind.
 */
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/NetlinkEvent.h"

namespace {

// NUL-joined strings, each followed by a NUL as the kernel sends them.
std::string uevent(const std::vector<std::string> &parts) {
    std::string out;
    for (const auto &p : parts) {
        out += p;
        // An empty part still adds its NUL, so {"add@/d", ""} ends in two NULs in a row.
        // FindParamMatchesWholeKeys uses this to put an empty string among the parameters.
        out.push_back('\0');
    }
    return out;
}

// One binary message, zero-filled up to netlink's 4-byte alignment. len goes into the header
// unchecked, so a test can make it lie: len 4 still gives a whole 16-byte header that claims 4,
// while len 17 gives 20 bytes, leaving a message appended to it correctly aligned.
std::string nlmsg(uint16_t type, uint32_t len) {
    nlmsghdr h{};
    h.nlmsg_len = len;
    h.nlmsg_type = type;
    std::string out(reinterpret_cast<const char *>(&h), sizeof(h));
    out.resize(NLMSG_ALIGN(len < sizeof(h) ? sizeof(h) : len), '\0');
    return out;
}

struct Decoded {
    // Must stay declared before ok: members are initialised in declaration order, and ok's
    // initialiser already calls decode() through this pointer.
    std::unique_ptr<NetlinkEvent> evt = std::make_unique<NetlinkEvent>();
    bool ok;
    // Callers pass temporaries that are gone once the constructor returns, so the later getter
    // checks depend on the event not pointing into msg.
    Decoded(const std::string &msg, int format) : ok(evt->decode(msg.data(), msg.size(), format)) {}
};

TEST(NetlinkEvent, DecodesTextUevents) {
    struct Case {
        const char *what;
        std::vector<std::string> parts;
        int action;
        const char *subsystem;  // null: none expected
        const char *path;
    } cases[] = {
        {"add",
         {"add@/devices/virtual/display/hdmi0", "ACTION=add",
          "DEVPATH=/devices/virtual/display/hdmi0", "SUBSYSTEM=display", "INTERFACE=HDMI",
          "SCREEN=1", "SEQNUM=42"},
         NetlinkEvent::NlActionAdd,
         "display",
         "/devices/virtual/display/hdmi0"},
        {"remove",
         {"remove@/d", "SUBSYSTEM=display"},
         NetlinkEvent::NlActionRemove,
         "display",
         "/d"},
        {"change",
         {"change@/d", "SUBSYSTEM=display"},
         NetlinkEvent::NlActionChange,
         "display",
         "/d"},
        {"other action",
         {"move@/d", "SUBSYSTEM=display"},
         NetlinkEvent::NlActionUnknown,
         "display",
         "/d"},
        {"action is exact",
         {"added@/d", "SUBSYSTEM=display"},
         NetlinkEvent::NlActionUnknown,
         "display",
         "/d"},
        {"no subsystem", {"add@/d", "ACTION=add"}, NetlinkEvent::NlActionAdd, nullptr, "/d"},
        {"empty subsystem", {"add@/d", "SUBSYSTEM="}, NetlinkEvent::NlActionAdd, "", "/d"},
        {"header only", {"change@/d"}, NetlinkEvent::NlActionChange, nullptr, "/d"},
    };
    for (const auto &c : cases) {
        Decoded d(uevent(c.parts), NetlinkEvent::kFormatText);
        ASSERT_TRUE(d.ok) << c.what << ": " << d.evt->error();
        EXPECT_EQ(d.evt->getAction(), c.action) << c.what;
        // A message without SUBSYSTEM reads as null, one with "SUBSYSTEM=" as an empty string; the
        // two results must stay distinct.
        if (c.subsystem == nullptr)
            EXPECT_EQ(d.evt->getSubsystem(), nullptr) << c.what;
        else
            EXPECT_STREQ(d.evt->getSubsystem(), c.subsystem) << c.what;
        EXPECT_STREQ(d.evt->getPath(), c.path) << c.what;
    }
    // Relies on the first row being the full one. It has seven strings, and the header is not
    // counted as a parameter, which leaves six, ACTION and SEQNUM among them.
    Decoded full(uevent(cases[0].parts), NetlinkEvent::kFormatText);
    EXPECT_EQ(full.evt->getSeq(), 42u);
    EXPECT_EQ(full.evt->paramCount(), 6);
}

TEST(NetlinkEvent, FindParamMatchesWholeKeys) {
    Decoded d(uevent({"add@/d", "INTERFACEX=no", "INTERFACE=HDMI", "SCREEN=", "FLAG", "", "=x",
                      "INTERFACE=second"}),
              NetlinkEvent::kFormatText);
    ASSERT_TRUE(d.ok);
    EXPECT_STREQ(d.evt->findParam("INTERFACE"), "HDMI");  // first of two, not INTERFACEX
    EXPECT_STREQ(d.evt->findParam("SCREEN"), "");         // present without a value
    // A mere prefix of an existing key, here of SCREEN, must not match either.
    EXPECT_EQ(d.evt->findParam("SCREE"), nullptr);
    EXPECT_EQ(d.evt->findParam("FLAG"), nullptr);  // no '=': not a parameter
    EXPECT_EQ(d.evt->findParam("MISSING"), nullptr);
    EXPECT_EQ(d.evt->findParam(nullptr), nullptr);
    // Without a SEQNUM parameter the sequence number reads as 0.
    EXPECT_EQ(d.evt->getSeq(), 0u);
}

TEST(NetlinkEvent, ParameterCountIsBounded) {
    std::vector<std::string> parts = {"add@/d"};
    // Ten parameters more than the event keeps. The message is still accepted and the surplus is
    // dropped from the end, so K0 up to K(kMaxParams - 1) survive.
    for (int i = 0; i < NetlinkEvent::kMaxParams + 10; ++i)
        parts.push_back("K" + std::to_string(i) + "=" + std::to_string(i));
    Decoded d(uevent(parts), NetlinkEvent::kFormatText);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.evt->paramCount(), NetlinkEvent::kMaxParams);
    const std::string last = std::to_string(NetlinkEvent::kMaxParams - 1);
    EXPECT_STREQ(d.evt->findParam(("K" + last).c_str()), last.c_str());
    EXPECT_EQ(d.evt->findParam(("K" + std::to_string(NetlinkEvent::kMaxParams)).c_str()), nullptr);
    EXPECT_EQ(d.evt->getParam(NetlinkEvent::kMaxParams), nullptr);
}

TEST(NetlinkEvent, MalformedMessagesAreRefusedAndLeaveNoStaleState) {
    const std::string withNul = uevent({"add@/d", "SUBSYSTEM=display"});
    // The rows sit close to the limits. Junk of exactly kMaxMessage bytes has an allowed length
    // and fails for its content, while one byte more tests the length itself. In binary, a header
    // claiming 64 bytes is given 32, and the cut second message claims 32 with 20 left, so a valid
    // first message must not save the rest.
    struct Case {
        const char *what;
        std::string msg;
        int format;
    } cases[] = {
        {"empty", "", NetlinkEvent::kFormatText},
        {"no NUL", "add@/devices/virtual/display/hdmi0", NetlinkEvent::kFormatText},
        {"no @", uevent({"add", "SUBSYSTEM=display"}), NetlinkEvent::kFormatText},
        {"empty action", uevent({"@/d", "SUBSYSTEM=display"}), NetlinkEvent::kFormatText},
        {"empty path", uevent({"add@", "SUBSYSTEM=display"}), NetlinkEvent::kFormatText},
        {"truncated parameter", withNul.substr(0, withNul.size() - 1), NetlinkEvent::kFormatText},
        {"64 KiB of junk", std::string(NetlinkEvent::kMaxMessage, 'x'), NetlinkEvent::kFormatText},
        {"too long", std::string(NetlinkEvent::kMaxMessage + 1, '\0'), NetlinkEvent::kFormatText},
        {"unknown format", withNul, 7},
        {"binary: short header", nlmsg(RTM_NEWLINK, 32).substr(0, 10), NetlinkEvent::kFormatBinary},
        {"binary: length past the end", nlmsg(RTM_NEWLINK, 64).substr(0, 32),
         NetlinkEvent::kFormatBinary},
        {"binary: length below the header", nlmsg(RTM_NEWLINK, 4), NetlinkEvent::kFormatBinary},
        {"binary: second message cut",
         nlmsg(RTM_NEWLINK, 32) + nlmsg(RTM_NEWADDR, 32).substr(0, 20),
         NetlinkEvent::kFormatBinary},
    };
    NetlinkEvent evt;
    for (const auto &c : cases) {
        // Refilled before each case: had the failed decode not cleared the event, the getters
        // below would still return "display" and "/d".
        ASSERT_TRUE(evt.decode(withNul.data(), withNul.size(), NetlinkEvent::kFormatText));
        EXPECT_FALSE(evt.decode(c.msg.data(), c.msg.size(), c.format)) << c.what;
        EXPECT_NE(evt.error(), nullptr) << c.what;
        EXPECT_EQ(evt.getSubsystem(), nullptr) << c.what;
        EXPECT_EQ(evt.findParam("SUBSYSTEM"), nullptr) << c.what;
        EXPECT_EQ(evt.getPath(), nullptr) << c.what;
        EXPECT_EQ(evt.getAction(), NetlinkEvent::NlActionUnknown) << c.what;
    }
}

TEST(NetlinkEvent, BinaryMessagesDecodeToNet) {
    // The 17-byte message occupies 20 bytes, so the decoder has to step by the aligned length to
    // find the header of the one after it.
    const std::string msgs[] = {
        nlmsg(RTM_NEWLINK, 32), nlmsg(RTM_DELADDR, 17) + nlmsg(RTM_NEWROUTE, 40),  // padded chain
        nlmsg(111, 16),  // a quota log message
    };
    for (const auto &m : msgs) {
        Decoded d(m, NetlinkEvent::kFormatBinary);
        ASSERT_TRUE(d.ok) << d.evt->error();
        EXPECT_STREQ(d.evt->getSubsystem(), "net");
        EXPECT_EQ(d.evt->paramCount(), 0);
        EXPECT_EQ(d.evt->findParam("INTERFACE"), nullptr);
        EXPECT_EQ(d.evt->getAction(), NetlinkEvent::NlActionUnknown);
    }
    // A text uevent read as binary is refused rather than misread.
    const std::string text = uevent({"add@/d", "SUBSYSTEM=display"});
    // The bytes "add@" land in the header's length field, where they make a number above a billion
    // in either byte order, far past the end of the buffer.
    Decoded d(text, NetlinkEvent::kFormatBinary);
    EXPECT_FALSE(d.ok);
}

}  // namespace
