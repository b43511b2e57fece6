/*
 * Tests how the display configuration is read at start-up and saved, with a temporary folder
 * standing in for the device's root. A test writes display.cfg and, where it matters, the boot
 * partition below that folder, builds the main and auxiliary interface lists, calls read or save,
 * and compares the lists, the stored bytes and the log. The two calls are tied together by a
 * marker file: save keeps it in place until both the file and the boot record are written, and
 * read takes its presence to mean that the file is newer than the record. The root variable has to
 * be set before either call, since it decides where their paths lead.
 */
#include "display/DisplayConfig.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/IoTrace.h"
#include "platform/Log.h"
#include "platform/host/Log.h"
#include "sim/EmulatedDevice.h"
#include "support/ConfigNodes.h"
#include "support/TestEnv.h"

namespace {

const char kTag[] = "Displaymanager";

// Gives the names in whatever order readdir returns them, without "." and "..". A folder that
// cannot be opened gives an empty list, the same as an empty folder.
std::vector<std::string> listDir(const std::string &path) {
    std::vector<std::string> out;
    DIR *d = opendir(path.c_str());
    if (d == nullptr) return out;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") out.push_back(name);
    }
    closedir(d);
    return out;
}

class DisplayConfigTest : public ::testing::Test {
  protected:
    // Comes first because the members below take their paths from it. Members are destroyed in
    // reverse order, so the folder outlasts the variable that points to it.
    TempDir dir;
    ScopedEnv root{"LUMENARD_ROOT", dir.path().c_str()};
    LogCapture logs;
    std::string cfg = dir / "cache/display.cfg";
    // The partition's path starts with a slash and is appended to the root as it is. SetUp does
    // not create the file, so a test has no boot record unless it writes one.
    std::string partition = dir.path() + EmulatedDevice::kBootPartition;

    void SetUp() override { makeDirs(dir / "cache"); }
};

// Stands for "no partition" in the table: the loop compares against it and then writes nothing, so
// a case cannot ask for a record that is there but all zero.
const RecordFields kNoRecord = {};

struct ReadCase {
    const char *name;
    std::vector<NodeSpec> main;
    std::vector<NodeSpec> aux;
    // Keeps a missing file apart from an empty one, since read returns -1 for the first and 0 for
    // the second.
    std::optional<std::string> file;  // none: no file
    RecordFields record;              // all zero: no partition
    int rc;
    std::string wantMain;  // NodeList::describe() after the read
    std::string wantAux;
    // Messages that are not listed are not checked, so an empty list does not claim that nothing
    // was logged.
    std::vector<std::pair<int, std::string>> logs;  // (priority, message), each logged once
};

// The kernel's view used by most cases: main HDMI and TV, aux VGA and TV.
const std::vector<NodeSpec> kMain = {{IFACE_HDMI, 0, 1, 0, "1920x1080p-60"},
                                     {IFACE_TV, 0, 1, 1, "720x576i-50"}};
// TV is not connected here but is on the main display, so the two TV nodes cannot be mistaken for
// each other in a description.
const std::vector<NodeSpec> kAux = {{IFACE_VGA, 1, 1, 0, "1024x768p-60"},
                                    {IFACE_TV, 1, 0, 0, "720x576i-50"}};
// In these texts c is the connect state and e the enable state, followed by the mode.
const char kMainAsScanned[] = "HDMI c1 e0 1920x1080p-60; TV c1 e1 720x576i-50";
const char kAuxAsScanned[] = "VGA c1 e0 1024x768p-60; TV c0 e0 720x576i-50";

TEST_F(DisplayConfigTest, ReadLaysTheSavedChoiceOverTheLists) {
    const std::string mode60(60, 'm');
    const std::string mode35(35, 'm');
    // Each line walks its display's list, and one interface at most ends up on. A connected HDMI
    // line finds the display free and goes on even when saved with enable=0; a later TV line finds
    // it taken and becomes c0 e0. Connected nodes passed over on the way to the wanted one are
    // treated the same way, so a TV line alone switches on the HDMI before it. A second HDMI line
    // then finds the display taken and switches HDMI off again. Nodes behind the last match keep
    // their scanned state.
    const ReadCase cases[] = {
        {"no file",
         kMain,
         kAux,
         std::nullopt,
         kNoRecord,
         -1,
         kMainAsScanned,
         kAuxAsScanned,
         {{ANDROID_LOG_ERROR, "/cache/display.cfg not exist"}}},
        {"empty file", kMain, kAux, "", kNoRecord, 0, kMainAsScanned, kAuxAsScanned, {}},
        {"first line not a display line",
         kMain,
         kAux,
         "# saved\ndisplay=0,iface=4,enable=1,mode=1280x720p-60\n",
         kNoRecord,
         0,
         kMainAsScanned,
         kAuxAsScanned,
         {{ANDROID_LOG_DEBUG, "read cfg: # saved\n"}, {ANDROID_LOG_ERROR, "display error"}}},
        {"HDMI enable=0 is switched on when connected and first; a later TV goes off",
         kMain,
         kAux,
         "display=0,iface=4,enable=0,mode=1280x720p-60\ndisplay=0,iface=1,enable=1,mode=720x480i-"
         "60\n",
         kNoRecord,
         0,
         "HDMI c1 e1 1280x720p-60; TV c0 e0 720x480i-60",
         kAuxAsScanned,
         {{ANDROID_LOG_DEBUG, "read cfg: display=0,iface=4,enable=0,mode=1280x720p-60\n"},
          {ANDROID_LOG_DEBUG,
           "[readConfig] display 0 iface 4 connect 1 enable 1 mode 1280x720p-60\n"},
          {ANDROID_LOG_DEBUG,
           "[readConfig] display 0 iface 1 connect 0 enable 0 mode 720x480i-60\n"}}},
        {"TV and YPbPr take their connect state from the saved enable",
         {{IFACE_YPBPR, 0, 1, 1, "1080i"}, {IFACE_TV, 0, 0, 0, "720x576i-50"}},
         {},
         "display=0,iface=2,enable=0,mode=720p\ndisplay=0,iface=1,enable=1,mode=720x480i-60\n",
         kNoRecord,
         0,
         "YPbPr c0 e0 720p; TV c1 e1 720x480i-60",
         "",
         {}},
        {"two lines for one interface: the second finds the display taken",
         kMain,
         kAux,
         "display=0,iface=4,enable=1,mode=1280x720p-60\ndisplay=0,iface=4,enable=1,mode=720x576p-"
         "50\n",
         kNoRecord,
         0,
         "HDMI c1 e0 720x576p-50; TV c1 e1 720x576i-50",
         kAuxAsScanned,
         {}},
        {"a type the display lacks: passed-over connected nodes are switched on",
         {{IFACE_LCD, 0, 0, 0, "1280x800p-60"},
          {IFACE_HDMI, 0, 1, 0, "1920x1080p-60"},
          {IFACE_TV, 0, 1, 0, "720x576i-50"}},
         {},
         "display=0,iface=3,enable=1,mode=1024x768p-60\n",
         kNoRecord,
         0,
         "LCD c0 e0 1280x800p-60; HDMI c1 e1 1920x1080p-60; TV c1 e0 720x576i-50",
         "",
         {{ANDROID_LOG_INFO, "[readConfig] kernel not support iface 3\n"}}},
        {"an interface after the last matched one keeps its state",
         {{IFACE_HDMI, 0, 1, 0, "1920x1080p-60"}, {IFACE_VGA, 0, 1, 1, "1024x768p-60"}},
         {},
         "display=0,iface=4,enable=0,mode=1280x720p-60\n",
         kNoRecord,
         0,
         "HDMI c1 e1 1280x720p-60; VGA c1 e1 1024x768p-60",
         "",
         {}},
        {"lines out of list order switch the passed-over node off again",
         kMain,
         kAux,
         "display=0,iface=1,enable=1,mode=720x480i-60\ndisplay=0,iface=4,enable=1,mode=1280x720p-"
         "60\n",
         kNoRecord,
         0,
         "HDMI c1 e0 1280x720p-60; TV c0 e0 720x480i-60",
         kAuxAsScanned,
         {}},
        {"the record wins for display-0 HDMI and TV",
         kMain,
         kAux,
         "display=0,iface=4,enable=1,mode=1280x720p-60\ndisplay=0,iface=1,enable=0,mode=720x480i-"
         "60\n",
         {1920, 1080, 0, 4, 60, 0, 720, 576, 1, 1, 50, 0},
         0,
         "HDMI c1 e1 1920x1080p-60; TV c0 e0 720x576i-50",
         kAuxAsScanned,
         {}},
        {"a 4:2:0 record gives no HDMI text: the file's text stands",
         {{IFACE_HDMI, 0, 1, 0, "1920x1080p-60"}, {IFACE_TV, 0, 1, 0, "720x480i-60"}},
         {},
         "display=0,iface=4,enable=1,mode=1280x720p-60(YCbCr420)\ndisplay=0,iface=1,enable=1,mode="
         "720x480i-60\n",
         {3840, 2160, 1024, 4, 60, 0, 720, 576, 1, 1, 50, 0},
         0,
         "HDMI c1 e1 1280x720p-60(YCbCr420); TV c0 e0 720x576i-50",
         "",
         {{ANDROID_LOG_DEBUG,
           "[readConfig] display 0 iface 4 connect 1 enable 1 mode "
           "1280x720p-60(YCbCr420)\n"}}},
        {"display-1 never takes the record; display=2 goes to display 1",
         {},
         {{IFACE_HDMI, 1, 1, 0, "1920x1080p-60"}, {IFACE_TV, 1, 1, 0, "720x576i-50"}},
         "display=1,iface=4,enable=0,mode=800x600p-60\ndisplay=2,iface=1,enable=1,mode=720x480i-"
         "60\n",
         {1280, 720, 0, 4, 60, 0, 720, 576, 1, 1, 50, 0},
         0,
         "",
         "HDMI c1 e1 800x600p-60; TV c0 e0 720x480i-60",
         {}},
        {"mode= empty and a last line without newline keep the kernel's mode",
         kMain,
         {{IFACE_VGA, 1, 1, 0, "1024x768p-60"}},
         "display=0,iface=4,enable=1,mode=\ndisplay=1,iface=3,enable=1,mode=800x600p-60",
         kNoRecord,
         0,
         "HDMI c1 e1 1920x1080p-60; TV c1 e1 720x576i-50",
         "VGA c1 e1 1024x768p-60",
         {}},
        {"a 60-character mode is cut to 35",
         kMain,
         kAux,
         "display=0,iface=4,enable=1,mode=" + mode60 + "\n",
         kNoRecord,
         0,
         "HDMI c1 e1 " + mode35 + "; TV c1 e1 720x576i-50",
         kAuxAsScanned,
         {}},
        {"a line longer than a read: its first part keeps the kernel mode, the rest stops",
         kMain,
         kAux,
         "display=0,iface=4,enable=1,mode=" + std::string(300, 'x') + "\n",
         kNoRecord,
         0,
         "HDMI c1 e1 1920x1080p-60; TV c1 e1 720x576i-50",
         kAuxAsScanned,
         {{ANDROID_LOG_ERROR, "display error"}}},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        // Points the root at this case's own folder for one pass of the loop, so no file or record
        // from an earlier case can be read.
        ScopedEnv r("LUMENARD_ROOT", d.path().c_str());
        makeDirs(d / "cache");
        // An empty string still creates the file; only a case without a value leaves it out.
        if (c.file) writeFile(d / "cache/display.cfg", *c.file);
        if (c.record != kNoRecord)
            writeFile(d.path() + EmulatedDevice::kBootPartition, recordBytes(c.record));
        NodeList main(c.main), aux(c.aux);
        // The capture belongs to the fixture and lives through all cases, so it is emptied before
        // each one to keep the counts per case.
        logs.clear();
        IoRecorder rec;
        EXPECT_EQ(DisplayConfig::read(main.head(), aux.head()), c.rc);
        EXPECT_EQ(main.describe(), c.wantMain);
        EXPECT_EQ(aux.describe(), c.wantAux);
        for (const auto &[prio, msg] : c.logs) EXPECT_EQ(logs.count(prio, kTag, msg), 1) << msg;
        // Reading never writes anything.
        for (const IoEvent &e : rec.events()) EXPECT_EQ(e.op, IoTrace::OpenRead) << e.path;
    }
}

TEST_F(DisplayConfigTest, MalformedLinesStopTheRead) {
    // The fields are checked from left to right, and the error names the first one that does not
    // fit. A line that gets as far as the mode has already changed the states: with TV's line,
    // HDMI before it is connected and goes on, so TV ends as c0 e0 while both modes stay as
    // scanned.
    struct Case {
        const char *line;
        const char *error;
        const char *wantMain;  // after the line, with the following good line unread
    } cases[] = {
        {"display=0\n", "iface error", kMainAsScanned},
        {"display=0 iface=4,enable=1,mode=1280x720p-60\n", "iface error", kMainAsScanned},
        {"display=0,ifase=4,enable=1,mode=1280x720p-60\n", "iface error", kMainAsScanned},
        {"display=0,iface=4\n", "enable error", kMainAsScanned},
        {"display=0,iface=4,enabled=1\n", "enable error", kMainAsScanned},
        // The states are taken before the mode field is looked at.
        {"display=0,iface=4,enable=1\n", "mode error",
         "HDMI c1 e1 1920x1080p-60; TV c1 e1 720x576i-50"},
        {"display=0,iface=1,enable=1 mode=720x480i-60\n", "mode error",
         "HDMI c1 e1 1920x1080p-60; TV c0 e0 720x576i-50"},
        {"display=0,iface=4,enable=0,mod=1280x720p-60\n", "mode error",
         "HDMI c1 e1 1920x1080p-60; TV c1 e1 720x576i-50"},
        {"Display=0,iface=4,enable=1,mode=1280x720p-60\n", "display error", kMainAsScanned},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // The second line is valid and would give the auxiliary VGA another mode and switch it on,
        // so an unchanged auxiliary list shows that it was not applied.
        writeFile(cfg, std::string(c.line) + "display=1,iface=3,enable=1,mode=800x600p-60\n");
        NodeList main(kMain), aux(kAux);
        logs.clear();
        // A malformed line does not count as a failed read; the result is 0, as for a good file.
        EXPECT_EQ(DisplayConfig::read(main.head(), aux.head()), 0);
        EXPECT_EQ(main.describe(), c.wantMain);
        EXPECT_EQ(aux.describe(), kAuxAsScanned);
        EXPECT_EQ(logs.count(ANDROID_LOG_ERROR, kTag, c.error), 1);
        // The log has a line for each one read. Its absence shows that the second line was not
        // even fetched, beyond having no effect.
        EXPECT_EQ(logs.count(ANDROID_LOG_DEBUG, kTag,
                             "read cfg: display=1,iface=3,enable=1,mode=800x600p-60\n"),
                  0);
    }
}

TEST_F(DisplayConfigTest, RecordIsReadAfreshForEveryDisplayZeroLine) {
    writeFile(partition, recordBytes({1920, 1080, 0, 4, 60, 0, 720, 576, 1, 1, 50, 0}));
    // Of the three lines for display 0, two match an interface of the main list. The one for iface
    // 3 finds none and the display 1 line does not use the record, so the message below is counted
    // twice, not four times.
    writeFile(cfg,
              "display=0,iface=4,enable=1,mode=1280x720p-60\n"
              "display=0,iface=3,enable=1,mode=1024x768p-60\n"  // no such interface
              "display=0,iface=1,enable=1,mode=720x480i-60\n"
              "display=1,iface=3,enable=1,mode=800x600p-60\n");
    NodeList main(kMain), aux(kAux);
    EXPECT_EQ(DisplayConfig::read(main.head(), aux.head()), 0);
    EXPECT_EQ(logs.count(ANDROID_LOG_DEBUG, kTag,
                         "[readUbootConfig] hdmi_mode 1920x1080p-60 tv_mode 720x576i-50\n"),
              2);
    // VGA takes 800x600p-60 from the file, although the record was read for the lines before it.
    EXPECT_EQ(aux.describe(), "VGA c1 e1 800x600p-60; TV c0 e0 720x576i-50");
}

TEST_F(DisplayConfigTest, SaveWritesEveryNodeThenTheRecord) {
    // The non-zero values sit in fields that save has to leave alone: the last one of the HDMI
    // half and two of the tve half. They come back as 5, 3 and 6 in the check below.
    writeFile(partition, recordBytes({0, 0, 0, 0, 0, 5, 0, 0, 0, 3, 0, 6}));
    writeFile(cfg, std::string(2000, '#') + "\n");  // an older, longer file is replaced whole
    NodeList main{{IFACE_LCD, 0, 1, 1, "1280x800p-60"},
                  {IFACE_HDMI, 0, 0, 0, "1920x1080p-60(YCbCr420)"},
                  {IFACE_TV, 0, 1, 1, "720x576i-50"}};
    // Enable 7 and the empty mode are written out as they stand, which gives "enable=7,mode=". The
    // HDMI mode of this list must not reach the record.
    NodeList aux{{IFACE_HDMI, 1, 1, 1, "1024x768p-60"}, {IFACE_TV, 1, 0, 7, ""}};
    // The main list comes first, then the auxiliary one, each in list order. The connect state is
    // not saved.
    const std::string want =
        "display=0,iface=5,enable=1,mode=1280x800p-60\n"
        "display=0,iface=4,enable=0,mode=1920x1080p-60(YCbCr420)\n"
        "display=0,iface=1,enable=1,mode=720x576i-50\n"
        "display=1,iface=4,enable=1,mode=1024x768p-60\n"
        "display=1,iface=1,enable=7,mode=\n";

    // The record is opened only once the new file is in place, and while
    // the save's marker is there.
    std::string fileWhenRecordOpened = "(record never opened)";
    bool markerWhenRecordOpened = false;
    // The callback runs at the moment of each access, so it can look at the file and the marker
    // just as the record is opened, which the end state could not show.
    IoTrace::setRecorder([&](IoTrace::Op op, const char *path, const char *, size_t) {
        if (op == IoTrace::OpenReadWrite && std::string(path) == EmulatedDevice::kBootPartition) {
            fileWhenRecordOpened = readFile(cfg);
            markerWhenRecordOpened = fileExists(dir / "cache/display.cfg.pending");
        }
    });
    EXPECT_TRUE(DisplayConfig::save(main.head(), aux.head()));
    // The callback refers to local variables of this test, so it has to be removed before they go
    // out of scope.
    IoTrace::setRecorder({});

    EXPECT_EQ(readFile(cfg), want);
    EXPECT_EQ(fileWhenRecordOpened, want);
    EXPECT_TRUE(markerWhenRecordOpened);
    // The folder holds nothing but the configuration, so the marker and any other helper file of
    // the save are gone.
    EXPECT_EQ(listDir(dir / "cache"), std::vector<std::string>{"display.cfg"});
    // Only display 0 reaches the record.
    EXPECT_EQ(describe(recordFields(readFile(partition))),
              describe({1920, 1080, 1024, 4, 60, 5, 720, 576, 1, 3, 50, 6}));
    for (const LogEntry &e : logs.entries()) EXPECT_EQ(e.prio, ANDROID_LOG_DEBUG) << e.msg;

    // No interface at all: an empty file.
    DisplayConfig::save(nullptr, nullptr);
    // Checked apart from the content, so that an empty file is not confused with a missing one.
    EXPECT_TRUE(fileExists(cfg));
    EXPECT_EQ(readFile(cfg), "");
}

TEST_F(DisplayConfigTest, SaveWithoutACacheFolderTouchesNeitherFileNorRecord) {
    // The save's marker cannot be made: the save fails before the file or
    // the record is touched, so that no record newer than the file is left.
    removeTree(dir / "cache");
    // A full-size record is present, so its unchanged bytes show that save stopped early and not
    // that there was nothing to write.
    writeFile(partition, std::string(48, '\0'));
    NodeList main{{IFACE_HDMI, 0, 1, 1, "1280x720p-60"}};
    EXPECT_FALSE(DisplayConfig::save(main.head(), nullptr));
    EXPECT_FALSE(fileExists(cfg));
    EXPECT_EQ(readFile(partition), std::string(48, '\0'));
    // Comparing the whole list of messages shows that the failure is reported once and that no
    // later step of the save logged anything.
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{"[saveConfig] save marker /cache/display.cfg.pending not "
                                        "made: No such file or directory; nothing saved"}));
    EXPECT_EQ(logs.count(ANDROID_LOG_ERROR, "Displaymanager", logs.messages().front()), 1);
}

// A start-up that finds the marker of a save cut short: the file, whole,
// wins over the boot record for display 0's HDMI and TV modes, the record is
// rewritten from the file and the marker removed.
TEST_F(DisplayConfigTest, AfterASaveCutShortTheFileWinsAndTheRecordIsRepaired) {
    const std::string marker = dir / "cache/display.cfg.pending";
    const std::string file =
        "display=0,iface=4,enable=1,mode=1280x720p-60\ndisplay=0,iface=1,enable=0,mode=720x480i-"
        "60\n"
        "display=1,iface=3,enable=1,mode=800x600p-60\n";
    // Differs from the file in both modes, so the lists show which source was used. The 7 and the
    // 9 must survive the repair, as they do in fromFile.
    const RecordFields older = {1920, 1080, 0, 4, 60, 7, 720, 576, 1, 1, 50, 9};
    const RecordFields fromFile = {1280, 720, 0, 4, 60, 7, 720, 480, 1, 1, 60, 9};
    const char kWarning[] =
        "[startup] a save was cut short (/cache/display.cfg.pending there): /cache/display.cfg "
        "wins "
        "over the boot record for display 0's HDMI and TV modes";
    // 20 bytes are too few for a 48-byte record, which makes the repair fail.
    const std::string shortRecord(20, '\1');
    // The marker goes away in every case but the last. Without a configuration file there is
    // nothing to repair from: read returns -1, the record is left alone and the marker is still
    // removed. When the repair fails the lists take the file's modes all the same, and the marker
    // stays so that the next start tries again.
    struct Case {
        const char *name;
        bool fileThere;
        std::optional<std::string> record;  // the partition's bytes; none: no partition
        int rc;
        const char *wantMain;
        std::optional<std::string> wantRecord;
        bool markerKept;
    } cases[] = {
        {"the new file with the old record", true, recordBytes(older), 0,
         "HDMI c1 e1 1280x720p-60; TV c0 e0 720x480i-60", recordBytes(fromFile), false},
        {"the new file with the new record: rewritten the same", true, recordBytes(fromFile), 0,
         "HDMI c1 e1 1280x720p-60; TV c0 e0 720x480i-60", recordBytes(fromFile), false},
        {"no boot partition: nothing to repair", true, std::nullopt, 0,
         "HDMI c1 e1 1280x720p-60; TV c0 e0 720x480i-60", std::nullopt, false},
        {"a first save cut short before its file: the scan stands", false, recordBytes(older), -1,
         kMainAsScanned, recordBytes(older), false},
        {"a record that cannot be rewritten: the marker stays for the next start", true,
         shortRecord, 0, "HDMI c1 e1 1280x720p-60; TV c0 e0 720x480i-60", shortRecord, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        removeTree(dir / "cache");
        makeDirs(dir / "cache");
        // Removed for each case, so that a case without a record finds no partition left over from
        // the one before.
        removeTree(partition);
        writeFile(marker, "");
        if (c.fileThere) writeFile(cfg, file);
        if (c.record) writeFile(partition, *c.record);
        NodeList main(kMain), aux(kAux);
        logs.clear();
        EXPECT_EQ(DisplayConfig::read(main.head(), aux.head()), c.rc);
        EXPECT_EQ(main.describe(), c.wantMain);
        EXPECT_EQ(fileExists(marker), c.markerKept);
        if (c.wantRecord) {
            EXPECT_EQ(readFile(partition), *c.wantRecord);
        }
        // The warning says that the file wins, so it is logged only when there is a file.
        EXPECT_EQ(logs.count(ANDROID_LOG_WARN, kTag, kWarning), c.fileThere ? 1 : 0);
        if (c.fileThere) {
            // The repair goes one way, from the file to the record; the file itself keeps its
            // bytes.
            EXPECT_EQ(readFile(cfg), file);
        }
    }
    // Without the marker the record wins again, as it does for a record a
    // boot loader changed on its own.
    writeFile(partition, recordBytes(older));
    NodeList main(kMain), aux(kAux);
    // The configuration file is still there from the last case. With the marker gone, the same
    // file and the older record now give the record's modes.
    removeTree(marker);
    EXPECT_EQ(DisplayConfig::read(main.head(), aux.head()), 0);
    EXPECT_EQ(main.describe(), "HDMI c1 e1 1920x1080p-60; TV c0 e0 720x576i-50");
}

TEST_F(DisplayConfigTest, SavedFileRoundTrips) {
    // The save fills this empty record with the HDMI and TV modes of display 0. The record wins
    // when the file is read back, so both have to carry the same choice for the result below to
    // hold.
    writeFile(partition, std::string(48, '\0'));
    // What the user chose: HDMI on the main display, TV on the auxiliary one.
    NodeList chosenMain{{IFACE_HDMI, 0, 1, 1, "1280x720p-60"},
                        {IFACE_YPBPR, 0, 1, 0, "1080i"},
                        {IFACE_TV, 0, 1, 0, "720x480i-60"}};
    NodeList chosenAux{{IFACE_VGA, 1, 0, 0, "800x600p-60"}, {IFACE_TV, 1, 1, 1, "720x576i-50"}};
    DisplayConfig::save(chosenMain.head(), chosenAux.head());

    // The next start: the kernel reports other modes and states.
    NodeList main{{IFACE_HDMI, 0, 1, 0, "1920x1080p-60"},
                  {IFACE_YPBPR, 0, 0, 1, "720p"},
                  {IFACE_TV, 0, 0, 1, "720x576i-50"}};
    // Every mode differs from the saved one, so a mode found after the read cannot be one the
    // kernel reported.
    NodeList aux{{IFACE_VGA, 1, 0, 1, "1024x768p-60"}, {IFACE_TV, 1, 0, 0, "720x480i-60"}};
    EXPECT_EQ(DisplayConfig::read(main.head(), aux.head()), 0);
    // YPbPr and TV take their connect state from the saved enable, so TV is c0 although it was
    // saved from a connected node.
    EXPECT_EQ(main.describe(), "HDMI c1 e1 1280x720p-60; YPbPr c0 e0 1080i; TV c0 e0 720x480i-60");
    EXPECT_EQ(aux.describe(), "VGA c0 e0 800x600p-60; TV c1 e1 720x576i-50");
}

// A save killed at any point leaves the old file or the new one, whole.
TEST_F(DisplayConfigTest, SaveIsAtomicWhenKilled) {
    NodeList a{{IFACE_HDMI, 0, 1, 1, "1920x1080p-60"}, {IFACE_TV, 0, 1, 0, "720x576i-50"}};
    // 35 characters is the most a mode keeps when it is read. The two versions differ in length
    // and in number of lines, so a partly written or mixed file equals neither.
    NodeList b{{IFACE_LCD, 0, 1, 1, std::string(35, 'b')}};
    NodeList bAux{{IFACE_VGA, 1, 1, 1, std::string(35, 'v')}, {IFACE_TV, 1, 0, 0, "720x480i-60"}};
    const std::string versionA =
        "display=0,iface=4,enable=1,mode=1920x1080p-60\ndisplay=0,iface=1,enable=0,mode=720x576i-"
        "50\n";
    const std::string versionB = "display=0,iface=5,enable=1,mode=" + std::string(35, 'b') +
                                 "\ndisplay=1,iface=3,enable=1,mode=" + std::string(35, 'v') +
                                 "\ndisplay=1,iface=1,enable=0,mode=720x480i-60\n";
    DisplayConfig::save(a.head(), nullptr);
    // The reader below starts from this version, so it has to be in place before the child begins
    // to save.
    ASSERT_EQ(readFile(cfg), versionA);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child drops the test's log capture and sends its log to /dev/null, since it logs
        // without end. The log is reopened after the variable is set so that the new target is
        // used.
        Log::setCapture({});
        setenv("LUMENARD_LOG", "/dev/null", 1);
        Log::reopen();
        // Has no way out, so the child does not return into the test or run the destructors that
        // would remove the shared folder. The parent ends it.
        for (;;) {
            DisplayConfig::save(b.head(), bAux.head());
            DisplayConfig::save(a.head(), nullptr);
        }
    }
    int reads = 0, changes = 0, bad = 0;
    std::string last = versionA, badSample;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Runs until there have been both 20 changes and 2000 reads, or until 20 seconds are over, so
    // a slow machine ends the loop instead of hanging it.
    while ((changes < 20 || reads < 2000) && std::chrono::steady_clock::now() < deadline) {
        const std::string now = readFile(cfg);
        ++reads;
        if (now != versionA && now != versionB) {
            ++bad;
            badSample = now;
        }
        // Counts differences between consecutive reads. Saves that land between two reads can go
        // unnoticed, so this is a lower bound on what the child did.
        if (now != last) ++changes;
        last = now;
    }
    // SIGKILL cannot be caught, so the child stops wherever it is in a save, with no chance to
    // finish or tidy up.
    kill(child, SIGKILL);
    int status = 0;
    // Waiting makes sure the child is gone before the final read, so nothing can replace the file
    // after that.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(bad, 0) << "e.g. \"" << badSample << "\"";
    // One change is enough to show that reads and saves overlapped; asking for all 20 would fail
    // on a slow machine.
    EXPECT_GT(changes, 0) << "the reader never saw a save land";
    const std::string final = readFile(cfg);
    EXPECT_TRUE(final == versionA || final == versionB) << final;
}

}  // namespace
