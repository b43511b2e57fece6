// Feeds arbitrary chosen modes and `modes` lists to the mode pick: the first
// line of the input is the chosen mode (cut to what a node holds), each
// further line one line of the list as the daemon reads it. Whatever the
// text, the pick is a line of the list that a mode text can hold, found by
// the rule it names, and nothing only when the list has no such line.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/ModePick.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

bool writable(const std::string &line) {
    return !line.empty() && line.size() < static_cast<size_t>(kModeMax);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The daemon's texts end at their first NUL, as read through C strings.
    const std::string input(reinterpret_cast<const char *>(data),
                            strnlen(reinterpret_cast<const char *>(data), size));
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= input.size()) {
        const size_t end = std::min(input.find('\n', start), input.size());
        lines.push_back(input.substr(start, std::min<size_t>(end - start, 255)));
        start = end + 1;
    }
    std::string chosen = lines.front().substr(0, kModeMax - 1);
    lines.erase(lines.begin());

    char mode[kModeMax];
    const ModePick::Rule rule = ModePick::pick(chosen.c_str(), lines, mode);
    check(memchr(mode, '\0', sizeof(mode)) != nullptr);
    const std::string picked = mode;

    const std::string *firstWritable = nullptr;
    bool chosenListed = false;
    for (const std::string &l : lines) {
        if (!writable(l)) continue;
        if (firstWritable == nullptr) firstWritable = &l;
        if (l == chosen) chosenListed = true;
    }
    if (firstWritable == nullptr) {
        check(rule == ModePick::kNothing && picked.empty());
        return 0;
    }
    check(rule != ModePick::kNothing);
    bool inList = false;
    for (const std::string &l : lines) inList = inList || (writable(l) && l == picked);
    check(inList);
    check((rule == ModePick::kChosen) == chosenListed);
    if (rule == ModePick::kChosen) {
        check(picked == chosen);
        return 0;
    }

    // What each rule could have found: the pick is by the first that finds a line.
    const ModePick::Mode c = ModePick::parse(chosen.c_str());
    bool same = false, below = false, above = false;
    for (const std::string &l : lines) {
        if (!writable(l) || !c.ok) continue;
        const ModePick::Mode m = ModePick::parse(l.c_str());
        if (!m.ok) continue;
        same = same || (m.width == c.width && m.height == c.height && m.scan == c.scan);
        if (m.scan != 'p') continue;
        below = below || m.area() <= c.area();
        above = above || m.area() > c.area();
    }
    const ModePick::Mode p = ModePick::parse(mode);
    switch (rule) {
        case ModePick::kSameSize:
            check(same && p.ok && p.width == c.width && p.height == c.height && p.scan == c.scan);
            break;
        case ModePick::kLargestBelow:
            check(!same && below && p.ok && p.scan == 'p' && p.area() <= c.area());
            break;
        case ModePick::kSmallestAbove:
            check(!same && !below && above && p.ok && p.scan == 'p' && p.area() > c.area());
            break;
        case ModePick::kFirstLine:
            check(!same && !below && !above && picked == *firstWritable);
            break;
        default:
            check(false);
    }
    return 0;
}
