// Attribute access of one interface: enable, LED, connect, mode, sink audio.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/TextUtil.h"
#include "display/DisplayManager.h"
#include "platform/Log.h"
#include "platform/Properties.h"
#include "support/DisplayFixture.h"

namespace {

using Strings = std::vector<std::string>;

// One HDMI interface on display 0 (the gate is closed: no policy writes).
struct OneHdmi {
    OneHdmi() {
        auto i = makeIface("hdmi0", "HDMI", 0, 1, 1, "1920x1080p-60",
                           {"1920x1080p-60", "1280x720p-60", "720x576p-50"});
        i.name = "hdmi";
        i.audioinfo = "PCM 2ch 48kHz";
        fx.add(i);
        dm = std::make_unique<DisplayManager>();
        node = dm->mMainDisplayList;
    }
    DisplayFixture fx;
    std::unique_ptr<DisplayManager> dm;
    DisplayNode *node = nullptr;
};

TEST(DisplayNodeAccessTest, EnableWriteSendsOneCharacterThenTheLed) {
    const struct {
        int enable;
        Strings want;
    } cases[] = {
        {1, {"hdmi0/enable=1", "led:hdmi=1"}},
        {0, {"hdmi0/enable=0", "led:hdmi=0"}},
        {2, {"led:hdmi=1"}},  // opened and closed with nothing written
        {-1, {"led:hdmi=1"}},
    };
    for (const auto &c : cases) {
        OneHdmi t;
        ASSERT_NE(t.node, nullptr);
        t.node->enable = c.enable;
        IoRecorder rec;
        LogCapture log;
        EXPECT_EQ(t.dm->operateIfaceEnable(t.node, 1), 0);
        EXPECT_EQ(shortTrace(rec), c.want) << c.enable;
        EXPECT_EQ(rec.events().front(),
                  (IoEvent{IoTrace::OpenWrite, "/sys/class/display/hdmi0/enable", ""}));
        EXPECT_EQ(log.count(ANDROID_LOG_DEBUG, "Displaymanager",
                            "[operateIfaceEnable] property 0 iface 4 operate 1 value " +
                                std::to_string(c.enable)),
                  1);
    }
}

TEST(DisplayNodeAccessTest, EnableReadRefreshesFieldAndLed) {
    OneHdmi t;
    t.fx.setAttr("hdmi0", "enable", " 0\n");
    IoRecorder rec;
    EXPECT_EQ(t.dm->operateIfaceEnable(t.node, 0), 0);
    EXPECT_EQ(t.node->enable, 0);
    EXPECT_EQ(shortTrace(rec), (Strings{"led:hdmi=0"}));

    // A missing attribute leaves the field; the LED still follows it. The
    // write to it fails and says so.
    t.fx.removeAttr("hdmi0", "enable");
    t.node->enable = 1;
    rec.clear();
    EXPECT_EQ(t.dm->operateIfaceEnable(t.node, 0), 0);
    EXPECT_EQ(t.dm->operateIfaceEnable(t.node, 1), -1);
    EXPECT_EQ(t.node->enable, 1);
    EXPECT_EQ(shortTrace(rec), (Strings{"led:hdmi=1", "led:hdmi=1"}));

    // Any other operation touches no attribute of the node.
    rec.clear();
    t.dm->operateIfaceEnable(t.node, 7);
    EXPECT_EQ(shortTrace(rec), (Strings{"led:hdmi=1"}));
}

// An LED that is there but does not take the state is said at error
// priority with its path and the reason; an interface without one only gets
// the warning. The enable write goes on either way.
TEST(DisplayNodeAccessTest, AFailedLedWriteIsAnErrorWithPathAndReason) {
    const struct {
        const char *label;
        bool folder;  // the LED's brightness is a folder, else a link to /dev/full
        std::string reason;
    } cases[] = {
        {"cannot be opened", true,
         "cannot open /sys/class/leds/hdmi/brightness for writing: Is a directory"},
        {"refuses the write", false,
         "write to /sys/class/leds/hdmi/brightness failed: No space left on device"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        OneHdmi t;
        const std::string led = t.fx.host("/sys/class/leds/hdmi/brightness");
        removeTree(led);
        if (c.folder)
            makeDirs(led);
        else
            ASSERT_EQ(symlink("/dev/full", led.c_str()), 0);
        t.node->enable = 1;
        LogCapture log;
        EXPECT_EQ(t.dm->operateIfaceEnable(t.node, 1), 0);
        EXPECT_EQ(log.count(ANDROID_LOG_ERROR, "Displaymanager", "[setLed] " + c.reason), 1);
        EXPECT_EQ(log.count(ANDROID_LOG_WARN, "Displaymanager", "interface 4 not support led\n"),
                  0);
        EXPECT_EQ(t.fx.attr("hdmi0", "enable"), "1");
    }
}

TEST(DisplayNodeAccessTest, LedOutsideItsFolderIsNeverWritten) {
    // Names that would lead the LED write out of /sys/class/leds/<name>, or
    // to a name that does not exist there.
    for (const char *name : {"", ".", "..", "../hdmi", "a/b", "missing"}) {
        OneHdmi t;
        writeFile(t.fx.host("/sys/class/hdmi/brightness"), "x");
        writeFile(t.fx.host("/sys/class/leds/brightness"), "x");
        writeFile(t.fx.host("/sys/class/leds/a/b/brightness"), "x");
        TextUtil::copy(t.node->name, sizeof(t.node->name), name);
        t.node->enable = 1;
        IoRecorder rec;
        LogCapture log;
        EXPECT_EQ(t.dm->operateIfaceEnable(t.node, 1), 0);
        EXPECT_EQ(shortTrace(rec), (Strings{"hdmi0/enable=1"})) << name;
        EXPECT_EQ(log.count(ANDROID_LOG_WARN, "Displaymanager", "interface 4 not support led\n"), 1)
            << name;
        EXPECT_EQ(readFile(t.fx.host("/sys/class/hdmi/brightness")), "x");
        EXPECT_EQ(readFile(t.fx.host("/sys/class/leds/brightness")), "x");
        EXPECT_EQ(readFile(t.fx.host("/sys/class/leds/a/b/brightness")), "x");
    }
}

TEST(DisplayNodeAccessTest, ConnectIsTheLeadingInteger) {
    OneHdmi t;
    const struct {
        const char *content;
        int want;
    } cases[] = {{"1\n", 1}, {"0\n", 0}, {"  2 extra", 2}, {"-3", -3}, {"none\n", 0}, {"", 0}};
    for (const auto &c : cases) {
        t.fx.setAttr("hdmi0", "connect", c.content);
        EXPECT_EQ(t.dm->readConnect(t.node), c.want) << c.content;
        EXPECT_EQ(t.node->connect, c.want);
    }
    EXPECT_EQ(t.dm->readConnect(nullptr), -1);
    t.node->connect = 1;
    t.fx.removeAttr("hdmi0", "connect");
    EXPECT_EQ(t.dm->readConnect(t.node), -1);
    EXPECT_EQ(t.node->connect, 1);
}

// A mode of the longest length (35 characters) reads back whole; only a
// newline is dropped, and a longer content is cut at 35 characters.
TEST(DisplayNodeAccessTest, GetModeKeeps35CharactersAndDropsOnlyANewline) {
    const std::string forty(40, 'm');
    const struct {
        const char *label;
        std::string content;  // "" with remove: attribute missing
        bool remove;
        std::string want;
    } cases[] = {
        {"plain", "1280x720p-60\n", false, "1280x720p-60"},
        {"40 characters", forty + "\n", false, forty.substr(0, 35)},
        {"35 characters", forty.substr(0, 35) + "\n", false, forty.substr(0, 35)},
        {"36 characters", forty.substr(0, 36) + "\n", false, forty.substr(0, 35)},
        {"35 without newline", forty.substr(0, 35), false, forty.substr(0, 35)},
        {"no newline", "720x576i-50", false, "720x576i-50"},
        {"second line ignored", "800x600p-60\nxyz\n", false, "800x600p-60"},
        {"empty", "", false, "previous"},
        {"missing", "", true, "previous"},
    };
    for (const auto &c : cases) {
        OneHdmi t;
        if (c.remove)
            t.fx.removeAttr("hdmi0", "mode");
        else
            t.fx.setAttr("hdmi0", "mode", c.content);
        char mode[kModeMax] = "previous";
        EXPECT_EQ(t.dm->operateIfaceMode(t.node, 0, mode), 0);
        EXPECT_EQ(std::string(mode), c.want) << c.label;
    }
    OneHdmi t;
    char mode[kModeMax] = "";
    EXPECT_EQ(t.dm->operateIfaceMode(nullptr, 0, mode), -1);
    EXPECT_EQ(t.dm->operateIfaceMode(t.node, 0, nullptr), -1);
    EXPECT_EQ(t.dm->operateIfaceMode(t.node, 1, nullptr), -1);
}

TEST(DisplayNodeAccessTest, SetModeWritesOnlyAListedMode) {
    const std::string longMode(36, '7');
    const struct {
        const char *label;
        std::string modes;  // content of `modes`; "-" removes it
        std::string request;
        Strings writes;
        std::string nodeMode;
    } cases[] = {
        {"listed",
         "1920x1080p-60\n1280x720p-60\n",
         "1280x720p-60",
         {"hdmi0/mode=1280x720p-60\n"},
         "1280x720p-60"},
        {"not listed", "1920x1080p-60\n", "1280x720p-60", {}, "1920x1080p-60"},
        {"empty line passed",
         "\n1280x720p-60\n",
         "1280x720p-60",
         {"hdmi0/mode=1280x720p-60\n"},
         "1280x720p-60"},
        // The last line loses its last character even without a newline.
        {"last line without newline",
         "1920x1080p-60\n1280x720p-60",
         "1280x720p-60",
         {},
         "1920x1080p-60"},
        {"cut last line matches",
         "1920x1080p-60\n1280x720p-60",
         "1280x720p-6",
         {"hdmi0/mode=1280x720p-6\n"},
         "1280x720p-6"},
        // A text a mode field cannot hold is refused, even when listed.
        {"36 characters", longMode + "\n", longMode, {}, "1920x1080p-60"},
        {"no modes attribute", "-", "1920x1080p-60", {}, "1920x1080p-60"},
    };
    for (const auto &c : cases) {
        OneHdmi t;
        if (c.modes == "-")
            t.fx.removeAttr("hdmi0", "modes");
        else
            t.fx.setAttr("hdmi0", "modes", c.modes);
        IoRecorder rec;
        LogCapture log;
        EXPECT_EQ(t.dm->operateIfaceMode(t.node, 1, const_cast<char *>(c.request.c_str())), 0);
        EXPECT_EQ(shortTrace(rec), c.writes) << c.label;
        EXPECT_EQ(std::string(t.node->mode), c.nodeMode) << c.label;
        // The field labelled type carries the operation.
        EXPECT_EQ(
            log.count(ANDROID_LOG_DEBUG, "Displaymanager",
                      "[operateIfaceMode] property 0 iface 4 type 1 mode " + c.request + "\n"),
            1);
    }
    // Rewriting the node's own mode.
    OneHdmi t;
    IoRecorder rec;
    EXPECT_EQ(t.dm->operateIfaceMode(t.node, 1, t.node->mode), 0);
    EXPECT_EQ(shortTrace(rec), (Strings{"hdmi0/mode=1920x1080p-60\n"}));
    EXPECT_EQ(std::string(t.node->mode), "1920x1080p-60");
}

TEST(DisplayNodeAccessTest, SinkAudioPropertyFollowsTheAttribute) {
    OneHdmi t;
    char value[PROPERTY_VALUE_MAX];
    {
        LogCapture log;
        t.dm->updatesinkaudioinfo(t.node);
        property_get("media.sink.audio", value, "");
        EXPECT_STREQ(value, "PCM 2ch 48kHz\n");
        EXPECT_EQ(log.count(ANDROID_LOG_INFO, "Displaymanager", "BUF: PCM 2ch 48kHz\n\n"), 1);
    }
    // All lines pass unchanged; a longer content is cut to the 91 characters a property holds.
    const std::string two = "PCM 2ch\nAC3 6ch\n";
    t.fx.setAttr("hdmi0", "audioinfo", two);
    t.dm->updatesinkaudioinfo(t.node);
    property_get("media.sink.audio", value, "");
    EXPECT_EQ(std::string(value), two);
    // A cut is said, with the length that was there; a text that fits is not.
    for (const size_t length : {size_t{91}, size_t{92}, size_t{200}, size_t{1500}}) {
        SCOPED_TRACE(length);
        const std::string big(length, 'a');
        t.fx.setAttr("hdmi0", "audioinfo", big);
        LogCapture log;
        t.dm->updatesinkaudioinfo(t.node);
        property_get("media.sink.audio", value, "");
        EXPECT_EQ(std::string(value), big.substr(0, 91));
        const std::string warning =
            "[updatesinkaudioinfo] /sys/class/display/hdmi0/audioinfo holds " +
            std::to_string(length) + " characters: media.sink.audio keeps the first 91";
        EXPECT_EQ(log.count(ANDROID_LOG_WARN, "Displaymanager", warning), length > 91 ? 1 : 0);
    }

    // No attribute: the property is cleared.
    t.fx.removeAttr("hdmi0", "audioinfo");
    IoRecorder rec;
    t.dm->updatesinkaudioinfo(t.node);
    EXPECT_EQ(rec.properties(), (Strings{"media.sink.audio="}));

    // No node: one log line, the property is left alone.
    rec.clear();
    LogCapture log;
    t.dm->updatesinkaudioinfo(nullptr);
    EXPECT_TRUE(rec.properties().empty());
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.entries()[0].prio, ANDROID_LOG_INFO);
    EXPECT_EQ(log.messages()[0].rfind("updatesinkaudioinfo: ", 0), 0u);
}

TEST(DisplayNodeAccessTest, SinkAudioOfALongPath) {
    // A path far longer than a property value still reads its attribute.
    DisplayFixture fx;
    const std::string entry(200, 'h');
    auto i = makeIface(entry, "HDMI", 0, 1, 1);
    i.audioinfo = "LPCM";
    fx.add(i);
    DisplayManager dm;
    ASSERT_NE(dm.mMainDisplayList, nullptr);
    IoRecorder rec;
    dm.updatesinkaudioinfo(dm.mMainDisplayList);
    EXPECT_EQ(rec.properties(), (Strings{"media.sink.audio=LPCM\n"}));
}

}  // namespace
