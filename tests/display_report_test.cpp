// The look at the display state behind the dump: its facts, the problems it
// finds between the daemon, the driver, the saved file and the boot record,
// and that taking it only reads.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/DisplayManager.h"
#include "display/DisplayReport.h"
#include "sim/EmulatedDevice.h"
#include "support/ConfigNodes.h"
#include "support/DisplayFixture.h"

namespace {

using Strings = std::vector<std::string>;

// hdmi xres, yres, flags, type, refresh, reserved; tve the same.
RecordFields record(int hx, int hy, int hflags, int hrefresh, int tx, int ty, int trefresh) {
    return {hx, hy, hflags, 4, hrefresh, 0, tx, ty, 1, 0, trefresh, 0};
}

// The set-top box profile, started up by a manager.
struct Device {
    // The profile has to be in place before the manager is made, because the manager's constructor
    // already scans the interfaces and applies the start-up policy to them.
    Device() {
        fx.addProfile("stb");
        dm = std::make_unique<DisplayManager>();
    }
    void saveFile(const std::string &content) { writeFile(fx.host("/cache/display.cfg"), content); }
    // The resize pads with zero bytes or cuts the end off, so a size of 47 gives a record one byte
    // short of the full 48 without changing the fields before it.
    void storeRecord(const RecordFields &fields, size_t size = 48) {
        std::string bytes = recordBytes(fields);
        bytes.resize(size, '\0');
        writeFile(fx.host(EmulatedDevice::kBootPartition), bytes);
    }
    Strings facts() {
        Strings out;
        DisplayReport(*dm).facts([&](const char *t) { out.emplace_back(t); });
        return out;
    }
    Strings problems() {
        Strings out;
        // The returned count must equal the number of callbacks, so every test that asks for
        // problems also checks that the two agree.
        const int n = DisplayReport(*dm).problems([&](const char *t) { out.emplace_back(t); });
        EXPECT_EQ(n, static_cast<int>(out.size()));
        return out;
    }

    // Declared before dm, so that dm is destroyed first, while the device tree it was started on
    // still exists.
    DisplayFixture fx;
    std::unique_ptr<DisplayManager> dm;
};

// GoogleTest makes a new object for each TEST_F, so every such test begins with its own tree and a
// manager that has just started.
class DisplayReportTest : public ::testing::Test, public Device {};

TEST_F(DisplayReportTest, FactsOfACleanStartUp) {
    EXPECT_EQ(facts(), (Strings{
                           "iface 0 HDMI enable 1 connect 0 mode 1920x1080p-60 modes 4",
                           "iface 0 TV enable 1 connect 1 mode 720x576i-50 modes 2",
                           "saved display.cfg missing",
                           "bootrecord hdmi - tv -",
                       }));
    EXPECT_EQ(problems(), Strings{});
}

TEST_F(DisplayReportTest, StoredTextsAsTheyAreShown) {
    // Blank lines of `modes` are not modes; values keep their blanks, lose
    // their trailing newline and show other newlines as \n.
    fx.setAttr("tv0", "modes", "720x576i-50\n\n720x480i-60\n\n");
    // Three lines come out of this content: a full one, a blank one shown as "-", and a last one
    // that has no newline and a blank inside its mode.
    saveFile("display=0,iface=1,enable=1,mode=720x576i-50\n\ndisplay=0,iface=4,enable=1,mode=a b");
    // HDMI flags 1 give the "i" in 1920x1080i-60. The tve xres of 0 leaves no mode to name, so
    // that half shows "-" although its yres and refresh are set.
    storeRecord(record(1920, 1080, 1, 60, 0, 576, 50));
    const Strings f = facts();
    // Two interfaces, three saved lines and one boot record make six. The assertion stops the test
    // before the indexing below could run past the end.
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[1], "iface 0 TV enable 1 connect 1 mode 720x576i-50 modes 2");
    EXPECT_EQ(f[2], "saved display.cfg display=0,iface=1,enable=1,mode=720x576i-50");
    EXPECT_EQ(f[3], "saved display.cfg -");
    EXPECT_EQ(f[4], "saved display.cfg display=0,iface=4,enable=1,mode=a b");
    EXPECT_EQ(f[5], "bootrecord hdmi 1920x1080i-60 tv -");

    // A line longer than the reader takes comes in the pieces it reads.
    saveFile(std::string(300, 'x') + "\n");
    const Strings g = facts();
    // The 300 characters arrive as 255 and 45, so the saved file takes two facts: 2 interfaces + 2
    // pieces + 1 record = 5.
    ASSERT_EQ(g.size(), 5u);
    EXPECT_EQ(g[2], "saved display.cfg " + std::string(255, 'x'));
    EXPECT_EQ(g[3], "saved display.cfg " + std::string(45, 'x'));

    Strings audio;
    writeFile(fx.host("/data/property/media.sink.audio"), "PCM\n2ch\n");
    DisplayReport(*dm).audio([&](const char *t) { audio.emplace_back(t); });
    EXPECT_EQ(audio, Strings{"audio PCM\\n2ch"});
}

// An enable attribute that cannot be read (missing, or a folder) shows "-",
// as an unreadable mode does; a readable one its state.
TEST_F(DisplayReportTest, AnUnreadableEnableShowsADash) {
    fx.removeAttr("tv0", "enable");
    EXPECT_EQ(facts()[1], "iface 0 TV enable - connect 1 mode 720x576i-50 modes 2");
    // A folder under the attribute's name can be opened for reading, but the read itself fails.
    // This reaches the other way an attribute can be unreadable.
    makeDirs(fx.host("/sys/class/display/tv0/enable"));
    EXPECT_EQ(facts()[1], "iface 0 TV enable - connect 1 mode 720x576i-50 modes 2");
    // The folder has to go before setAttr can put a plain file under the same name.
    removeTree(fx.host("/sys/class/display/tv0/enable"));
    fx.setAttr("tv0", "enable", "1");
    EXPECT_EQ(facts()[1], "iface 0 TV enable 1 connect 1 mode 720x576i-50 modes 2");
}

TEST_F(DisplayReportTest, BootRecordMissingOrShort) {
    storeRecord(record(1920, 1080, 0, 60, 720, 576, 50), 47);
    // The boot record is the last fact reported, so back() picks it however many saved lines come
    // before it.
    EXPECT_EQ(facts().back(), "bootrecord short 47");
    removeTree(fx.host(EmulatedDevice::kBootPartition));
    EXPECT_EQ(facts().back(), "bootrecord missing");
}

TEST(DisplayReport, ProblemsFound) {
    const std::string hdmiLine = "display=0,iface=4,enable=1,mode=1920x1080p-60\n";
    const std::string tvLine = "display=0,iface=1,enable=1,mode=720x576i-50\n";
    // Holds the same two modes as hdmiLine and tvLine, so a case that stores all three adds no
    // boot record problem of its own.
    const RecordFields agreeing = record(1920, 1080, 0, 60, 720, 576, 50);
    const struct Case {
        const char *label;
        std::function<void(Device &)> arrange;
        Strings want;
    } cases[] = {
        {"driver's enable changed behind the daemon's back",
         [](Device &t) { t.fx.setAttr("tv0", "enable", "0\n"); },
         {"0 TV enable differs: driver 0, daemon 1"}},
        {"HDMI's connect changed",
         [](Device &t) { t.fx.setAttr("hdmi0", "connect", "1\n"); },
         {"0 HDMI connect differs: driver 1, daemon 0"}},
        {"TV's connect is the saved choice, not the driver's",
         [](Device &t) { t.fx.setAttr("tv0", "connect", "0\n"); },
         {}},
        {"driver's mode changed",
         [](Device &t) { t.fx.setAttr("hdmi0", "mode", "1280x720p-60\n"); },
         {"0 HDMI mode differs: driver 1280x720p-60, daemon 1920x1080p-60"}},
        {"an attribute that cannot be read is no difference",
         [](Device &t) { t.fx.removeAttr("hdmi0", "mode"); },
         {}},
        {"a saved mode the interface no longer lists",
         [&](Device &t) {
             t.saveFile(hdmiLine + tvLine);
             // File and record both still say 1920x1080p-60. Dropping that mode from the list is
             // therefore the one thing left to report.
             t.fx.setAttr("hdmi0", "modes", "1280x720p-60\n720x576p-50\n");
             t.storeRecord(agreeing);
         },
         {"0 HDMI saved mode 1920x1080p-60 is not in modes"}},
        {"lines after a malformed one are not read at start-up",
         [](Device &t) {
             // The first line has no mode field, which ends the reading. 1x1i-1 is not among TV's
             // modes and would be reported if the second line were still taken.
             t.saveFile("display=0,iface=4,enable=1\ndisplay=0,iface=1,enable=1,mode=1x1i-1\n");
         },
         {}},
        {"a saved line without mode text, or without its newline, keeps the kernel's",
         [](Device &t) {
             t.saveFile("display=0,iface=4,enable=1,mode=\ndisplay=0,iface=1,enable=1,mode=1x1i-1");
         },
         {}},
        {"a line for an interface the display lacks",
         [](Device &t) { t.saveFile("display=1,iface=4,enable=1,mode=1x1p-1\n"); },
         {}},
        {"the record's HDMI and TV modes disagree with the file",
         [&](Device &t) {
             t.saveFile(hdmiLine + tvLine);
             t.storeRecord(record(1280, 720, 0, 60, 720, 480, 60));
         },
         {"bootrecord hdmi 1280x720p-60 differs from display.cfg 1920x1080p-60",
          "bootrecord tv 720x480i-60 differs from display.cfg 720x576i-50"}},
        {"a 4:2:0 record yields no HDMI text: the file's mode stands",
         [&](Device &t) {
             t.saveFile(hdmiLine + tvLine);
             // Flags 1024 leave the HDMI half without a text to compare, so 1280x720 is not held
             // against the file. The tve half matches tvLine.
             t.storeRecord(record(1280, 720, 1024, 60, 720, 576, 50));
         },
         {}},
        {"a record that cannot be read disagrees with nothing",
         [&](Device &t) {
             t.saveFile(hdmiLine);
             // Read in full, this record would differ from hdmiLine. Cut to 47 bytes it is not
             // compared at all.
             t.storeRecord(record(1280, 720, 0, 60, 0, 0, 0), 47);
         },
         {}},
        {"nothing on",
         [](Device &t) {
             // Switching through the manager changes its own state along with the driver's, so no
             // enable difference is reported beside the one problem wanted.
             t.dm->enableIface(0, "HDMI", 0);
             t.dm->enableIface(0, "TV", 0);
         },
         {"0 no interface enabled"}},
    };
    for (const Case &c : cases) {
        // Each case starts from the state a clean start-up left.
        Device device;
        // The arrangement runs after start-up, so the manager still holds what it saw before the
        // change.
        c.arrange(device);
        EXPECT_EQ(device.problems(), c.want) << c.label;
    }
}

TEST_F(DisplayReportTest, TakingTheLookOnlyReads) {
    saveFile("display=0,iface=4,enable=1,mode=1920x1080p-60\n");
    storeRecord(record(1920, 1080, 0, 60, 720, 576, 50));
    fx.setAttr("tv0", "enable", "0\n");
    // With the property folder gone, the last check shows that asking for the audio does not
    // create it.
    removeTree(fx.host("/data/property"));
    // Made after the arrangement, so the writes above are not among the recorded accesses.
    IoRecorder rec;
    DisplayReport look(*dm);
    look.facts([](const char *) {});
    look.audio([](const char *) {});
    look.problems([](const char *) {});
    const Strings ops = rec.texts();
    // Without this the loop below would pass on an empty recording and prove nothing.
    EXPECT_FALSE(ops.empty());
    for (const std::string &op : ops) EXPECT_EQ(op[0], 'R') << op;
    EXPECT_FALSE(fileExists(fx.host("/data/property")));
}

}  // namespace
