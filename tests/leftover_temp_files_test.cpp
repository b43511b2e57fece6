// Start-up removes the temporary files a crash in the middle of a replace
// left beside the saved configuration and the trial record, and nothing else.

#include <gtest/gtest.h>

#include <string>

#include "base/AtomicFile.h"
#include "display/DisplayConfig.h"
#include "display/DisplayManager.h"
#include "display/LeftoverTempFiles.h"
#include "display/TrialRecord.h"
#include "platform/Log.h"
#include "support/DisplayFixture.h"
#include "support/RunningDaemon.h"
#include "support/TestEnv.h"

namespace {

const char kRemovedThree[] =
    "[startup] removed 3 leftover temporary file(s) beside /cache/display.cfg and "
    "/cache/display.trial";

// Names in /cache: whether start-up takes each for a leftover of its own.
struct Leftover {
    const char *name;
    bool removed;
};
const Leftover kLeftovers[] = {
    {"display.cfg.tmp.Ab12Cd", true},  // as mkostemp names them
    {"display.cfg.tmp.000004", true},         {"display.trial.tmp.zZ9aA0", true},
    {"display.cfg.pending.tmp.Qr5St6", true},  // the save marker's own replace
    {"display.cfg.tmp.ABCDE", false},          // five characters
    {"display.cfg.tmp.ABCDEFG", false},        // seven
    {"display.cfg.tmp.AB-DEF", false},         // not a letter or digit
    {"display.cfg.tmp.ABCDEF.old", false},    {"display.cfg.bak", false},
    {"display.cfg.pending.old", false},       {"display.cfgtmp.ABCDEF", false},
    {"other.cfg.tmp.ABCDEF", false},          {"display.trial.tmp.", false},
    {"xdisplay.cfg.tmp.ABCDEF", false},
};

TEST(LeftoverTempFiles, StartUpRemovesOnlyTheTemporaryFilesOfItsOwnReplaces) {
    DisplayFixture fx;
    fx.addProfile("stb");
    const std::string cfg = "display=0,iface=4,enable=1,mode=1280x720p-60\n";
    writeFile(fx.host(DisplayConfig::kPath), cfg);
    for (const Leftover &l : kLeftovers) writeFile(fx.host(std::string("/cache/") + l.name), "x");
    // An empty one, as a crash right after its creation leaves it.
    writeFile(fx.host("/cache/display.cfg.tmp.EMPTY0"), "");

    LogCapture log;
    // The save marker is no leftover: its start-up repair removes it.
    writeFile(fx.host(DisplayConfig::kPendingPath), "");
    EXPECT_EQ(LeftoverTempFiles::removeAll(), 5);
    EXPECT_TRUE(fileExists(fx.host(DisplayConfig::kPendingPath)));
    DisplayManager dm;
    for (const Leftover &l : kLeftovers)
        EXPECT_EQ(fileExists(fx.host(std::string("/cache/") + l.name)), !l.removed) << l.name;
    EXPECT_FALSE(fileExists(fx.host("/cache/display.cfg.tmp.EMPTY0")));
    EXPECT_EQ(readFile(fx.host(DisplayConfig::kPath)), cfg);
    EXPECT_EQ(log.count(ANDROID_LOG_INFO, "Displaymanager",
                        "[startup] removed 5 leftover temporary file(s) beside /cache/display.cfg "
                        "and /cache/display.trial"),
              1);
    // The saved choice is read as ever.
    const DisplayNode *hdmi = findNode(dm, "hdmi0");
    ASSERT_NE(hdmi, nullptr);
    EXPECT_STREQ(hdmi->mode, "1280x720p-60");

    // Nothing left: nothing removed, nothing logged.
    log.clear();
    EXPECT_EQ(LeftoverTempFiles::removeAll(), 0);
    for (const std::string &m : log.messages())
        EXPECT_EQ(m.find("leftover"), std::string::npos) << m;
}

TEST(LeftoverTempFiles, NamesAreThoseTheReplaceMakes) {
    for (const Leftover &l : kLeftovers) {
        const bool cfg = AtomicFile::isTempName(l.name, "display.cfg");
        const bool trial = AtomicFile::isTempName(l.name, "display.trial");
        const bool marker = AtomicFile::isTempName(l.name, "display.cfg.pending");
        EXPECT_EQ(cfg || trial || marker, l.removed) << l.name;
    }
}

TEST(LeftoverTempFiles, WithoutACacheFolderStartUpRemovesNothingAndGoesOn) {
    DisplayFixture fx;
    fx.addProfile("stb");
    removeTree(fx.host("/cache"));
    LogCapture log;
    EXPECT_EQ(LeftoverTempFiles::removeAll(), 0);
    for (const std::string &m : log.messages())
        EXPECT_EQ(m.find("leftover"), std::string::npos) << m;
}

TEST(LeftoverTempFilesEndToEnd, TheDaemonRemovesThemAtStartAndLogsHowMany) {
    RunningDaemon daemon("stb");
    writeFile(daemon.root() + "/cache/display.cfg.tmp.Ab12Cd", "");
    writeFile(daemon.root() + "/cache/display.cfg.tmp.000004",
              "display=0,iface=4,enable=1,mode=\n");
    writeFile(daemon.root() + "/cache/display.trial.tmp.q1w2e3",
              "display=0,iface=4,mode=1280x720p-60\n");
    writeFile(daemon.root() + "/cache/notes.tmp.ABCDEF", "kept");
    ASSERT_TRUE(daemon.start());
    const std::string log = daemon.log();
    daemon.stop();
    EXPECT_NE(log.find(std::string("I Displaymanager: ") + kRemovedThree), std::string::npos)
        << log;
    EXPECT_FALSE(fileExists(daemon.root() + "/cache/display.cfg.tmp.Ab12Cd"));
    EXPECT_FALSE(fileExists(daemon.root() + "/cache/display.trial.tmp.q1w2e3"));
    EXPECT_TRUE(fileExists(daemon.root() + "/cache/notes.tmp.ABCDEF"));
    // Before anything in /cache is read.
    EXPECT_LT(log.find(kRemovedThree), log.find("/cache/display.cfg not exist")) << log;
}

}  // namespace
