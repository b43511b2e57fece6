// The daemon's history ring: its bound, entries longer than a slot, the
// field encoding, several threads at once, and the seams that feed it (the
// attribute writes with the value they replace, the atomic replace and
// removal of files, property sets, the reads of a reaction).

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/FileSystem.h"
#include "base/HistoryRing.h"
#include "io/AttrFile.h"
#include "io/RootedPath.h"
#include "platform/Properties.h"
#include "support/TestEnv.h"

namespace {

// One logical entry, put back together from its slots, with the kind as its printed name so that
// expectations are plain strings.
struct Seen {
    std::string kind;
    std::string text;
};

// Takes a snapshot and joins each More slot to the entry before it, so tests compare whole
// entries, oldest first, however many slots each one took.
std::vector<Seen> entries() {
    // snapshot() is given only a pointer, so the buffer has room for a full ring.
    std::vector<HistoryRing::Slot> slots(HistoryRing::kSlots);
    const int n = HistoryRing::snapshot(slots.data());
    std::vector<Seen> out;
    for (int i = 0; i < n; ++i) {
        // A More slot with no entry before it is pushed as an entry of its own, so a tail that
        // outlived its head would show up in the results instead of being swallowed here.
        if (slots[i].kind == HistoryRing::More && !out.empty()) {
            out.back().text += slots[i].text;
            continue;
        }
        out.push_back({HistoryRing::kindName(slots[i].kind), slots[i].text});
    }
    return out;
}

void note(HistoryRing::Kind kind, const std::string &text) {
    HistoryRing::record(kind, text.data(), text.size());
}

// The ring is reached through static calls and so is shared by all the tests in the process: each
// one starts from a reset ring, and TearDown resets it again while dir still exists.
class HistoryRingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HistoryRing::resetForTest();
        HistoryRing::start(dir.path().c_str());
    }
    void TearDown() override { HistoryRing::resetForTest(); }
    TempDir dir;
};

TEST_F(HistoryRingTest, KeepsTheLastSlotsOldestFirst) {
    // Each text fits one slot, so the 44 entries beyond the capacity push out n0 to n43 and n44
    // becomes the oldest.
    const int total = HistoryRing::kSlots + 44;
    for (int i = 0; i < total; ++i) note(HistoryRing::Command, "200 n" + std::to_string(i));
    const std::vector<Seen> e = entries();
    ASSERT_EQ(e.size(), static_cast<size_t>(HistoryRing::kSlots));
    EXPECT_EQ(e.front().text, "200 n44");
    EXPECT_EQ(e.back().text, "200 n" + std::to_string(total - 1));
    for (size_t i = 1; i < e.size(); ++i)
        EXPECT_EQ(e[i].text, "200 n" + std::to_string(44 + i)) << i;
}

TEST_F(HistoryRingTest, LongEntryContinuesAndLosesItsTailWithItsHead) {
    // Two full slots and 10 characters more: a head and two continuations, three slots in all.
    const std::string longText(HistoryRing::kSlotText * 2 + 10, 'x');
    note(HistoryRing::Write, longText);
    std::vector<Seen> e = entries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].kind, "write");
    EXPECT_EQ(e[0].text, longText);

    // Its head and first continuation are overwritten, its last
    // continuation is not yet: that goes too.
    for (int i = 0; i < HistoryRing::kSlots - 2; ++i) note(HistoryRing::Save, "ok");
    // This makes kSlots - 1 saves after the three slots of the long entry, two more than the ring
    // holds. The one slot left over is the last continuation, and the snapshot must not return it.
    note(HistoryRing::Save, "last");
    e = entries();
    ASSERT_EQ(e.size(), static_cast<size_t>(HistoryRing::kSlots - 1));
    EXPECT_EQ(e.front().kind, "save");
    EXPECT_EQ(e.back().text, "last");
}

TEST_F(HistoryRingTest, FieldsEncodeBlanksBinaryAndMissingValues) {
    struct Case {
        std::string data;
        std::string encoded;
    } cases[] = {
        {"1920x1080p-60", "1920x1080p-60"},
        {"PCM 2ch 48kHz\n", "PCM%202ch%2048kHz%0A"},
        {"50%", "50%25"},
        {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
        {"", "%"},
    };
    // The length is passed separately because one case holds a NUL. An empty value becomes a lone
    // %, which no data can produce, since a real percent sign is written as %25.
    for (const Case &c : cases) {
        HistoryRing::Text t;
        t.field(c.data.data(), c.data.size());
        EXPECT_EQ(std::string(t.data(), t.size()), c.encoded) << c.encoded;
    }
    HistoryRing::Text t;
    // The calls chain, and each adds a blank before its item. A null pointer is written like
    // absent(), as %-, and not like an empty string.
    t.word("ok").absent().unknown().field(nullptr);
    EXPECT_STREQ(t.data(), "ok %- %? %-");

    // Too long: cut, and marked so, never in the middle of a %XX.
    HistoryRing::Text full;
    // Each blank takes three characters as %20, so this input needs three times the room there is.
    const std::string blanks(HistoryRing::kEntryMax, ' ');
    full.field(blanks.data(), blanks.size());
    const std::string s(full.data(), full.size());
    EXPECT_LE(s.size(), HistoryRing::kEntryMax);
    EXPECT_EQ(s.substr(s.size() - 3), " %+");
    // What precedes the 3-character mark must be whole %20 groups; a cut inside one would leave a
    // remainder of 1 or 2.
    EXPECT_EQ((s.size() - 3) % 3, 0u);
}

TEST_F(HistoryRingTest, ThreadsRecordAndReadAtOnce) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([t] {
            // Thread t writes only its own letter at its own length: 1 a, 151 b or 301 c. A mixed
            // or shortened entry can then be told from its text alone.
            for (int i = 0; i < 2000; ++i)
                note(HistoryRing::Uevent, std::string(t * 150 + 1, 'a' + t));
        });
    // The results are dropped: this thread is there to take snapshots while the writers are
    // running.
    std::thread reader([] {
        for (int i = 0; i < 200; ++i) entries();
    });
    for (auto &th : threads) th.join();
    reader.join();
    for (const Seen &s : entries()) {
        // The checks below take the expected length from the first letter, so the text must not be
        // empty.
        ASSERT_FALSE(s.text.empty());
        // Every entry whole: its length is one a writer used, one letter throughout.
        EXPECT_EQ(s.text.size(), static_cast<size_t>((s.text[0] - 'a') * 150 + 1));
        EXPECT_EQ(s.text.find_first_not_of(s.text[0]), std::string::npos);
    }
}

TEST_F(HistoryRingTest, OffUntilStarted) {
    // Undoes the start made by SetUp.
    HistoryRing::resetForTest();
    note(HistoryRing::Save, "ok");
    EXPECT_TRUE(entries().empty());
}

TEST_F(HistoryRingTest, SeamsRecordWritesWithTheValueTheyReplaced) {
    ScopedEnv root("LUMENARD_ROOT", dir.path().c_str());
    ScopedEnv props("LUMENARD_PROPERTIES", nullptr);
    writeFile(dir / "sys/class/display/hdmi0/mode", "1920x1080p-60\n");
    // This file has a value, yet the entry expected for its write gives the old one as %?,
    // unknown.
    writeFile(dir / "sys/class/leds/hdmi/brightness", "0\n");
    writeFile(dir / "dev/record", std::string("abcdefgh"));
    writeFile(dir / "cache/display.trial", "display=0,iface=4,mode=720x480p-60\n");
    makeDirs(dir / "data/property");

    EXPECT_TRUE(AttrFile::writeText("/sys/class/display/hdmi0/mode", "1280x720p-60\n"));
    EXPECT_TRUE(AttrFile::writeText("/sys/class/leds/hdmi/brightness", "1"));
    EXPECT_FALSE(AttrFile::writeText("/sys/class/display/hdmi0/enable", "1"));  // no such attribute
    {
        // In place: the bytes at the write's offset.
        AttrFile rec("/dev/record", AttrFile::ReadWrite);
        ASSERT_TRUE(rec.isOpen());
        // The write covers bytes 2 and 3, so the replaced value recorded is cd and not the whole
        // file.
        ASSERT_EQ(rec.seek(2, SEEK_SET), 2);
        ASSERT_TRUE(rec.write("XY", 2));
    }
    const std::string cfg = dir / "cache/display.cfg";
    // No such file yet, so the old value is %-; the second replace then reports the first one's
    // content.
    ASSERT_EQ(FileSystem::replace(cfg.c_str(), "a b\n", 4, 0644), 0);
    ASSERT_EQ(FileSystem::replace(cfg.c_str(), "c\n", 2, 0644), 0);
    const std::string trial = dir / "cache/display.trial";
    ASSERT_EQ(FileSystem::unlink(trial.c_str()), 0);
    ASSERT_NE(FileSystem::unlink(trial.c_str()), 0);  // nothing there: no entry
    // A property not set before has the empty value % as its old one, unlike a missing file's %-.
    ASSERT_EQ(property_set("media.sink.audio", "PCM 2ch"), 0);
    ASSERT_EQ(property_set("media.sink.audio", "x"), 0);

    std::vector<std::string> got;
    for (const Seen &s : entries()) got.push_back(s.kind + " " + s.text);
    // After the kind come the path or property name, the result, the new value and the one it
    // replaced. Paths appear without the temporary root, even where the call was given the full
    // path. The failed write to enable and the second unlink have no line.
    const std::vector<std::string> want = {
        "write /sys/class/display/hdmi0/mode ok 1280x720p-60%0A 1920x1080p-60%0A",
        "write /sys/class/leds/hdmi/brightness ok 1 %?",
        "write /dev/record ok XY cd",
        "write /cache/display.cfg ok a%20b%0A %-",
        "write /cache/display.cfg ok c%0A a%20b%0A",
        "write /cache/display.trial ok %- display=0,iface=4,mode=720x480p-60%0A",
        "property media.sink.audio ok PCM%202ch %",
        "property media.sink.audio ok x PCM%202ch",
    };
    EXPECT_EQ(got, want);
}

TEST_F(HistoryRingTest, ReactionReadsOnceUnlessTheValueChanges) {
    ScopedEnv root("LUMENARD_ROOT", dir.path().c_str());
    writeFile(dir / "sys/class/display/hdmi0/connect", "0\n");
    writeFile(dir / "sys/class/display/hdmi0/modes", "1920x1080p-60\n");
    char line[64];
    // Outside a reaction nothing is recorded.
    AttrFile::readFirstLine("/sys/class/display/hdmi0/connect", line, sizeof(line));
    {
        // Reads are recorded while this object lives. The five equal reads below give one entry,
        // and the two after the change give one more.
        HistoryRing::Reads reads;
        for (int i = 0; i < 5; ++i)
            AttrFile::readFirstLine("/sys/class/display/hdmi0/connect", line, sizeof(line));
        writeFile(dir / "sys/class/display/hdmi0/connect", "1\n");
        AttrFile::readFirstLine("/sys/class/display/hdmi0/connect", line, sizeof(line));
        AttrFile::readFirstLine("/sys/class/display/hdmi0/connect", line, sizeof(line));
        // Also read within the reaction, but the expected list has no entry for it: not every
        // attribute read there is recorded.
        AttrFile::readFirstLine("/sys/class/display/hdmi0/modes", line, sizeof(line));
    }
    std::vector<std::string> got;
    for (const Seen &s : entries()) got.push_back(s.kind + " " + s.text);
    EXPECT_EQ(got, (std::vector<std::string>{"read /sys/class/display/hdmi0/connect 0%0A",
                                             "read /sys/class/display/hdmi0/connect 1%0A"}));
}

}  // namespace
