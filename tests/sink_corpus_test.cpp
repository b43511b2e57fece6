// Real sinks (tests/data/sinks): every sink of the corpus plugged in after a
// table of chosen modes. After each plug the HDMI `mode` attribute holds a
// mode of that sink's list, the one the rules give; a dozen pairs are
// checked by hand in a table of their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "display/DisplayManager.h"
#include "support/DisplayFixture.h"

namespace {

using Strings = std::vector<std::string>;

const std::string kCorpus = std::string(LUMENARD_SOURCE_DIR) + "/tests/data/sinks";

const Strings kChosen = {"3840x2160p-60", "3840x2160p-30", "1920x1080p-60", "1920x1080p-50",
                         "1920x1080i-60", "1920x1080i-50", "1280x720p-60",  "1280x720p-50",
                         "720x576p-50",   "720x480p-60",   "720x576i-50",   "720x480i-60"};

struct Sink {
    std::string name;
    Strings modes;
};

// Directory order is unspecified, so the sinks are sorted by name to keep runs and their output
// repeatable. A file that cannot be read fails the test but does not end the loop.
std::vector<Sink> corpus() {
    std::vector<Sink> sinks;
    for (const auto &e : std::filesystem::directory_iterator(kCorpus)) {
        if (e.path().extension() != ".modes") continue;
        EmulatedDevice::Sink s;
        std::string err;
        EXPECT_TRUE(EmulatedDevice::readSink(e.path().string(), &s, &err)) << err;
        sinks.push_back({e.path().stem().string(), s.modes});
    }
    std::sort(sinks.begin(), sinks.end(),
              [](const Sink &a, const Sink &b) { return a.name < b.name; });
    return sinks;
}

// The rules stated over a whole list, sorted as they read: the expected pick
// and its rule (0: the chosen mode is listed). Written apart from the daemon's.
std::pair<std::string, int> expectedPick(const std::string &chosen, const Strings &list) {
    if (std::find(list.begin(), list.end(), chosen) != list.end()) return {chosen, 0};
    static const std::regex form("([0-9]+)x([0-9]+)([pi])-([0-9]+)");
    struct M {
        // Signed, because the sort keys below negate rates and areas to put the larger one first.
        long long w, h, rate;
        char scan;
        size_t index;
    };
    // Text of another form is refused and takes no part in rules 1 to 3, but it can still be
    // picked by an exact match or as the first entry.
    auto parse = [](const std::string &t, M *m) {
        std::smatch g;
        if (!std::regex_match(t, g, form)) return false;
        *m = {std::stoll(g[1]), std::stoll(g[2]), std::stoll(g[4]), g[3].str()[0], 0};
        return true;
    };
    M c{};
    if (parse(chosen, &c)) {
        std::vector<M> same, below, above;
        for (size_t i = 0; i < list.size(); ++i) {
            M m{};
            if (!parse(list[i], &m)) continue;
            m.index = i;
            // No else here: a progressive mode of the same size goes into below as well. That does
            // not alter the pick, because same is looked at first.
            if (m.w == c.w && m.h == c.h && m.scan == c.scan) same.push_back(m);
            // Interlaced modes count for rule 1 only.
            if (m.scan != 'p') continue;
            (m.w * m.h <= c.w * c.h ? below : above).push_back(m);
        }
        // Nearest rate first, then the higher of two equally near ones, then the earlier list
        // entry. For a chosen 50, both 40 and 60 are 10 away, and -60 sorts before -40, so 60 is
        // taken.
        auto rateKey = [&](const M &m) {
            return std::make_tuple(std::llabs(m.rate - c.rate), -m.rate, m.index);
        };
        auto bySame = [&](const M &a, const M &b) { return rateKey(a) < rateKey(b); };
        // The area decides before the rate. For 720x576 (414720), 720x480 (345600) comes before
        // 640x480 (307200) whatever their rates, and 800x600 (480000) is not in this group at all.
        auto byBelow = [&](const M &a, const M &b) {
            return std::tuple_cat(std::make_tuple(-a.w * a.h), rateKey(a)) <
                   std::tuple_cat(std::make_tuple(-b.w * b.h), rateKey(b));
        };
        auto byAbove = [&](const M &a, const M &b) {
            return std::tuple_cat(std::make_tuple(a.w * a.h), rateKey(a)) <
                   std::tuple_cat(std::make_tuple(b.w * b.h), rateKey(b));
        };
        std::sort(same.begin(), same.end(), bySame);
        std::sort(below.begin(), below.end(), byBelow);
        std::sort(above.begin(), above.end(), byAbove);
        if (!same.empty()) return {list[same[0].index], 1};
        if (!below.empty()) return {list[below[0].index], 2};
        if (!above.empty()) return {list[above[0].index], 3};
    }
    if (!list.empty()) return {list[0], 4};
    return {"", -1};
}

// The set-top box with its HDMI interface's chosen mode taken from the driver
// at start-up, TV on; the hot-plug pauses are skipped.
struct Box {
    // The interfaces have to exist before the DisplayManager is made, since it takes the chosen
    // mode from hdmi0's current one at start-up.
    explicit Box(const std::string &chosen) {
        fx.add(makeIface("hdmi0", "HDMI", 0, 0, 0, chosen, {chosen}));
        fx.add(makeIface("tv0", "TV", 0, 1, 1, "720x576i-50", {"720x576i-50", "720x480i-60"}));
        fx.addBase();
        dm = std::make_unique<DisplayManager>();
        dm->setSleep([](unsigned) {});
    }
    // Plugs the sink in, then out again (TV comes back); the mode written on the plug.
    std::string plug(const Sink &sink) {
        // The mode list goes in before connect and before the enable call, so that the manager
        // picks from this sink's list and not from the one before it. The result is read before
        // the unplug, which leaves the box ready for the next sink.
        fx.setAttr("hdmi0", "modes", EmulatedDevice::modesText(sink.modes));
        fx.setAttr("hdmi0", "connect", "1\n");
        dm->setHDMIEnable(0);
        std::string mode = fx.attr("hdmi0", "mode");
        if (!mode.empty() && mode.back() == '\n') mode.pop_back();
        fx.setAttr("hdmi0", "connect", "0\n");
        dm->setHDMIDisable(0);
        return mode;
    }
    DisplayFixture fx;
    // Declared after fx, so the manager is destroyed while the fixture it works on still exists.
    std::unique_ptr<DisplayManager> dm;
};

TEST(SinkCorpusTest, EveryPlugWritesAModeOfTheSinksListByTheRules) {
    const std::vector<Sink> sinks = corpus();
    ASSERT_FALSE(sinks.empty()) << kCorpus;
    // Rule hits per chosen mode, printed for the record.
    std::map<std::string, std::array<int, 5>> hits;
    size_t pairs = 0, listed = 0;
    for (const std::string &chosen : kChosen) {
        SCOPED_TRACE(chosen);
        // One box takes the whole corpus in turn, so a plug that replaced the remembered choice
        // with its substitute would spoil the picks that follow.
        Box box(chosen);
        hits[chosen] = {};
        for (const Sink &sink : sinks) {
            SCOPED_TRACE(sink.name);
            // An empty list would leave nothing to pick; stopping here also keeps the rule at 0 or
            // above.
            ASSERT_FALSE(sink.modes.empty());
            const std::string written = box.plug(sink);
            ++pairs;
            const bool inList =
                std::find(sink.modes.begin(), sink.modes.end(), written) != sink.modes.end();
            EXPECT_TRUE(inList) << written;
            if (inList) ++listed;
            const auto [want, rule] = expectedPick(chosen, sink.modes);
            EXPECT_EQ(written, want) << "rule " << rule;
            if (rule >= 0) ++hits[chosen][static_cast<size_t>(rule)];
            // The choice outlives every sink that lacks it.
            EXPECT_STREQ(findNode(*box.dm, "hdmi0")->chosen, chosen.c_str());
        }
    }
    EXPECT_EQ(listed, pairs);
    printf("%zu sinks, %zu pairs, %zu written modes in the sink's list\n", sinks.size(), pairs,
           listed);
    printf("%-14s %7s %6s %6s %6s %6s\n", "chosen", "listed", "rule1", "rule2", "rule3", "rule4");
    for (const std::string &chosen : kChosen) {
        // Index 0 counts the sinks that list the chosen mode, 1 to 4 the rules.
        const auto &h = hits[chosen];
        printf("%-14s %7d %6d %6d %6d %6d\n", chosen.c_str(), h[0], h[1], h[2], h[3], h[4]);
    }
}

// Pairs worked out by hand from the sinks' lists.
TEST(SinkCorpusTest, HandCheckedPairs) {
    // The expected modes are written out and not taken from expectedPick, so an error shared by
    // that function and the daemon would still show here. The why text appears only in the trace
    // of a failure.
    const struct {
        const char *sink, *chosen, *want;
        const char *why;
    } cases[] = {
        {"sam-0180-88f5eacfa72b", "3840x2160p-60", "1280x720p-60",
         "rule 2: an HD-ready set, 720p its largest progressive size, 60 listed"},
        {"sam-0180-88f5eacfa72b", "1920x1080p-50", "1280x720p-50",
         "rule 2: 1080 only interlaced, 720p at the chosen rate"},
        {"sam-0180-88f5eacfa72b", "720x576i-50", "720x576p-50",
         "rule 2: no 576i, the progressive mode of its size is not above it"},
        {"jvc-215b-3832750490f6", "1920x1080i-50", "1920x1080i-60",
         "rule 1: 1080i listed at 60 only"},
        {"jvc-215b-3832750490f6", "720x576i-50", "720x480p-60",
         "rule 2: a 60 Hz set, 480p the largest progressive mode not above 576"},
        {"gsm-0001-922c2382f158", "3840x2160p-30", "1920x1080p-30",
         "rule 2: 1080p at 60, 50, 30 and 24; 30 the nearest"},
        {"don-000d-1817eaa63027", "1920x1080p-50", "1920x1080p-60",
         "rule 1: a receiver without 50 Hz, 60 nearer than 30 or 24"},
        {"don-000d-1817eaa63027", "720x576p-50", "720x480p-60",
         "rule 2: 720x480 above 640x480 and 720x400; 800x600 is above 576p"},
        {"onk-0e51-6f3f17be940e", "1920x1080p-50", "1920x1080p-60",
         "rule 1: 60 nearer than 24 and 120"},
        {"onk-0e51-6f3f17be940e", "3840x2160p-60", "3840x2160p-60",
         "listed, though the receiver prefers 3840x2160p-30"},
        {"mei-a023-853bd58e6c9c", "1280x720p-50", "720x480p-60",
         "rule 2: no 720p and 1080 only interlaced: down to 480p"},
        {"tsb-0104-61f186fb65b5", "1920x1080p-50", "1280x720p-50", "rule 2: 1080 only interlaced"},
        {"gru-4448-1ed84aae09a8", "3840x2160p-60", "1920x1080p-60",
         "rule 2: 1920x1080 is larger than 1600x1200 and the preferred 1360x768"},
        {"pio-00a0-54802609a19e", "1920x1080p-60", "1920x1080p-24",
         "rule 1: its only 1080p is at 24, same size and scan before a smaller size at 60"},
        {"viz-2200-492addefcf6f", "1920x1080p-60", "1280x720p-60",
         "rule 2: 1080 only interlaced; 720p at 60 and 50"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.sink) + " " + c.chosen + ": " + c.why);
        EmulatedDevice::Sink s;
        std::string err;
        ASSERT_TRUE(EmulatedDevice::readSink(kCorpus + "/" + c.sink + ".modes", &s, &err)) << err;
        // A new box for each pair, because the chosen mode is fixed when the box is made.
        Box box(c.chosen);
        EXPECT_EQ(box.plug({c.sink, s.modes}), c.want);
    }
}

}  // namespace
