/*
 * Exercises the boot parameter record: finding its partition, converting its 48 bytes, turning
 * them into HDMI and TV mode texts, and laying modes from a display list back over them. The
 * fixture gives each test an empty root directory, into which the test puts a partition file of
 * chosen size and content. The code under test is then called with the daemon's own paths, and the
 * results are judged by return value, file bytes, recorded I/O and exact log lines. Logs
 * accumulate in the fixture, so table-driven tests clear them before each case.
 */
#include "display/BaseParameter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "sim/EmulatedDevice.h"
#include "support/ConfigNodes.h"
#include "support/TestEnv.h"

namespace {

// The order is the search order, and the tests refer to entries by index. An entry moved here
// changes the meaning of the present and want numbers in the search test.
const char *const kCandidates[] = {
    EmulatedDevice::kBootPartition,
    "/dev/block/platform/30020000.qvsdmmc/by-name/baseparamer",
    "/dev/block/platform/ff0f0000.qvsdmmc/by-name/baseparamer",
    "/dev/block/qvnand_baseparamer",
};

const char kTag[] = "Displaymanager";

// Holds the root directory, the environment variable that points to it, and the log capture. The
// declaration order matters: root is initialised from dir.path(), so dir has to be constructed
// first and outlive it.
class BaseParameterTest : public ::testing::Test {
  protected:
    TempDir dir;
    ScopedEnv root{"LUMENARD_ROOT", dir.path().c_str()};
    LogCapture logs;

    std::string partition(int i = 0) const { return dir.path() + kCandidates[i]; }
    // Resizing either cuts the record or pads it. Size 47 drops the last byte, 0 leaves an empty
    // file, and 64 appends sixteen 0xaa bytes, a value that shows up if code writes past byte 48
    // with record data.
    void store(const RecordFields &fields, size_t size = 48, int candidate = 0) {
        std::string bytes = recordBytes(fields);
        bytes.resize(size, '\xaa');
        writeFile(partition(candidate), bytes);
    }
};

TEST_F(BaseParameterTest, FindsTheFirstAccessibleCandidateOnEveryCall) {
    struct Case {
        std::vector<int> present;
        int want;  // index into kCandidates, -1 for none
    } cases[] = {{{}, -1}, {{0}, 0}, {{1, 2}, 1}, {{0, 3}, 0}, {{3}, 3}, {{2, 3}, 2}};
    for (const Case &c : cases) {
        TempDir d;
        // Covers the fixture's root for one case only, so partitions from earlier cases cannot be
        // found. The checks after the loop rely on the fixture's root being in force again.
        ScopedEnv r("LUMENARD_ROOT", d.path().c_str());
        for (int i : c.present) writeFile(d.path() + kCandidates[i], std::string(48, '\0'));
        const char *got = BaseParameter::findPath();
        if (c.want < 0) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, kCandidates[c.want]);  // the daemon's form, without the root
        }
    }
    // Nothing is cached: a partition that appears later is found.
    EXPECT_EQ(BaseParameter::findPath(), nullptr);
    writeFile(partition(3), std::string(48, '\0'));
    EXPECT_STREQ(BaseParameter::findPath(), kCandidates[3]);
    // A link to nowhere is not accessible.
    makeDirs(partition(1).substr(0, partition(1).rfind('/')));
    // Candidate 1 comes before candidate 3, so the result stays at 3 only if the dangling link is
    // passed over.
    ASSERT_EQ(symlink((dir / "missing").c_str(), partition(1).c_str()), 0) << partition(1);
    EXPECT_STREQ(BaseParameter::findPath(), kCandidates[3]);
}

TEST_F(BaseParameterTest, RecordIsTwelveLittleEndianIntegers) {
    unsigned char bytes[48];
    // Steps of 5 modulo 256 give 48 different bytes, so a swapped or misplaced byte shows. Bytes 0
    // to 3 are 0x81, 0x86, 0x8b and 0x90, which read lowest byte first give 0x908b8681. Byte 44 is
    // 220 + 129 = 349, which wraps to 0x5d.
    for (int i = 0; i < 48; ++i) bytes[i] = static_cast<unsigned char>(i * 5 + 0x81);
    const BaseParameter r = BaseParameter::decode(bytes);
    EXPECT_EQ(static_cast<uint32_t>(r.hdmi.xres), 0x908b8681u);
    EXPECT_EQ(static_cast<uint32_t>(r.tve.reserved),
              0x6c67625du);  // bytes 44..47, wrapped past 0xff
    std::string raw(reinterpret_cast<const char *>(bytes), 48);
    const RecordFields f = recordFields(raw);
    const int32_t decoded[12] = {r.hdmi.xres,    r.hdmi.yres,     r.hdmi.flags,  r.hdmi.type,
                                 r.hdmi.refresh, r.hdmi.reserved, r.tve.xres,    r.tve.yres,
                                 r.tve.flags,    r.tve.type,      r.tve.refresh, r.tve.reserved};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(decoded[i], f[i]) << "field " << i;
    unsigned char again[48] = {};
    // Encoding must restore the identical bytes, including the reserved fields, or saving would
    // alter data it does not interpret.
    r.encode(again);
    EXPECT_EQ(memcmp(bytes, again, 48), 0);
}

// HDMI flags 0 give p and 1 gives i, while 1024 and 1025 give an empty text. The TV half prints i
// whatever its flags say. A refresh of 0 empties either text, but a negative one is printed, as in
// -1x2p--3, so the test is for zero and not for a positive value. Empty texts are still a success:
// only a partition below 48 bytes returns -1, and 47 is the nearest such size.
TEST_F(BaseParameterTest, ReadModesYieldsTheRecordsTexts) {
    struct Case {
        const char *name;
        RecordFields fields;
        size_t size;
        int rc;
        const char *hdmi;
        const char *tv;
    } cases[] = {
        {"progressive",
         {1920, 1080, 0, 4, 60, 0, 720, 576, 1, 1, 50, 0},
         48,
         0,
         "1920x1080p-60",
         "720x576i-50"},
        {"interlaced",
         {1920, 1080, 1, 4, 60, 0, 720, 576, 1, 1, 50, 0},
         48,
         0,
         "1920x1080i-60",
         "720x576i-50"},
        {"4:2:0", {1920, 1080, 1024, 4, 60, 0, 720, 576, 1, 1, 50, 0}, 48, 0, "", "720x576i-50"},
        {"4:2:0 interlaced", {3840, 2160, 1025, 4, 30, 0, 0, 0, 0, 0, 0, 0}, 48, 0, "", ""},
        {"no refresh", {1920, 1080, 0, 4, 0, 0, 720, 576, 1, 1, 0, 0}, 48, 0, "", ""},
        {"tv flags unused", {0, 0, 0, 0, 0, 0, 720, 480, 0, 0, 60, 0}, 48, 0, "", "720x480i-60"},
        {"tv flags odd",
         {1280, 720, 0, 0, 50, 9, 720, 480, 1024, 7, 60, 9},
         48,
         0,
         "1280x720p-50",
         "720x480i-60"},
        {"negative", {-1, 2, 0, 4, -3, 0, 0, 0, 0, 0, 0, 0}, 48, 0, "-1x2p--3", ""},
        {"longer partition",
         {1920, 1080, 0, 4, 60, 0, 720, 576, 1, 1, 50, 0},
         4096,
         0,
         "1920x1080p-60",
         "720x576i-50"},
        {"47 bytes", {1920, 1080, 0, 4, 60, 0, 720, 576, 1, 1, 50, 0}, 47, -1, "", ""},
        {"empty", {}, 0, -1, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        store(c.fields, c.size);
        char hdmi[256] = {}, tv[256] = {};
        EXPECT_EQ(BaseParameter::readModes(hdmi, tv), c.rc);
        EXPECT_STREQ(hdmi, c.hdmi);
        EXPECT_STREQ(tv, c.tv);
        if (c.rc == 0) {
            const std::string line =
                std::string("[readUbootConfig] hdmi_mode ") + c.hdmi + " tv_mode " + c.tv + "\n";
            EXPECT_EQ(logs.count(ANDROID_LOG_DEBUG, kTag, line), 1);
        } else {
            EXPECT_EQ(logs.count(ANDROID_LOG_ERROR, kTag,
                                 "getBASEPARAMERValue(), BASEPARAME data's length is error"),
                      1);
        }
        // One call logs one line, so a failed read must not also report modes.
        EXPECT_EQ(logs.entries().size(), 1u);
    }
}

TEST_F(BaseParameterTest, WithoutAPartitionNothingIsReadOrWritten) {
    // The filler text tells a buffer left alone from one that was cleared, which a zeroed buffer
    // could not show.
    char hdmi[256] = "untouched", tv[256] = "untouched";
    EXPECT_EQ(BaseParameter::readModes(hdmi, tv), -1);
    EXPECT_STREQ(hdmi, "untouched");
    EXPECT_STREQ(tv, "untouched");
    EXPECT_EQ(logs.count(ANDROID_LOG_ERROR, kTag, "baseparameter file not exist"), 1);

    NodeList main{{IFACE_HDMI, 0, 1, 1, "1280x720p-60"}};
    BaseParameter::save(main.head());
    EXPECT_EQ(logs.count(ANDROID_LOG_WARN, kTag, "base paramter file can not be find"), 1);
    // One line from the read and one from the save: neither reports anything beyond the absent
    // partition.
    EXPECT_EQ(logs.entries().size(), 2u);
}

// A partition whose size says 48 bytes or more but whose read comes back
// short is refused rather than taken as a record of zeros. A read-only
// kernel attribute has exactly that shape (its size is a page).
TEST_F(BaseParameterTest, ReadModesRefusesAShortRead) {
    const char *attr = "/sys/kernel/uevent_seqnum";
    int fd = open(attr, O_RDONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << attr << " not available";
    const off_t size = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    char probe[64];
    const ssize_t n = read(fd, probe, sizeof(probe));
    close(fd);
    // The attribute serves only if it claims at least 48 bytes and delivers fewer. With a smaller
    // size the length check would refuse it first, and with a full read there would be nothing to
    // refuse.
    if (size < 48 || n >= 48 || access(attr, R_OK | W_OK) != 0)
        GTEST_SKIP() << attr << " does not read short here";
    // symlink creates no directories, so this has to be the parent directory of candidate 0.
    makeDirs(dir.path() + "/dev/block/platform/1021c000.qvsdmmc/by-name");
    ASSERT_EQ(symlink(attr, partition().c_str()), 0);

    char hdmi[256] = {}, tv[256] = {};
    EXPECT_EQ(BaseParameter::readModes(hdmi, tv), -1);
    EXPECT_STREQ(hdmi, "");
    ASSERT_EQ(logs.entries().size(), 1u);
    EXPECT_EQ(logs.entries()[0].prio, ANDROID_LOG_ERROR);
    EXPECT_NE(logs.entries()[0].msg.find("[readUbootConfig] boot parameter record unreadable"),
              std::string::npos)
        << logs.entries()[0].msg;
}

// An HDMI node rewrites flags and sets type to 4; a TV node sets flags to 1 and keeps its type,
// here 9. Both reserved fields, 111 and 222, survive. Numbers are converted left to right until
// the text stops matching: 1280xp-75 replaces only the width, leaving 1080 and 60 as stored. For
// HDMI, auto zeroes width, height and refresh, but for TV it leaves them alone. Flags start afresh
// for each HDMI node, so a second, progressive one clears the 1024 set by the first.
TEST_F(BaseParameterTest, SaveLaysDisplayZeroModesOverTheStoredRecord) {
    // Stored values that no save would write, so every rewritten field shows.
    const RecordFields stored = {1920, 1080, 7, 0, 60, 111, 720, 576, 0, 9, 50, 222};
    struct Case {
        const char *name;
        std::vector<NodeSpec> main;
        RecordFields want;
        std::vector<std::string> walkLogs;  // the per-node debug lines, in order
    } cases[] = {
        {"auto",
         {{IFACE_HDMI, 0, 1, 1, "auto"}},
         {0, 0, 0, 4, 0, 111, 720, 576, 0, 9, 50, 222},
         {"[saveConfig] hdmi_mode auto\n"}},
        {"4:2:0 progressive",
         {{IFACE_HDMI, 0, 1, 1, "3840x2160p-60(YCbCr420)"}},
         {3840, 2160, 1024, 4, 60, 111, 720, 576, 0, 9, 50, 222},
         {"[saveConfig] hdmi_mode 3840x2160p-60(YCbCr420)\n"}},
        {"4:2:0 interlaced",
         {{IFACE_HDMI, 0, 1, 1, "1920x1080i-50(YCbCr420)"}},
         {1920, 1080, 1025, 4, 50, 111, 720, 576, 0, 9, 50, 222},
         {"[saveConfig] hdmi_mode 1920x1080i-50(YCbCr420)\n"}},
        {"interlaced then TV, other types passed over",
         {{IFACE_LCD, 0, 1, 1, "1280x800p-60"},
          {IFACE_HDMI, 0, 1, 1, "1920x1080i-60"},
          {IFACE_VGA, 0, 1, 0, "1024x768p-60"},
          {IFACE_TV, 0, 1, 0, "720x480i-60"}},
         {1920, 1080, 1, 4, 60, 111, 720, 480, 1, 9, 60, 222},
         {"[saveConfig] hdmi_mode 1920x1080i-60\n", "[saveConfig] tve_mode  720x480i-60\n"}},
        {"no HDMI node: hdmi half as stored",
         {{IFACE_TV, 0, 0, 0, "720x480i-60"}},
         {1920, 1080, 7, 0, 60, 111, 720, 480, 1, 9, 60, 222},
         {"[saveConfig] tve_mode  720x480i-60\n"}},
        {"no TV node: tve half as stored",
         {{IFACE_HDMI, 0, 0, 0, "1280x720p-50"}},
         {1280, 720, 0, 4, 50, 111, 720, 576, 0, 9, 50, 222},
         {"[saveConfig] hdmi_mode 1280x720p-50\n"}},
        {"conversions stop at the first mismatch",
         {{IFACE_HDMI, 0, 1, 1, "1280xp-75"}, {IFACE_TV, 0, 0, 0, "640x"}},
         {1280, 1080, 0, 4, 60, 111, 640, 576, 1, 9, 50, 222},
         {"[saveConfig] hdmi_mode 1280xp-75\n", "[saveConfig] tve_mode  640x\n"}},
        {"no refresh after the scan letter",
         {{IFACE_HDMI, 0, 1, 1, "800x600p"}},
         {800, 600, 0, 4, 60, 111, 720, 576, 0, 9, 50, 222},
         {"[saveConfig] hdmi_mode 800x600p\n"}},
        {"neither p nor i nor auto keeps the numbers",
         {{IFACE_HDMI, 0, 1, 1, "default"}, {IFACE_TV, 0, 1, 1, "auto"}},
         {1920, 1080, 0, 4, 60, 111, 720, 576, 1, 9, 50, 222},
         {"[saveConfig] hdmi_mode default\n", "[saveConfig] tve_mode  auto\n"}},
        {"two HDMI nodes: the last one stands",
         {{IFACE_HDMI, 0, 1, 1, "1920x1080p-60(YCbCr420)"}, {IFACE_HDMI, 0, 0, 0, "720x576p-50"}},
         {720, 576, 0, 4, 50, 111, 720, 576, 0, 9, 50, 222},
         {"[saveConfig] hdmi_mode 1920x1080p-60(YCbCr420)\n",
          "[saveConfig] hdmi_mode 720x576p-50\n"}},
        {"empty list", {}, stored, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        // Sixteen bytes beyond the record make a write that is too long, or a truncated file,
        // visible.
        store(stored, 64);
        IoRecorder rec;
        NodeList main(c.main);
        BaseParameter::save(main.head());

        const std::string after = readFile(partition());
        ASSERT_EQ(after.size(), 64u);
        EXPECT_EQ(describe(recordFields(after)), describe(c.want));
        EXPECT_EQ(after.substr(48), std::string(16, '\xaa'));  // past the record: untouched
        // The whole record goes out in a single write after one read-write open, even for an empty
        // list. Two writes, one for each half, would fail here.
        const std::vector<IoEvent> want = {{IoTrace::OpenReadWrite, kCandidates[0], ""},
                                           {IoTrace::Write, kCandidates[0], recordBytes(c.want)}};
        EXPECT_EQ(rec.events(), want);

        std::vector<std::string> expectLogs = c.walkLogs;
        // Formats the six fields starting at index at: 0 selects the HDMI half and 6 the TV half.
        // The values come from the expected record, so the log must show what was written, not
        // what was stored before.
        auto half = [](const char *name, const RecordFields &f, int at) {
            char line[128];
            snprintf(line, sizeof(line), "[saveConfig] %s:%d,%d,%d,%d,%d,%d\n", name, f[at],
                     f[at + 1], f[at + 2], f[at + 3], f[at + 4], f[at + 5]);
            return std::string(line);
        };
        expectLogs.push_back(half("hdmi", c.want, 0));
        expectLogs.push_back(half("tve", c.want, 6));
        // The two summary lines must follow the per-node lines, since the comparison includes
        // order.
        EXPECT_EQ(logs.messages(), expectLogs);
        for (const LogEntry &e : logs.entries()) EXPECT_EQ(e.prio, ANDROID_LOG_DEBUG) << e.msg;
    }
}

// At 47 bytes the partition is one byte short of a record. Save returns kSaveFailed and the file
// keeps its bytes, with no write attempted. The log holds just the two failure lines, without a
// per-node line, although the list has an HDMI and a TV node.
TEST_F(BaseParameterTest, SaveLeavesAShortPartitionAlone) {
    std::string bytes = recordBytes({1920, 1080, 0, 4, 60, 0, 720, 576, 1, 1, 50, 0});
    bytes.resize(47);
    writeFile(partition(), bytes);
    NodeList main{{IFACE_HDMI, 0, 1, 1, "auto"}, {IFACE_TV, 0, 1, 0, "720x480i-60"}};
    IoRecorder rec;
    EXPECT_EQ(BaseParameter::save(main.head()), BaseParameter::kSaveFailed);
    EXPECT_EQ(readFile(partition()), bytes);
    EXPECT_TRUE(rec.writes().empty());
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{"BASEPARAME data's length is error\n",
                                        std::string("[saveConfig] boot parameter record ") +
                                            EmulatedDevice::kBootPartition +
                                            " not written: partition too short"}));
    EXPECT_EQ(logs.count(ANDROID_LOG_ERROR, kTag, "BASEPARAME data's length is error\n"), 1);
}

}  // namespace
