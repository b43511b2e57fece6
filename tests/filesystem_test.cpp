#include "base/FileSystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "display/BaseParameter.h"
#include "io/AttrFile.h"
#include "platform/Properties.h"
#include "sim/EmulatedDevice.h"
#include "sim/FaultyFiles.h"
#include "sim/MemoryTree.h"
#include "support/TestEnv.h"

namespace {

// Installs a tree for one test and always takes it out again.
struct InstalledTree {
    InstalledTree() { FileSystem::setBackend(&tree); }
    ~InstalledTree() { FileSystem::setBackend(nullptr); }
    MemoryTree tree;
};

// With a tree installed the attribute reads and writes, the property store,
// the boot record's lookup, seek and in-place rewrite all go to memory and
// nothing reaches the disk; without it the same calls reach the disk again.
TEST(FileSystemTest, InstalledTreeTakesTheFileCallsAndTheDiskComesBack) {
    TempDir dir;
    ScopedEnv root("LUMENARD_ROOT", dir.path().c_str());
    ScopedEnv props("LUMENARD_PROPERTIES", nullptr);
    const std::string boot = dir.path() + EmulatedDevice::kBootPartition;
    {
        InstalledTree t;
        t.tree.put(dir / "sys/a/mode", "1920x1080p-60\n");
        t.tree.put(boot, std::string(48, '\0') + "tail");
        char line[64];
        ASSERT_TRUE(AttrFile::readFirstLine("/sys/a/mode", line, sizeof(line)));
        EXPECT_STREQ(line, "1920x1080p-60\n");
        EXPECT_TRUE(AttrFile::writeText("/sys/a/mode", "1280x720p-60\n"));
        EXPECT_FALSE(AttrFile::writeText("/sys/a/enable", "1"));  // never created

        EXPECT_EQ(property_set("persist.sys.overscan.main", "overscan 90,91,92,93"), 0);
        char value[PROPERTY_VALUE_MAX];
        EXPECT_EQ(property_get("persist.sys.overscan.main", value, "none"), 20);
        EXPECT_STREQ(value, "overscan 90,91,92,93");

        ASSERT_STREQ(BaseParameter::findPath(), EmulatedDevice::kBootPartition);
        DisplayNode hdmi{};
        hdmi.type = IFACE_HDMI;
        strcpy(hdmi.mode, "1280x720p-60");
        BaseParameter::save(&hdmi);

        std::string got;
        ASSERT_TRUE(t.tree.get(dir / "sys/a/mode", &got));
        EXPECT_EQ(got, "1280x720p-60\n");
        EXPECT_FALSE(t.tree.get(dir / "sys/a/enable", &got));
        ASSERT_TRUE(t.tree.get(dir / "data/property/persist.sys.overscan.main", &got));
        EXPECT_EQ(got, "overscan 90,91,92,93");
        ASSERT_TRUE(t.tree.get(boot, &got));
        ASSERT_EQ(got.size(), 52u);  // rewritten in place: the bytes after the record stay
        EXPECT_EQ(got.substr(48), "tail");
        unsigned char record[48];
        memcpy(record, got.data(), sizeof(record));
        EXPECT_EQ(BaseParameter::decode(record).hdmi.xres, 1280);
        EXPECT_EQ(t.tree.openCount(), 0u);
        EXPECT_FALSE(fileExists(dir / "sys/a/mode"));
        EXPECT_FALSE(fileExists(dir / "data/property/persist.sys.overscan.main"));
    }
    EXPECT_EQ(BaseParameter::findPath(), nullptr);
    char line[64];
    EXPECT_FALSE(AttrFile::readFirstLine("/sys/a/mode", line, sizeof(line)));
    writeFile(dir / "sys/a/mode", "720x576i-50\n");
    EXPECT_TRUE(AttrFile::writeText("/sys/a/mode", "720x480i-60\n"));
    EXPECT_EQ(readFile(dir / "sys/a/mode"), "720x480i-60\n");
    EXPECT_EQ(property_set("persist.sys.bcsh.hue", "1.0"), 0);
    EXPECT_EQ(readFile(dir / "data/property/persist.sys.bcsh.hue"), "1.0");
}

// The tree's files act as regular files do for the calls the daemon makes.
TEST(MemoryTreeTest, FilesActAsRegularFiles) {
    MemoryTree tree;
    EXPECT_EQ(tree.open("/missing", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(tree.access("/missing", F_OK), -1);

    tree.put("/f", "abcdef");
    const int rd = tree.open("/f", O_RDONLY);
    ASSERT_GE(rd, MemoryTree::kFirstFd);
    EXPECT_EQ(tree.write(rd, "x", 1), -1);  // opened for reading only
    EXPECT_EQ(errno, EBADF);
    // A replaced file is a new one: the open descriptor still reads the old.
    ASSERT_EQ(tree.replace("/f", "new", 3, 0600), 0);
    char buf[16] = {};
    EXPECT_EQ(tree.read(rd, buf, sizeof(buf)), 6);
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_EQ(tree.read(rd, buf, sizeof(buf)), 0);
    EXPECT_EQ(tree.close(rd), 0);
    EXPECT_EQ(tree.close(rd), -1);
    EXPECT_EQ(errno, EBADF);

    const int rw = tree.open("/f", O_RDWR);
    EXPECT_EQ(tree.seek(rw, 0, SEEK_END), 3);
    EXPECT_EQ(tree.seek(rw, -4, SEEK_CUR), -1);
    EXPECT_EQ(tree.seek(rw, 5, SEEK_SET), 5);
    EXPECT_EQ(tree.write(rw, "zz", 2), 2);  // past the end: the gap reads as zeros
    EXPECT_EQ(tree.close(rw), 0);
    std::string got;
    ASSERT_TRUE(tree.get("/f", &got));
    EXPECT_EQ(got, std::string("new\0\0zz", 7));

    const int wr = tree.open("/f", O_WRONLY | O_TRUNC);
    EXPECT_EQ(tree.write(wr, "1", 1), 1);
    EXPECT_EQ(tree.close(wr), 0);
    ASSERT_TRUE(tree.get("/f", &got));
    EXPECT_EQ(got, "1");
    EXPECT_EQ(tree.openCount(), 0u);
}

// The atomic replace makes its steps as separate calls: a temporary file,
// the write, its flush, close, the rename, and the folder's open and flush.
// A failure at any step before the rename leaves the old file and no
// temporary one; the folder's flush failing is reported too. A signal
// interrupting any step, or a write that takes half, changes nothing.
TEST(FileSystemTest, AtomicReplaceStepsAreSeparateCallsAndEachFailureIsTold) {
    struct Row {
        FaultyFiles::Call call;
        int error;
        bool shortTransfer;
        bool fails;
        bool renamed;  // the new content is in place
    };
    const Row rows[] = {
        {FaultyFiles::kCreateTemp, EROFS, false, true, false},
        {FaultyFiles::kWrite, ENOSPC, false, true, false},
        {FaultyFiles::kFsync, EIO, false, true, false},  // the file's flush
        {FaultyFiles::kRename, EIO, false, true, false},
        {FaultyFiles::kOpen, EIO, false, true, true},  // the folder's open
        {FaultyFiles::kCreateTemp, EINTR, false, false, true},
        {FaultyFiles::kWrite, EINTR, false, false, true},
        {FaultyFiles::kFsync, EINTR, false, false, true},
        {FaultyFiles::kRename, EINTR, false, false, true},
        {FaultyFiles::kWrite, 0, true, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "call " << row.call << " errno " << row.error);
        MemoryTree tree;
        tree.put("/c/display.cfg", "old");
        FaultyFiles faulty(tree);
        FileSystem::setBackend(&faulty);
        // The first call of the row's kind fails, whatever came before it.
        faulty.arm({});
        ASSERT_EQ(FileSystem::replace("/c/display.cfg", "new content", 11, 0644), 0);
        long at = 0;
        switch (row.call) {
            case FaultyFiles::kCreateTemp:
                at = 1;
                break;  // calls: temp, write, fsync,
            case FaultyFiles::kWrite:
                at = 2;
                break;  // close (not counted), rename,
            case FaultyFiles::kFsync:
                at = 3;
                break;  // open folder, fsync, close
            case FaultyFiles::kRename:
                at = 4;
                break;
            case FaultyFiles::kOpen:
                at = 5;
                break;
            default:
                break;
        }
        EXPECT_EQ(faulty.count(FaultyFiles::kFsync), 2);
        EXPECT_EQ(faulty.count(FaultyFiles::kRename), 1);
        EXPECT_EQ(faulty.count(FaultyFiles::kOpen), 1);
        if (row.shortTransfer) at = 1;  // the first read or write
        tree.put("/c/display.cfg", "old");
        faulty.arm({at, false, row.error, row.shortTransfer,
                    row.shortTransfer ? FaultyFiles::kTransfers : FaultyFiles::kAnyCall});
        errno = 0;
        const int r = FileSystem::replace("/c/display.cfg", "new content", 11, 0644);
        const int err = errno;
        FileSystem::setBackend(nullptr);
        EXPECT_EQ(faulty.injected(), 1);
        EXPECT_EQ(r, row.fails ? -1 : 0);
        if (row.fails) {
            EXPECT_EQ(err, row.error);
        }
        std::string got;
        ASSERT_TRUE(tree.get("/c/display.cfg", &got));
        EXPECT_EQ(got, row.renamed ? "new content" : "old");
        EXPECT_EQ(tree.fileCount(), 1u);  // no temporary file left behind
        EXPECT_EQ(tree.openCount(), 0u);
    }
}

// On the disk, the replace leaves the new content, its mode, and nothing else
// in the folder.
TEST(FileSystemTest, AtomicReplaceOnDiskLeavesOnlyTheNewFile) {
    TempDir dir;
    writeFile(dir / "display.cfg", "old");
    ASSERT_EQ(FileSystem::replace((dir / "display.cfg").c_str(), "fresh", 5, 0640), 0);
    EXPECT_EQ(readFile(dir / "display.cfg"), "fresh");
    struct stat st {};
    ASSERT_EQ(stat((dir / "display.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"display.cfg"});
    EXPECT_EQ(FileSystem::replace((dir / "gone/display.cfg").c_str(), "x", 1, 0640), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
