// The daemon's reading rules, each written once: the strict decimal reader,
// the C way's "%d" conversion and the first line of a file.

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/DecimalText.h"
#include "base/FileSystem.h"
#include "base/FirstLine.h"
#include "base/TextUtil.h"
#include "io/AttrFile.h"
#include "sim/MemoryTree.h"
#include "support/TestEnv.h"

namespace {

// The text must be digits from end to end: no sign, space or line ending. Leading zeros do not
// count towards the size, and max itself is still allowed, so with max 600 the text "600" gives a
// value and "601" is kTooLarge.
TEST(ReadingRulesTest, StrictDecimal) {
    // The largest unsigned long long, 18446744073709551615. With it as max, one more no longer
    // fits the type, so the reader must notice the overflow before its arithmetic wraps round to
    // 0.
    const unsigned long long kAll = ~0ULL;
    struct Case {
        const char *text;
        unsigned long long max;
        DecimalText::Strict result;
        unsigned long long value;
    } cases[] = {
        {nullptr, 600, DecimalText::kNotDecimal, 0},
        {"", 600, DecimalText::kNotDecimal, 0},
        {"0", 600, DecimalText::kValue, 0},
        {"42", 600, DecimalText::kValue, 42},
        {"0000000000000000000000007", 600, DecimalText::kValue, 7},
        {"600", 600, DecimalText::kValue, 600},
        {"601", 600, DecimalText::kTooLarge, 0},
        {"99999999999999999999999999", 600, DecimalText::kTooLarge, 0},
        // A wrong character after the value passed max still makes no number.
        {"9999999999999999999999999x", 600, DecimalText::kNotDecimal, 0},
        {"+1", 600, DecimalText::kNotDecimal, 0},
        {"-1", 600, DecimalText::kNotDecimal, 0},
        {" 1", 600, DecimalText::kNotDecimal, 0},
        {"1 ", 600, DecimalText::kNotDecimal, 0},
        {"12a", 600, DecimalText::kNotDecimal, 0},
        {"1\n", 600, DecimalText::kNotDecimal, 0},
        {"1\r\n", 600, DecimalText::kNotDecimal, 0},
        {"2147483647", INT_MAX, DecimalText::kValue, 2147483647ULL},
        {"2147483648", INT_MAX, DecimalText::kTooLarge, 0},
        {"18446744073709551615", kAll, DecimalText::kValue, kAll},
        {"18446744073709551616", kAll, DecimalText::kTooLarge, 0},
        {"5", 4, DecimalText::kTooLarge, 0},
        {"0", 0, DecimalText::kValue, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        // A start value no case produces: it must still be there after kNotDecimal and kTooLarge,
        // which shows that the result is written only on success.
        unsigned long long value = 12345;
        EXPECT_EQ(DecimalText::strict(c.text, c.max, &value), c.result);
        EXPECT_EQ(value, c.result == DecimalText::kValue ? c.value : 12345u);
    }
}

// Leading white space is skipped, then one sign may follow, but a digit must come right after it,
// so "+ 1" does not match. Numbers out of range are clamped, not refused: "2147483648" gives
// INT_MAX. All the digits are still consumed, which is why the very long negative case stops at
// "y".
TEST(ReadingRulesTest, ScannedIntTheCWay) {
    struct Case {
        const char *text;
        bool matched;
        int value;
        const char *rest;  // where the reader stopped
    } cases[] = {
        {"12", true, 12, ""},
        {"  -7x", true, -7, "x"},
        {"+3,4", true, 3, ",4"},
        {"\n\t5", true, 5, ""},
        {"12\r\n", true, 12, "\r\n"},
        {"007", true, 7, ""},
        {"2147483647", true, INT_MAX, ""},
        {"2147483648", true, INT_MAX, ""},
        {"99999999999999999999999", true, INT_MAX, ""},
        {"-2147483648", true, INT_MIN, ""},
        {"-2147483649", true, INT_MIN, ""},
        {"-99999999999999999999999y", true, INT_MIN, "y"},
        {"", false, 0, nullptr},
        {"x1", false, 0, nullptr},
        {"-", false, 0, nullptr},
        {"+ 1", false, 0, nullptr},
        {" ", false, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The scan moves this copy, so c.text still marks the start; without a match the pointer
        // must not have moved, not even past skipped white space.
        const char *p = c.text;
        int value = 99;
        EXPECT_EQ(DecimalText::scanInt(&p, &value), c.matched);
        if (c.matched) {
            EXPECT_EQ(value, c.value);
            EXPECT_STREQ(p, c.rest);
        } else {
            EXPECT_EQ(value, 99);
            EXPECT_EQ(p, c.text);
        }
        // atoi's form agrees, 0 where nothing matched.
        EXPECT_EQ(TextUtil::leadingInt(c.text), c.matched ? c.value : 0);
    }
}

// The line rule on bytes that come in pieces.
TEST(ReadingRulesTest, FirstLineOfPieces) {
    // size counts the terminating NUL, so 8 leaves room for 7 characters. The newline is kept as
    // part of the line, and ended is true once a newline was stored or the room is used up.
    struct Case {
        std::vector<std::string> pieces;
        size_t size;
        const char *line;
        bool ended;
        size_t lastTaken;  // of the last piece offered
    } cases[] = {
        {{}, 8, "", false, 0},
        {{""}, 8, "", false, 0},
        {{"abc"}, 8, "abc", false, 3},
        {{"abc\n"}, 8, "abc\n", true, 4},
        {{"abc\ndef"}, 8, "abc\n", true, 4},
        {{"\n"}, 8, "\n", true, 1},
        {{"ab\r\n"}, 8, "ab\r\n", true, 4},       // a carriage return is a character like any
        {{"abcdefghij"}, 8, "abcdefg", true, 7},  // cut at size-1
        {{"abcdefg\n"}, 8, "abcdefg", true, 7},   // the newline past the limit stays unread
        {{"abcdef\n"}, 8, "abcdef\n", true, 7},
        {{"ab", "c\nd"}, 8, "abc\n", true, 2},
        {{"ab", "", "cd"}, 8, "abcd", false, 2},
        {{"abc"}, 1, "", true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.line) + " size " + std::to_string(c.size));
        char out[16];
        memset(out, 'z', sizeof(out));
        // The buffer must be a terminated empty string from here on, since the case without pieces
        // never calls take. With size 1 there is room for the NUL alone, so the line has already
        // ended and nothing is offered.
        FirstLine line(out, c.size);
        size_t taken = 0;
        // For "ab" then "c\nd", the first call takes 2 bytes and the second takes "c\n", again 2,
        // leaving the "d" to the caller. Pieces after the end are not offered, so taken keeps the
        // last call's count.
        for (const std::string &piece : c.pieces)
            if (!line.ended()) taken = line.take(piece.data(), piece.size());
        EXPECT_STREQ(out, c.line);
        EXPECT_EQ(line.length(), strlen(c.line));
        EXPECT_EQ(line.ended(), c.ended);
        EXPECT_EQ(taken, c.lastTaken);
    }
}

// The daemon's one reader of a file's first line, and its two forms.
TEST(ReadingRulesTest, FirstLineOfAFile) {
    TempDir dir;
    ScopedEnv root("LUMENARD_ROOT", dir.path().c_str());
    MemoryTree tree;
    // From here on file access through FileSystem goes to the tree in memory, which must outlive
    // its use as backend.
    FileSystem::setBackend(&tree);
    struct Case {
        const char *content;  // nullptr: no such file
        size_t size;
        long length;
        const char *line;
    } cases[] = {
        {nullptr, 8, -1, ""},
        {"", 8, 0, ""},
        {"\n", 8, 1, "\n"},
        {"60", 8, 2, "60"},
        {"60\nrest\n", 8, 3, "60\n"},
        {"1\r\n", 8, 3, "1\r\n"},
        {"1920x1080p-60\n", 8, 7, "1920x10"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content != nullptr ? c.content : "(none)");
        tree.clear();
        // The reader is given "/sys/a/attr", and LUMENARD_ROOT puts that path under dir, so the
        // content has to be stored there.
        if (c.content != nullptr) tree.put(dir / "sys/a/attr", c.content);
        char buf[16];
        memset(buf, 'z', sizeof(buf));
        int err = 0;
        // The length tells a missing file (-1, with the reason in err) from an empty one (0, with
        // err left at 0).
        EXPECT_EQ(AttrFile::firstLine("/sys/a/attr", buf, c.size, &err), c.length);
        EXPECT_STREQ(buf, c.line);
        EXPECT_EQ(err, c.content == nullptr ? ENOENT : 0);
        // readFirstLine: false for a missing or empty file.
        errno = 0;
        // A file holding just "\n" has a line of length 1 and so counts as read. This form has no
        // error argument, so the reason for a missing file arrives in errno.
        EXPECT_EQ(AttrFile::readFirstLine("/sys/a/attr", buf, c.size), c.length > 0);
        if (c.content == nullptr) {
            EXPECT_EQ(errno, ENOENT);
        }
    }
    // Must come before tree goes out of scope, or the backend pointer would dangle. The checks
    // above are EXPECTs, which do not return early, so a failed one still gets here.
    FileSystem::setBackend(nullptr);
}

}  // namespace
