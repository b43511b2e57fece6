/*
 * Checks how picture settings reach the display driver: each accepted setting becomes a text
 * written to one sysfs node and a persisted property, and is restored from that property when a
 * manager is constructed. Every test builds a temporary device first, then the manager, whose
 * constructor already reads the properties and may write the node. Tables compare the return
 * value, the ordered trace of node writes and property sets, the log lines and the manager's
 * fields. The trace order is part of the contract, so a correct value written at the wrong moment
 * fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "picture/BcshManger.h"
#include "platform/Log.h"
#include "support/TestEnv.h"

namespace {

constexpr char kNode[] = "/sys/class/graphics/fb0/bcsh";
constexpr char kTag[] = "BcshManager";
// The logs are compared as whole strings, so these prefixes must match the logged signatures to
// the letter, class name included.
const std::string kSB = "int BcshManger::setBrightness(int, int)";
const std::string kSC = "int BcshManger::setContrast(int, float)";
const std::string kSS = "int BcshManger::setSaturation(int, float)";
const std::string kSH = "int BcshManger::setHue(int, float)";

// The expected trace from short items: "P name=value" stays as it is, any other
// text is one open-write-close cycle of the node carrying that text.
std::vector<std::string> cycles(std::initializer_list<const char *> items) {
    std::vector<std::string> out;
    for (const char *item : items) {
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        if (std::string(item).rfind("P ", 0) == 0) {
            out.push_back(item);
        } else {
            out.push_back(std::string("W ") + kNode);
            out.push_back(std::string("w ") + kNode + "=" + item);
        }
    }
    return out;
}

// A root holding the bcsh node (unless told otherwise) and the property store.
class Device {
  public:
    explicit Device(bool node = true) {
        makeDirs(root / "sys/class/graphics/fb0");
        // The node starts out empty and must exist beforehand, because the setters do not create
        // it. Passing false leaves it out to provoke a failed open.
        if (node) writeFile(nodeFile(), "");
    }
    std::string nodeFile() const { return root.path() + kNode; }
    void setProp(const char *name, const char *value) { storeProperty(root.path(), name, value); }
    std::string prop(const char *name) const { return storedProperty(root.path(), name); }

  private:
    TempDir root;
    // Built from root, so root has to stay declared above it.
    ScopedEnv rootEnv{"LUMENARD_ROOT", root.path().c_str()};
    // Unset for the lifetime of the device, so that a value inherited from the surrounding
    // environment cannot influence the test.
    ScopedEnv propEnv{"LUMENARD_PROPERTIES", nullptr};
};

struct Fields {
    int brightness;
    float contrast;
    float saturation;
    float hue;
    bool enabled;
};

// The two constants differ only in enabled. Starting from kNeutral keeps the open text out of the
// trace; starting from kFresh makes the first write send it.
constexpr Fields kNeutral{0, 1.0f, 1.0f, 0.0f, true};
constexpr Fields kFresh{0, 1.0f, 1.0f, 0.0f, false};

// Brightness is sent as 128 plus the value, so the accepted range -32 to 31 gives 96 to 159.
// Contrast is multiplied by 256 and rounded with halves away from zero: 0.009765625 gives 2.5 and
// is sent as 3. The upper limit applies to the float, not to the rounded number: 1.992 and
// 1.9921875 would both give 510, yet the second is refused. sat_con is contrast times saturation
// times 256, so 1.5 and 0.5 give 192, and a contrast change therefore has to send it again.
TEST(BcshTest, SettersWriteTheDriverTextsAndProperties) {
    struct Case {
        const char *name;
        // Fields assigned before the call, so that a case can begin in a state that would
        // otherwise take several setter calls.
        Fields start;
        std::function<int(BcshManger &)> call;
        // A value equal to the current one counts as success. Except for saturation, it then
        // causes no I/O at all, not even the open text on a fresh manager.
        int want;
        // Hue is sent as the sine and cosine of the angle in degrees, each times 256 and cut to an
        // integer. For 10 that is 44.45 and 252.1, sent as 44 252. A negative angle sends 256
        // minus the sine part, so -10 gives 212 252. At -0.1 the sine part cuts to 0, giving 256,
        // and the cosine part, just under 256, becomes 255. At 30 the sine part falls just short
        // of 128 and is sent as 127.
        std::vector<std::string> trace;
        std::vector<std::string> logs;
    };
    // NaN compares false with both limits, so a check that only asks whether a value is below the
    // minimum or above the maximum would let it through.
    const float nan = std::nanf("");
    const Case cases[] = {
        {"brightness 31, the first write sends open",
         kFresh,
         [](BcshManger &m) { return m.setBrightness(0, 31); },
         0,
         cycles({"open", "brightness 159", "P persist.sys.bcsh.brightness=31"}),
         {"Enable BCSH", kSB + " 0 31"}},
        {"brightness -32, display only logged",
         kNeutral,
         [](BcshManger &m) { return m.setBrightness(1, -32); },
         0,
         cycles({"brightness 96", "P persist.sys.bcsh.brightness=-32"}),
         {kSB + " 1 -32"}},
        {"brightness 0 from 5",
         {5, 1.0f, 1.0f, 0.0f, true},
         [](BcshManger &m) { return m.setBrightness(0, 0); },
         0,
         cycles({"brightness 128", "P persist.sys.bcsh.brightness=0"}),
         {kSB + " 0 0"}},
        {"brightness 32 refused",
         kFresh,
         [](BcshManger &m) { return m.setBrightness(0, 32); },
         BcshManger::kOutOfRange,
         {},
         {}},
        {"brightness -33 refused",
         kFresh,
         [](BcshManger &m) { return m.setBrightness(0, -33); },
         BcshManger::kOutOfRange,
         {},
         {}},
        {"brightness unchanged",
         {5, 1.0f, 1.0f, 0.0f, false},
         [](BcshManger &m) { return m.setBrightness(0, 5); },
         0,
         {},
         {}},

        {"contrast: the float nearest 1.992 is accepted",
         kNeutral,
         [](BcshManger &m) { return m.setContrast(0, 1.992f); },
         0,
         cycles({"contrast 510", "P persist.sys.bcsh.contrast=1.992000", "sat_con 510"}),
         {kSC + " 0 1.992000", kSS + " 0 1.000000 mContrast 1.992000"}},
        {"contrast: the next float up is refused",
         kFresh,
         [](BcshManger &m) { return m.setContrast(0, std::nextafterf(1.992f, 2.0f)); },
         BcshManger::kOutOfRange,
         {},
         {}},
        {"contrast 1.9921875 refused",
         kFresh,
         [](BcshManger &m) { return m.setContrast(0, 1.9921875f); },
         BcshManger::kOutOfRange,
         {},
         {}},
        {"contrast 2 refused",
         kFresh,
         [](BcshManger &m) { return m.setContrast(0, 2.0f); },
         BcshManger::kOutOfRange,
         {},
         {}},
        {"contrast below 0 refused",
         kFresh,
         [](BcshManger &m) { return m.setContrast(0, -0.001f); },
         BcshManger::kOutOfRange,
         {},
         {}},
        {"contrast not a number refused",
         kFresh,
         [nan](BcshManger &m) { return m.setContrast(0, nan); },
         BcshManger::kOutOfRange,
         {},
         {}},
        {"contrast one half rounds away from zero",
         kNeutral,
         [](BcshManger &m) { return m.setContrast(0, 0.001953125f); },
         0,
         cycles({"contrast 1", "P persist.sys.bcsh.contrast=0.001953", "sat_con 1"}),
         {kSC + " 0 0.001953", kSS + " 0 1.000000 mContrast 0.001953"}},
        {"contrast two and a half rounds away from zero",
         kNeutral,
         [](BcshManger &m) { return m.setContrast(0, 0.009765625f); },
         0,
         cycles({"contrast 3", "P persist.sys.bcsh.contrast=0.009766", "sat_con 3"}),
         {kSC + " 0 0.009766", kSS + " 0 1.000000 mContrast 0.009766"}},
        {"contrast 0.5, the saturation follows",
         kNeutral,
         [](BcshManger &m) { return m.setContrast(0, 0.5f); },
         0,
         cycles({"contrast 128", "P persist.sys.bcsh.contrast=0.500000", "sat_con 128"}),
         {kSC + " 0 0.500000", kSS + " 0 1.000000 mContrast 0.500000"}},
        {"contrast 1.5 under saturation 0.5",
         {0, 1.0f, 0.5f, 0.0f, true},
         [](BcshManger &m) { return m.setContrast(0, 1.5f); },
         0,
         cycles({"contrast 384", "P persist.sys.bcsh.contrast=1.500000", "sat_con 192"}),
         {kSC + " 0 1.500000", kSS + " 0 0.500000 mContrast 1.500000"}},
        {"contrast unchanged",
         kFresh,
         [](BcshManger &m) { return m.setContrast(0, 1.0f); },
         0,
         {},
         {}},

        {"saturation 0.5 under contrast 1.5",
         {0, 1.5f, 1.0f, 0.0f, true},
         [](BcshManger &m) { return m.setSaturation(0, 0.5f); },
         0,
         cycles({"sat_con 192", "P persist.sys.bcsh.saturation=0.500000"}),
         {kSS + " 0 0.500000 mContrast 1.500000"}},
        {"saturation unchanged rewrites the node only",
         kNeutral,
         [](BcshManger &m) { return m.setSaturation(1, 1.0f); },
         0,
         cycles({"sat_con 256"}),
         {kSS + " 1 1.000000 mContrast 1.000000"}},
        {"saturation 1.9921875 refused",
         kFresh,
         [](BcshManger &m) { return m.setSaturation(0, 1.9921875f); },
         BcshManger::kOutOfRange,
         {},
         {}},
        {"saturation below 0 refused",
         kFresh,
         [](BcshManger &m) { return m.setSaturation(0, -0.5f); },
         BcshManger::kOutOfRange,
         {},
         {}},
        {"saturation not a number refused",
         kFresh,
         [nan](BcshManger &m) { return m.setSaturation(0, nan); },
         BcshManger::kOutOfRange,
         {},
         {}},

        {"hue 30",
         kNeutral,
         [](BcshManger &m) { return m.setHue(0, 30.0f); },
         0,
         cycles({"hue 127 221", "P persist.sys.bcsh.hue=30.000000"}),
         {kSH + " 0 30.000000"}},
        {"hue -30",
         kNeutral,
         [](BcshManger &m) { return m.setHue(0, -30.0f); },
         0,
         cycles({"hue 129 221", "P persist.sys.bcsh.hue=-30.000000"}),
         {kSH + " 0 -30.000000"}},
        {"hue 10",
         kNeutral,
         [](BcshManger &m) { return m.setHue(0, 10.0f); },
         0,
         cycles({"hue 44 252", "P persist.sys.bcsh.hue=10.000000"}),
         {kSH + " 0 10.000000"}},
        {"hue -10",
         kNeutral,
         [](BcshManger &m) { return m.setHue(0, -10.0f); },
         0,
         cycles({"hue 212 252", "P persist.sys.bcsh.hue=-10.000000"}),
         {kSH + " 0 -10.000000"}},
        {"hue -0.1",
         kNeutral,
         [](BcshManger &m) { return m.setHue(0, -0.1f); },
         0,
         cycles({"hue 256 255", "P persist.sys.bcsh.hue=-0.100000"}),
         {kSH + " 0 -0.100000"}},
        {"hue 0 from 10",
         {0, 1.0f, 1.0f, 10.0f, true},
         [](BcshManger &m) { return m.setHue(0, 0.0f); },
         0,
         cycles({"hue 0 256", "P persist.sys.bcsh.hue=0.000000"}),
         {kSH + " 0 0.000000"}},
        {"hue 30.5 refused",
         kFresh,
         [](BcshManger &m) { return m.setHue(0, 30.5f); },
         BcshManger::kOutOfRange,
         {},
         {}},
        {"hue -30.5 refused",
         kFresh,
         [](BcshManger &m) { return m.setHue(0, -30.5f); },
         BcshManger::kOutOfRange,
         {},
         {}},
        {"hue not a number refused",
         kFresh,
         [nan](BcshManger &m) { return m.setHue(0, nan); },
         BcshManger::kOutOfRange,
         {},
         {}},
        {"hue unchanged",
         {0, 1.0f, 1.0f, 10.0f, false},
         [](BcshManger &m) { return m.setHue(0, 10.0f); },
         0,
         {},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Device dev;
        BcshManger m;
        // With nothing stored the constructor writes nothing, so these assignments alone define
        // the starting state.
        m.mBrightness = c.start.brightness;
        m.mContrast = c.start.contrast;
        m.mSaturation = c.start.saturation;
        m.mHue = c.start.hue;
        m.mEnabled = c.start.enabled;
        // Created after the manager so that the trace and the logs hold only what the setter call
        // does.
        IoRecorder rec;
        LogCapture logs;

        EXPECT_EQ(c.call(m), c.want);

        const auto trace = rec.texts();
        EXPECT_EQ(trace, c.trace);
        EXPECT_EQ(logs.messages(), c.logs);
        for (const auto &e : logs.entries()) {
            EXPECT_EQ(e.tag, kTag);
            EXPECT_EQ(e.prio, ANDROID_LOG_DEBUG);
        }
        // The node holds exactly the last text: no newline, no NUL.
        std::string last;
        for (const auto &e : rec.events())
            if (e.op == IoTrace::Write) last = e.data;
        // If the case writes nothing, last stays empty and so must the node. After several writes
        // only the final text remains, because each one replaces the content.
        EXPECT_EQ(readFile(dev.nodeFile()), last);
        // This includes mEnabled: a refused value on a fresh manager must not use up the one
        // attempt to send open.
        if (c.want != 0) {
            // A refused value changes no field.
            EXPECT_EQ(m.mBrightness, c.start.brightness);
            EXPECT_EQ(m.mContrast, c.start.contrast);
            EXPECT_EQ(m.mSaturation, c.start.saturation);
            EXPECT_EQ(m.mHue, c.start.hue);
            EXPECT_EQ(m.mEnabled, c.start.enabled);
        }
    }
}

// Three setters run on one manager, and only the first is preceded by open. The trace also ends
// with sat_con 128 although saturation was never set: the contrast call sends it from 0.5 times
// the unchanged saturation of 1.
TEST(BcshTest, OpenIsSentOncePerProcess) {
    Device dev;
    BcshManger m;
    IoRecorder rec;
    LogCapture logs;
    EXPECT_EQ(m.setBrightness(0, 3), 0);
    EXPECT_EQ(m.setHue(0, 10.0f), 0);
    EXPECT_EQ(m.setContrast(0, 0.5f), 0);
    EXPECT_EQ(rec.texts(), cycles({"open", "brightness 131", "P persist.sys.bcsh.brightness=3",
                                   "hue 44 252", "P persist.sys.bcsh.hue=10.000000", "contrast 128",
                                   "P persist.sys.bcsh.contrast=0.500000", "sat_con 128"}));
    EXPECT_EQ(logs.count("Enable BCSH"), 1);
    EXPECT_EQ(m.mBrightness, 3);
    EXPECT_EQ(m.mHue, 10.0f);
    EXPECT_EQ(m.mContrast, 0.5f);
    EXPECT_EQ(m.mSaturation, 1.0f);
}

// The first setter tries to send open, fails and returns before logging its own signature line.
// The flag is set even so, which is why the later setters skip that step, log their signature and
// fail on their own write. A failed contrast write also ends the call before the saturation
// follow-up; the one saturation line comes from the explicit call.
TEST(BcshTest, MissingNodeFailsAfterTheOneEnableAttempt) {
    Device dev(false);
    BcshManger m;
    IoRecorder rec;
    LogCapture logs;

    EXPECT_EQ(m.setBrightness(0, 3), -1);
    EXPECT_EQ(m.setHue(0, 10.0f), -1);
    EXPECT_EQ(m.setContrast(0, 0.5f), -1);
    EXPECT_EQ(m.setSaturation(0, 0.5f), -1);

    EXPECT_TRUE(m.mEnabled);
    // Each failed open is said at error priority, with the node and the reason.
    const std::string noNode =
        "cannot open /sys/class/graphics/fb0/bcsh for writing: No such file or directory";
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{"Enable BCSH", noNode, kSH + " 0 10.000000", noNode,
                                        kSC + " 0 0.500000", noNode,
                                        kSS + " 0 0.500000 mContrast 1.000000", noNode}));
    // Failed opens leave no trace, and neither the fields nor the property take a value that did
    // not reach the node.
    EXPECT_TRUE(rec.events().empty());
    EXPECT_EQ(m.mBrightness, 0);
    EXPECT_EQ(m.mHue, 0.0f);
    EXPECT_EQ(m.mContrast, 1.0f);
    EXPECT_EQ(m.mSaturation, 1.0f);
    EXPECT_FALSE(fileExists(dev.nodeFile()));
    EXPECT_EQ(dev.prop("persist.sys.bcsh.brightness"), "<unset>");

    // The node appears later: the attempt to send "open" is not repeated.
    writeFile(dev.nodeFile(), "");
    // Because the failed call left mBrightness at 0, the same value 3 still counts as a change and
    // is written: 128 + 3 = 131.
    EXPECT_EQ(m.setBrightness(0, 3), 0);
    EXPECT_EQ(rec.texts(), cycles({"brightness 131", "P persist.sys.bcsh.brightness=3"}));
    EXPECT_EQ(logs.count("Enable BCSH"), 1);
}

TEST(BcshTest, StartupRestoresTheStoredProperties) {
    struct Case {
        const char *name;
        const char *brightness;  // stored values, nullptr: unset
        const char *contrast;
        // Unset and 1.000000 differ here: saturation writes the node even when unchanged, so a
        // stored 1 sends open and sat_con 256, while an unset one sends nothing.
        const char *saturation;
        const char *hue;
        std::vector<std::string> trace;
        // The enabled flag records whether a write was attempted, which separates kNeutral from
        // kFresh when the four numbers agree.
        Fields after;
    };
    const Case cases[] = {
        {"nothing stored", nullptr, nullptr, nullptr, nullptr, {}, kFresh},
        {"only saturation 1.000000", nullptr, nullptr, "1.000000", nullptr,
         cycles({"open", "sat_con 256"}), kNeutral},
        {"brightness 5",
         "5",
         nullptr,
         nullptr,
         nullptr,
         cycles({"open", "brightness 133", "P persist.sys.bcsh.brightness=5"}),
         {5, 1.0f, 1.0f, 0.0f, true}},
        {"brightness is taken by its leading integer",
         " 7abc",
         nullptr,
         nullptr,
         nullptr,
         cycles({"open", "brightness 135", "P persist.sys.bcsh.brightness=7"}),
         {7, 1.0f, 1.0f, 0.0f, true}},
        {"contrast 1.5 and saturation 0.5",
         nullptr,
         "1.500000",
         "0.500000",
         nullptr,
         cycles({"open", "contrast 384", "P persist.sys.bcsh.contrast=1.500000", "sat_con 384",
                 "sat_con 192", "P persist.sys.bcsh.saturation=0.500000"}),
         {0, 1.5f, 0.5f, 0.0f, true}},
        {"all four, in order",
         "-1",
         "0.5",
         "1.5",
         "30",
         cycles({"open", "brightness 127", "P persist.sys.bcsh.brightness=-1", "contrast 128",
                 "P persist.sys.bcsh.contrast=0.500000", "sat_con 128", "sat_con 192",
                 "P persist.sys.bcsh.saturation=1.500000", "hue 127 221",
                 "P persist.sys.bcsh.hue=30.000000"}),
         {-1, 0.5f, 1.5f, 30.0f, true}},
        {"stored values out of range or unreadable", "40", "nan", "3", "45", {}, kFresh},
        {"stored values equal to the start values", "abc", "1", nullptr, "0", {}, kFresh},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Device dev;
        // All four properties must be in place before the manager is constructed, since they are
        // read in its constructor. A null value stands for a property left unset.
        dev.setProp("persist.sys.bcsh.brightness", c.brightness);
        dev.setProp("persist.sys.bcsh.contrast", c.contrast);
        dev.setProp("persist.sys.bcsh.saturation", c.saturation);
        dev.setProp("persist.sys.bcsh.hue", c.hue);
        // Has to precede the manager here, because the writes under test happen during
        // construction.
        IoRecorder rec;

        BcshManger m;

        EXPECT_EQ(rec.texts(), c.trace);
        EXPECT_EQ(m.mBrightness, c.after.brightness);
        EXPECT_EQ(m.mContrast, c.after.contrast);
        EXPECT_EQ(m.mSaturation, c.after.saturation);
        EXPECT_EQ(m.mHue, c.after.hue);
        EXPECT_EQ(m.mEnabled, c.after.enabled);
    }
}

}  // namespace
