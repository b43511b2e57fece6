#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/AccessTrace.h"
#include "base/FileSystem.h"
#include "platform/Properties.h"
#include "support/TestEnv.h"

namespace {

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

int count(const std::vector<std::string> &all, const std::string &line) {
    int n = 0;
    for (const auto &l : all) n += l == line ? 1 : 0;
    return n;
}

}  // namespace

// The trace a daemon keeps for the access table: the root comes off only at a
// path component's end, every operation of an open is named, each access is
// written once, the property store's own files stand behind the property, an
// atomic replace shows its temporary file, and recording leaves errno alone.
// Recording is process-wide and starts once: one test holds all the cases.
TEST(AccessTraceTest, RecordsWhatTheAccessTableChecks) {
    TempDir dir;
    const std::string root = dir / "root";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/sys").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "rootx").c_str(), 0755), 0);
    ScopedEnv props("LUMENARD_PROPERTIES", (dir / "props").c_str());
    const std::string tracePath = dir / "trace";
    const int traceFd = ::open(tracePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(traceFd, 0);
    EXPECT_FALSE(AccessTrace::on());
    AccessTrace::start(traceFd, (root + "/").c_str());
    ASSERT_TRUE(AccessTrace::on());

    const std::string attr = root + "/sys/enable";
    for (int i = 0; i < 3; ++i) {
        const int fd = FileSystem::open(attr.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        FileSystem::close(fd);
    }
    const int rw = FileSystem::open(attr.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(rw, 0);
    FileSystem::close(rw);
    // A folder whose name only begins with the root's is not under it.
    const int other = FileSystem::open((dir / "rootx/f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC);
    ASSERT_GE(other, 0);
    FileSystem::close(other);
    errno = 0;
    EXPECT_LT(FileSystem::open((root + "/sys/missing").c_str(), O_RDONLY | O_CLOEXEC), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(FileSystem::access(attr.c_str(), R_OK | W_OK), 0);
    EXPECT_EQ(FileSystem::replace((root + "/display.cfg").c_str(), "x", 1, 0644), 0);
    EXPECT_EQ(property_set("persist.sys.bcsh.hue", "3"), 0);
    char value[92];
    EXPECT_EQ(property_get("persist.sys.bcsh.hue", value, nullptr), 1);
    {
        AccessTrace::Quiet quiet;
        const int fd =
            FileSystem::open((root + "/sys/quiet").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        FileSystem::close(fd);
    }

    const std::vector<std::string> got = lines(readFile(tracePath));
    EXPECT_EQ(count(got, "file\twrite\t/sys/enable"), 1) << readFile(tracePath);
    EXPECT_EQ(count(got, "file\tcreate\t/sys/enable"), 1);
    EXPECT_EQ(count(got, "file\tread\t/sys/enable"), 1);
    EXPECT_EQ(count(got, "file\twrite\t" + dir.path() + "/rootx/f"), 1);
    EXPECT_EQ(count(got, "file\tread\t/sys/missing"), 1);
    EXPECT_EQ(count(got, "file\treplace\t/display.cfg"), 1);
    EXPECT_EQ(count(got, "property\tset\tpersist.sys.bcsh.hue"), 1);
    EXPECT_EQ(count(got, "property\tget\tpersist.sys.bcsh.hue"), 1);
    int tmpCreate = 0, tmpRename = 0;
    for (const auto &l : got) {
        EXPECT_EQ(l.find("props"), std::string::npos) << "the property store's file leaked: " << l;
        EXPECT_EQ(l.find("quiet"), std::string::npos) << "recorded while quiet: " << l;
        if (l.rfind("file\tcreate\t/display.cfg.tmp.", 0) == 0 &&
            l.size() == strlen("file\tcreate\t/display.cfg.tmp.XXXXXX"))
            ++tmpCreate;
        if (l.rfind("file\trename\t/display.cfg.tmp.", 0) == 0) ++tmpRename;
    }
    EXPECT_EQ(tmpCreate, 1) << readFile(tracePath);
    EXPECT_EQ(tmpRename, 1);
}
