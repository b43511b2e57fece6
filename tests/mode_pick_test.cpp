// The pick of the mode to write when an interface's `modes` list lacks the
// chosen one: each rule, its ties, lines of other forms, lists with nothing
// that can be written.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/ModePick.h"

namespace {

using Strings = std::vector<std::string>;

// One row of a rule table. The rule is checked beside the text because different rules can arrive
// at the same mode, and a right text reached by the wrong rule must still fail.
struct Case {
    const char *label;
    const char *chosen;
    Strings list;
    ModePick::Rule rule;
    const char *want;
};

// Runs each row through both ways of picking: the static call on the whole list, and an object
// that is offered the lines one at a time and asked for its result at the end. Both must name the
// same rule and text. The checks are EXPECTs, so one failing row doesn't hide the rows after it;
// the trace label tells which row failed.
void runCases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        char mode[kModeMax];
        // Filled without a terminating zero, so the comparison below holds only if pick writes a
        // terminated text itself. This matters most for kNothing, where it must store an empty
        // string and not leave the buffer as it was.
        memset(mode, 'x', sizeof(mode));
        EXPECT_EQ(ModePick::pick(c.chosen, c.list, mode), c.rule);
        EXPECT_STREQ(mode, c.want);
        // Fed line by line, as the daemon reads the attribute, the pick is the same.
        ModePick streamed(c.chosen);
        // Lines go in list order, and the object can't know what follows, so a tie has to come out
        // the same whichever of the two modes is offered first.
        for (const std::string &line : c.list) streamed.offer(line.c_str());
        char again[kModeMax];
        EXPECT_EQ(streamed.result(again), c.rule);
        EXPECT_STREQ(again, c.want);
    }
}

// The chosen text is matched as it stands, before its form matters: "auto" has no size or rate and
// still wins when listed. Its position in the list makes no difference.
TEST(ModePickTest, ChosenModeWinsWhenListed) {
    runCases({
        {"listed among modes of the same size",
         "1920x1080p-60",
         {"1920x1080p-50", "1920x1080p-60", "1920x1080p-24"},
         ModePick::kChosen,
         "1920x1080p-60"},
        {"listed last, after a first line rule 4 would take",
         "720x576i-50",
         {"1280x720p-60", "720x480i-60", "720x576i-50"},
         ModePick::kChosen,
         "720x576i-50"},
        {"a chosen text of another form is still written when listed",
         "auto",
         {"1280x720p-60", "auto"},
         ModePick::kChosen,
         "auto"},
    });
}

// Distance is the absolute difference of the rates. For 60, the listed 24, 50 and 30 are 36, 10
// and 30 away, so 50 wins. For 40, both 30 and 50 are 10 away and the higher is taken in either
// order.
TEST(ModePickTest, RuleOneSameSizeAndScanAtTheNearestRate) {
    runCases({
        {"nearest rate, not the first listed",
         "1920x1080p-60",
         {"1280x720p-60", "1920x1080p-24", "1920x1080p-50", "1920x1080p-30"},
         ModePick::kSameSize,
         "1920x1080p-50"},
        {"equally near: the higher rate, listed first",
         "1920x1080p-40",
         {"1920x1080p-50", "1920x1080p-30"},
         ModePick::kSameSize,
         "1920x1080p-50"},
        {"equally near: the higher rate, listed last",
         "1920x1080p-40",
         {"1920x1080p-30", "1920x1080p-50"},
         ModePick::kSameSize,
         "1920x1080p-50"},
        {"the scan must match: interlaced chosen, interlaced written",
         "1920x1080i-60",
         {"1920x1080p-60", "1920x1080i-50"},
         ModePick::kSameSize,
         "1920x1080i-50"},
        {"the scan must match: progressive chosen skips the interlaced one",
         "1920x1080p-50",
         {"1920x1080i-50", "1920x1080p-60"},
         ModePick::kSameSize,
         "1920x1080p-60"},
        {"width and height both: 1920x1200 is not 1920x1080",
         "1920x1080p-60",
         {"1920x1200p-60", "1280x720p-60"},
         ModePick::kLargestBelow,
         "1280x720p-60"},
    });
}

// Reached when no line has the chosen size and scan. Size is width times height: 1280x1024 is
// 1,310,720, so 1440x900 (1,296,000) fits although it is wider, while 1680x1050 (1,764,000) does
// not. An equal product counts as not above. Size is settled before rate, which is why
// 1920x1080p-24 beats 1280x720p-60 for a chosen 1920x1080i-60.
TEST(ModePickTest, RuleTwoLargestProgressiveNotAboveTheChosenOne) {
    runCases({
        {"4K chosen on a 1080p set",
         "3840x2160p-60",
         {"1280x720p-60", "1920x1080p-24", "1920x1080p-60", "1920x1080i-60", "720x576p-50"},
         ModePick::kLargestBelow,
         "1920x1080p-60"},
        {"interlaced modes take no part: a larger one is passed over",
         "3840x2160p-60",
         {"1920x1080i-60", "1280x720p-50"},
         ModePick::kLargestBelow,
         "1280x720p-50"},
        {"nearest rate within the largest size",
         "3840x2160p-50",
         {"1920x1080p-60", "1920x1080p-50", "1280x720p-50"},
         ModePick::kLargestBelow,
         "1920x1080p-50"},
        {"equally near rates within the largest size: the higher",
         "2560x1440p-40",
         {"1920x1080p-30", "1920x1080p-50", "1280x720p-40"},
         ModePick::kLargestBelow,
         "1920x1080p-50"},
        {"the product counts, not the width",
         "1280x1024p-60",
         {"1280x720p-60", "1440x900p-60", "1680x1050p-60"},
         ModePick::kLargestBelow,
         "1440x900p-60"},
        {"interlaced chosen: the progressive mode of its size is not above it",
         "1920x1080i-60",
         {"1920x1080p-24", "1280x720p-60", "3840x2160p-30"},
         ModePick::kLargestBelow,
         "1920x1080p-24"},
    });
}

// Applies only when no progressive mode is as small as the chosen one or smaller. The smallest
// size wins first, then the nearest rate: for 55, both 50 and 60 are 5 away, so 60 is written.
TEST(ModePickTest, RuleThreeSmallestProgressiveAboveTheChosenOne) {
    runCases({
        {"SD chosen on a set without SD",
         "720x480p-60",
         {"1920x1080p-60", "1280x720p-50", "1280x720p-60", "1920x1080i-60"},
         ModePick::kSmallestAbove,
         "1280x720p-60"},
        {"same size interlaced is no match for progressive",
         "720x576p-50",
         {"720x576i-50", "1920x1080p-50", "1280x720p-50"},
         ModePick::kSmallestAbove,
         "1280x720p-50"},
        {"interlaced SD chosen, HD only",
         "720x576i-50",
         {"1920x1080p-50", "1280x720p-60", "1280x720p-50"},
         ModePick::kSmallestAbove,
         "1280x720p-50"},
        {"equally near rates: the higher",
         "640x480p-55",
         {"1280x720p-50", "1280x720p-60"},
         ModePick::kSmallestAbove,
         "1280x720p-60"},
    });
}

// The last resort copies the first non-empty line unchanged, even a trailing space. A chosen text
// that doesn't parse gives no size to compare, so well-formed lines in the list can't bring in
// rules 1 to 3.
TEST(ModePickTest, RuleFourFirstLineAndLinesOfOtherForms) {
    runCases({
        {"only interlaced modes of other sizes",
         "1280x720p-60",
         {"1920x1080i-50", "1920x1080i-60"},
         ModePick::kFirstLine,
         "1920x1080i-50"},
        {"lines of other forms take part only in rule 4",
         "1920x1080p-60",
         {"1920x1080p-60 ", "1920x1080P-60", "1920x1080p60", "1920x1080p-60Hz", "x1080p-60",
          "1920x1080p-", "0x0p-60", "1920000x1080p-60", "1280x720p-50"},
         ModePick::kLargestBelow,
         "1280x720p-50"},
        {"nothing of the form at all: the first line as it is",
         "1920x1080p-60",
         {"1920x1080p-60 ", "1920x1080p60"},
         ModePick::kFirstLine,
         "1920x1080p-60 "},
        {"a chosen text of another form: the first line",
         "auto",
         {"1280x720p-60", "1920x1080p-60"},
         ModePick::kFirstLine,
         "1280x720p-60"},
        {"no chosen mode at all: the first line",
         "",
         {"720x576i-50", "720x480i-60"},
         ModePick::kFirstLine,
         "720x576i-50"},
        {"an empty line is no first line",
         "1920x1080p-60",
         {"", "1920x1080i-60"},
         ModePick::kFirstLine,
         "1920x1080i-60"},
    });
}

TEST(ModePickTest, NothingToWrite) {
    // kModeMax characters leave no room for the terminating zero in a buffer of kModeMax, so even
    // rule 4 has to pass this line over.
    const std::string tooLong(kModeMax, '1');
    runCases({
        {"empty list", "1920x1080p-60", {}, ModePick::kNothing, ""},
        {"only empty lines", "1920x1080p-60", {"", ""}, ModePick::kNothing, ""},
        // A line a mode text cannot hold could never be written.
        {"only a line too long to be a mode", "1920x1080p-60", {tooLong}, ModePick::kNothing, ""},
        {"empty chosen on an empty list", "", {}, ModePick::kNothing, ""},
    });
    char mode[kModeMax];
    // A null chosen mode is accepted and acts like an empty one: the first line is taken.
    EXPECT_EQ(ModePick::pick(nullptr, {"1280x720p-60"}, mode), ModePick::kFirstLine);
    EXPECT_STREQ(mode, "1280x720p-60");
}

// The whole text must match, so a trailing newline, a fraction, a sign or a zero size refuses it.
// Five-digit sizes and a four-digit rate are still accepted; a five-digit rate is not.
TEST(ModePickTest, ParseTakesOnlyWidthHeightScanRate) {
    const struct {
        const char *text;
        bool ok;
        // The largest accepted size, 99999x99999, has a product of 9,999,800,001, more than 32
        // bits can hold.
        long long width, height;
        char scan;
        long long rate;
    } cases[] = {
        {"1920x1080p-60", true, 1920, 1080, 'p', 60},
        {"720x576i-50", true, 720, 576, 'i', 50},
        {"3840x2160p-120", true, 3840, 2160, 'p', 120},
        {"1920x1080p-60\n", false, 0, 0, 0, 0},
        {"1920x1080p-59.94", false, 0, 0, 0, 0},
        {"-1920x1080p-60", false, 0, 0, 0, 0},
        {"1920x1080p--60", false, 0, 0, 0, 0},
        {"1920x0p-60", false, 0, 0, 0, 0},
        {"99999x99999p-9999", true, 99999, 99999, 'p', 9999},
        {"1920x1080p-99999", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const ModePick::Mode m = ModePick::parse(c.text);
        EXPECT_EQ(m.ok, c.ok);
        // For a refused text only ok is checked; the zeros in those rows are fillers, not expected
        // values.
        if (!c.ok) continue;
        EXPECT_EQ(m.width, c.width);
        EXPECT_EQ(m.height, c.height);
        EXPECT_EQ(m.scan, c.scan);
        EXPECT_EQ(m.rate, c.rate);
    }
}

}  // namespace
