/*
 * Checks the lowest layer of file access and parsing: joining a daemon path to the root directory
 * from the environment, writing and line-reading attribute files, and turning their text into
 * numbers and strings. The path and file tests point LUMENARD_ROOT at a temporary directory, so
 * the tested code is given /sys paths while the assertions look at the files below that directory.
 * The text rules need no root.
 */
#include "io/AttrFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/TextUtil.h"
#include "io/RootedPath.h"
#include "support/TestEnv.h"

namespace {

TEST(RootedPathTest, RootIsPrefixedAndBounded) {
    TempDir dir;
    {
        ScopedEnv env("LUMENARD_ROOT", dir.path().c_str());
        RootedPath p("/sys/class/display");
        EXPECT_TRUE(p.ok());
        EXPECT_EQ(std::string(p.c_str()), dir.path() + "/sys/class/display");
    }
    {
        ScopedEnv env("LUMENARD_ROOT", nullptr);
        EXPECT_STREQ(RootedPath("/cache/display.cfg").c_str(), "/cache/display.cfg");
    }
    // The root has 4001 characters and the path 201, 4202 together, which must not fit. The result
    // is an empty string, not a cut-off path that could name another file.
    const std::string huge(4000, 'r');
    ScopedEnv env("LUMENARD_ROOT", ("/" + huge).c_str());
    RootedPath p(("/" + std::string(200, 'x')).c_str());
    EXPECT_FALSE(p.ok());
    EXPECT_STREQ(p.c_str(), "");
    AttrFile f(("/" + std::string(200, 'x')).c_str(), AttrFile::Read);
    EXPECT_FALSE(f.isOpen());
}

TEST(AttrFileTest, WriteNeverCreatesAndReadsFirstLine) {
    TempDir dir;
    ScopedEnv env("LUMENARD_ROOT", dir.path().c_str());
    IoRecorder rec;
    EXPECT_FALSE(AttrFile::writeText("/sys/class/leds/hdmi/brightness", "1"));
    EXPECT_FALSE(fileExists(dir / "sys/class/leds/hdmi/brightness"));

    writeFile(dir / "sys/a/enable", "0\n");
    EXPECT_TRUE(AttrFile::writeText("/sys/a/enable", "1"));
    EXPECT_EQ(readFile(dir / "sys/a/enable"), "1");
    ASSERT_EQ(rec.writes(), std::vector<std::string>{"/sys/a/enable=1"});

    writeFile(dir / "sys/a/modes", "1920x1080p-60\n1280x720p-60\nlast");
    AttrFile f("/sys/a/modes", AttrFile::Read);
    char line[256];
    ASSERT_TRUE(f.readLine(line, sizeof(line)));
    EXPECT_STREQ(line, "1920x1080p-60\n");
    // This read ends inside the line and the next resumes at x720p-60, so a small buffer splits a
    // line without losing any of it.
    ASSERT_TRUE(f.readLine(line, 5));  // at most size-1 characters, like fgets
    EXPECT_STREQ(line, "1280");
    ASSERT_TRUE(f.readLine(line, sizeof(line)));
    EXPECT_STREQ(line, "x720p-60\n");
    ASSERT_TRUE(f.readLine(line, sizeof(line)));
    EXPECT_STREQ(line, "last");
    EXPECT_FALSE(f.readLine(line, sizeof(line)));
}

TEST(TextUtilTest, ReadingRules) {
    struct {
        const char *text;
        int want;
    } ints[] = {{"1\n", 1},
                {"  -7x", -7},
                {"+3", 3},
                {"abc", 0},
                {"", 0},
                {"99999999999", 2147483647},
                {"-99999999999", -2147483647 - 1}};
    // Text beyond the int range clamps to its limits, and text without a leading number gives 0.
    for (const auto &c : ints) EXPECT_EQ(TextUtil::leadingInt(c.text), c.want) << c.text;
    EXPECT_FLOAT_EQ(TextUtil::leadingFloat("1.5abc"), 1.5f);
    EXPECT_EQ(TextUtil::leadingFloat("abc"), 0.0f);
    EXPECT_TRUE(std::isinf(TextUtil::leadingFloat("1e300")));

    char t1[] = "HDMI\n", t2[] = "HDMI", t3[] = "";
    TextUtil::dropLast(t1);
    // The last character goes whether or not it is a newline, so HDMI without one becomes HDM.
    TextUtil::dropLast(t2);
    TextUtil::dropLast(t3);
    EXPECT_STREQ(t1, "HDMI");
    EXPECT_STREQ(t2, "HDM");
    EXPECT_STREQ(t3, "");
    char small[4];
    TextUtil::copy(small, sizeof(small), "abcdef");
    EXPECT_STREQ(small, "abc");
}

}  // namespace
