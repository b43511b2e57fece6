// A save that cannot be made, end to end on real file systems: the daemon of
// the build folder on an emulated set-top box whose /cache is a full tmpfs,
// a read-only bind mount, or missing, or whose boot partition is a read-only
// bind mount. "utils save" answers 400, the old file (and record) stay as
// they were, and the log says which step failed (the save's marker, the
// file or the record), where and why. Mounting
// needs root and the right to mount; without it the rows that need a mount
// are skipped.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/EmulatedDevice.h"
#include "support/RunningDaemon.h"
#include "support/TestEnv.h"

namespace {

using Lines = std::vector<std::string>;

// Mounts for one test, taken away again (detached) in reverse order.
class Mounts {
  public:
    ~Mounts() {
        for (auto it = mTargets.rbegin(); it != mTargets.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
    }
    // A tmpfs of size bytes on target; errno (0 on success).
    int tmpfs(const std::string &target, size_t size) {
        const std::string options = "size=" + std::to_string(size);
        if (mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0) return errno;
        mTargets.push_back(target);
        return 0;
    }
    // target bound onto itself and made read-only.
    int readOnly(const std::string &target) {
        if (mount(target.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return errno;
        mTargets.push_back(target);
        if (mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return errno;
        return 0;
    }

  private:
    std::vector<std::string> mTargets;
};

// Fills the file system of path's folder: writes zeros until it is full.
void fill(const std::string &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    char block[512] = {};
    while (write(fd, block, sizeof(block)) > 0) {
    }
    close(fd);
}

TEST(SaveFailureEndToEnd, UtilsSaveAnswers400AndKeepsTheOldFile) {
    const std::string oldCfg =
        "display=0,iface=4,enable=1,mode=1920x1080p-60\n"
        "display=0,iface=1,enable=0,mode=720x576i-50\n";
    const struct Row {
        const char *label;
        // Readies the root (the daemon is not running yet): errno of a mount
        // that was refused, else 0.
        std::function<int(const std::string &root, Mounts &)> prepare;
        std::string logLine;  // what the log must hold (paths as the daemon names them)
        bool cfgWritten;      // the configuration half succeeds (and the record's fails)
        bool recordWritten;   // the record is rewritten (only the file failed)
    } rows[] = {
        {"/cache full",
         [&](const std::string &root, Mounts &m) {
             if (const int err = m.tmpfs(root + "/cache", 8192)) return err;
             writeFile(root + "/cache/display.cfg", oldCfg);
             fill(root + "/cache/filler");
             return 0;
         },
         "configuration file /cache/display.cfg not saved: No space left on device", false, true},
        {"/cache read-only",
         [&](const std::string &root, Mounts &m) {
             writeFile(root + "/cache/display.cfg", oldCfg);
             return m.readOnly(root + "/cache");
         },
         "save marker /cache/display.cfg.pending not made: Read-only file system; nothing saved",
         false, false},
        {"/cache missing",
         [&](const std::string &root, Mounts &) {
             removeTree(root + "/cache");
             return 0;
         },
         "save marker /cache/display.cfg.pending not made: No such file or directory; nothing "
         "saved",
         false, false},
        {"boot partition read-only",
         [&](const std::string &root, Mounts &m) {
             writeFile(root + "/cache/display.cfg", oldCfg);
             return m.readOnly(root + EmulatedDevice::kBootPartition);
         },
         std::string("boot parameter record ") + EmulatedDevice::kBootPartition +
             " not written: Read-only file system",
         true, false},
    };
    int skipped = 0;
    std::string skipReason;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        RunningDaemon daemon("stb");
        Mounts mounts;  // taken away before the daemon's folder
        const std::string cfg = daemon.root() + "/cache/display.cfg";
        const std::string record = daemon.root() + EmulatedDevice::kBootPartition;
        if (const int err = row.prepare(daemon.root(), mounts)) {
            // Not root, no right to mount here, or an emulator that passes
            // no mounts on.
            skipReason = std::string("mount refused: ") + strerror(err);
            ++skipped;
            continue;
        }
        const bool hadCfg = fileExists(cfg);
        const std::string recordBefore = readFile(record);
        ASSERT_TRUE(daemon.start()) << daemon.log();
        EXPECT_EQ(daemon.command("mode set 0 TV 720x480i-60"), Lines{"200 Mode set completed"});
        EXPECT_EQ(daemon.command("mode set 0 HDMI 1280x720p-60"), Lines{"200 Mode set completed"});
        EXPECT_EQ(daemon.command("utils save"), Lines{"400 set save failed"});
        if (row.cfgWritten) {
            EXPECT_NE(readFile(cfg), oldCfg);
            EXPECT_NE(readFile(cfg).find("mode=720x480i-60"), std::string::npos);
        } else if (hadCfg) {
            EXPECT_EQ(readFile(cfg), oldCfg);
        } else {
            EXPECT_FALSE(fileExists(cfg));
        }
        // Once the save's marker is made, each half is tried whatever became
        // of the other: the record is written when only the file failed, and
        // left whole when it failed. Without the marker nothing is written.
        if (row.recordWritten)
            EXPECT_NE(readFile(record), recordBefore);
        else
            EXPECT_EQ(readFile(record), recordBefore);
        // The marker stays after a failure once made: the next start-up
        // takes the file, whole, over the record.
        EXPECT_EQ(fileExists(daemon.root() + "/cache/display.cfg.pending"),
                  row.cfgWritten || row.recordWritten);
        const std::string log = daemon.log();
        EXPECT_NE(log.find(std::string(" E Displaymanager: [saveConfig] ")), std::string::npos)
            << log;
        EXPECT_NE(log.find(row.logLine), std::string::npos) << log;
        daemon.stop();
    }
    if (skipped > 0)
        GTEST_SKIP() << skipped << " rows need the right to mount (" << skipReason << ")";
}

}  // namespace
