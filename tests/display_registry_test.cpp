// The scan of /sys/class/display and the ordered node lists.

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/DisplayManager.h"
#include "platform/Log.h"
#include "support/DisplayFixture.h"

namespace {

// Entry names as the directory listing returns them.
std::vector<std::string> listing(const std::string &dir) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (const dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(d);
    return out;
}

TEST(DisplayRegistryTest, TypeNamesMapBothWaysExactly) {
    const struct {
        int type;
        const char *name;
    } cases[] = {{1, "TV"}, {2, "YPbPr"}, {3, "VGA"}, {4, "HDMI"}, {5, "LCD"}};
    for (const auto &c : cases) {
        EXPECT_STREQ(DisplayManager::ifaceTypeToName(c.type), c.name);
        EXPECT_EQ(DisplayManager::ifaceNameToType(c.name), c.type);
    }
    for (int type : {0, 6, -1, 100}) EXPECT_EQ(DisplayManager::ifaceTypeToName(type), nullptr);
    for (const char *name : {"hdmi", "HDMI ", "", "DVI", "ypbpr"})
        EXPECT_EQ(DisplayManager::ifaceNameToType(name), 0) << name;
    EXPECT_EQ(DisplayManager::ifaceNameToType(nullptr), 0);
}

TEST(DisplayRegistryTest, ListsAreOrderedByDescendingTypeAndSplitByProperty) {
    DisplayFixture fx;
    fx.add(makeIface("tv0", "TV", 0, 1, 0, "720x576i-50"));
    fx.add(makeIface("hdmiA", "HDMI", 0, 1, 1, "1920x1080p-60"));
    fx.add(makeIface("lcd0", "LCD", 0, 1, 0, "1280x800p-60"));
    fx.add(makeIface("hdmiB", "HDMI", 0, 0, 0, "1280x720p-60"));
    fx.add(makeIface("dvi0", "DVI", 0, 0, 0));
    fx.add(makeIface("hdm0", "HDMI", 0, 0, 0));
    fx.setAttr("hdm0", "type", "HDMI");  // no newline: its last letter is dropped
    fx.add(makeIface("vga1", "VGA", 1, 1, 1, "1024x768p-60"));
    fx.add(makeIface("tv2", "TV", 2, 1, 0));
    fx.add(makeIface("noprop", "YPbPr", 0, 0, 0));
    fx.removeAttr("noprop", "property");

    LogCapture log;
    DisplayManager dm;

    // The two HDMI entries keep the order in which the listing returned them.
    std::vector<std::string> hdmi;
    for (const auto &e : listing(fx.host("/sys/class/display")))
        if (e == "hdmiA" || e == "hdmiB") hdmi.push_back(e);
    ASSERT_EQ(hdmi.size(), 2u);
    // Without a saved configuration the first connected main interface (LCD)
    // is chosen and every main interface after it is switched off.
    const std::string a =
        hdmi[0] == "hdmiA" ? "hdmiA:HDMI c1 e0 1920x1080p-60" : "hdmiB:HDMI c0 e0 1280x720p-60";
    const std::string b =
        hdmi[0] == "hdmiA" ? "hdmiB:HDMI c0 e0 1280x720p-60" : "hdmiA:HDMI c1 e0 1920x1080p-60";

    // Unrecognised types (DVI, HDM) sort after TV, in listing order among themselves.
    std::vector<std::string> unknown;
    for (const auto &e : listing(fx.host("/sys/class/display")))
        if (e == "dvi0" || e == "hdm0") unknown.push_back(e + ":? c0 e0 ");
    ASSERT_EQ(unknown.size(), 2u);

    const std::vector<std::string> want = {
        "lcd0:LCD c1 e1 1280x800p-60", a,          b,         "noprop:YPbPr c0 e0 ",
        "tv0:TV c1 e0 720x576i-50",    unknown[0], unknown[1]};
    EXPECT_EQ(describe(dm.mMainDisplayList), want);
    EXPECT_EQ(describe(dm.mAuxDisplayList),
              (std::vector<std::string>{"vga1:VGA c1 e1 1024x768p-60", "tv2:TV c1 e0 "}));

    EXPECT_EQ(log.count(ANDROID_LOG_ERROR, "Displaymanager",
                        "[readSysfs] [errno=No such file or directory] "
                        "/sys/class/display/noprop/property"),
              1);
    EXPECT_EQ(log.count(ANDROID_LOG_DEBUG, "Displaymanager",
                        "[display_list_add] display 0 iface Unknown connect 0 enable 0 mode \n"),
              2);
    EXPECT_EQ(log.count(ANDROID_LOG_DEBUG, "Displaymanager",
                        "[display_list_add] display 2 iface TV connect 1 enable 0 mode \n"),
              1);
    EXPECT_EQ(log.count(ANDROID_LOG_DEBUG, "Displaymanager", "[DisplayManager] VER 3.0"), 1);
    EXPECT_EQ(log.count(ANDROID_LOG_DEBUG, "Displaymanager", "[DisplayManager] success"), 1);
}

TEST(DisplayRegistryTest, EmptyOrMissingDirectory) {
    DisplayFixture fx;
    {
        DisplayManager dm;
        EXPECT_EQ(dm.mMainDisplayList, nullptr);
        EXPECT_EQ(dm.mAuxDisplayList, nullptr);
        EXPECT_EQ(dm.readSysfs(), 0);
    }
    removeTree(fx.host("/sys/class/display"));
    LogCapture log;
    DisplayManager dm;
    EXPECT_EQ(dm.mMainDisplayList, nullptr);
    EXPECT_EQ(dm.readSysfs(), -1);
    EXPECT_EQ(log.count(ANDROID_LOG_ERROR, "Displaymanager",
                        "[readSysfs] Cannot open sysfs display node"),
              2);
}

TEST(DisplayRegistryTest, ScanReadsEachAttributeWithinItsLimits) {
    DisplayFixture fx;
    const std::string longName(60, 'n');
    auto i = makeIface("hdmi0", "HDMI", 0, 1, 1, "1920x1080p-60");
    i.name = longName;
    fx.add(i);
    // enable 1 with connect 0: the record is cleared, the attribute and LED stay on.
    // (Both on the auxiliary display, which has no fallback of its own.)
    fx.add(makeIface("tv1", "TV", 1, 0, 1));
    // enable 1 with connect 2: only connect 0 clears the enable state.
    fx.add(makeIface("vga1", "VGA", 1, 2, 1));
    // No enable, connect or mode attribute: the fields keep their zero values.
    fx.add(makeIface("lcd0", "LCD", 0, 1, 1, "1280x800p-60"));
    for (const char *a : {"enable", "connect", "mode", "modes"}) fx.removeAttr("lcd0", a);
    // A 227-character entry fits every attribute path; one more does not.
    const std::string fits(227, 'f'), tooLong(228, 'g');
    fx.add(makeIface(fits, "YPbPr", 1, 1, 1));
    fx.add(makeIface(tooLong, "YPbPr", 1, 1, 1));

    IoRecorder rec;
    DisplayManager dm;
    ASSERT_EQ(describe(dm.mMainDisplayList),
              (std::vector<std::string>{"lcd0:LCD c0 e0 ", "hdmi0:HDMI c1 e1 1920x1080p-60"}));
    EXPECT_EQ(std::string(dm.mMainDisplayList->next->name), longName.substr(0, 47));
    EXPECT_EQ(fx.attr("tv1", "enable"), "1\n");
    EXPECT_EQ(readFile(fx.host("/sys/class/leds/tv1/brightness")), "1");
    EXPECT_EQ(readFile(fx.host("/sys/class/leds/lcd0/brightness")), "0");
    ASSERT_EQ(
        describe(dm.mAuxDisplayList),
        (std::vector<std::string>{"vga1:VGA c2 e1 ", fits + ":YPbPr c1 e1 ", "tv1:TV c0 e0 "}));
    EXPECT_EQ(std::string(dm.mAuxDisplayList->next->path), "/sys/class/display/" + fits);

    // Per entry: read type, property, name, enable; write the LED; read connect, mode.
    std::vector<std::string> vgaAccess;
    for (const auto &e : rec.events())
        if (e.path.find("vga1") != std::string::npos)
            vgaAccess.push_back(std::string(1, e.op) + " " + e.path +
                                (e.op == IoTrace::Write ? "=" + e.data : ""));
    EXPECT_EQ(vgaAccess, (std::vector<std::string>{
                             "R /sys/class/display/vga1/type",
                             "R /sys/class/display/vga1/property",
                             "R /sys/class/display/vga1/name",
                             "R /sys/class/display/vga1/enable",
                             "W /sys/class/leds/vga1/brightness",
                             "w /sys/class/leds/vga1/brightness=1",
                             "R /sys/class/display/vga1/connect",
                             "R /sys/class/display/vga1/mode",
                         }));
}

}  // namespace
