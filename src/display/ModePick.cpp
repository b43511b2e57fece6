/*
 * Chooses a mode line in a single pass, without storing the list. The constructor parses the
 * chosen mode, offer compares each line with it and updates the best candidate of every rule at
 * once, and result reads the candidates in order of preference. All lines must be offered before
 * result is asked, since a later line can still be the chosen mode itself.
 */
#include "display/ModePick.h"

#include <cstring>

#include "base/TextUtil.h"

namespace {

// Parses digits at *p (at most maxDigits of them) into out and moves *p past
// them; false when there are none or too many.
bool number(const char **p, int maxDigits, long long *out) {
    long long v = 0;
    int digits = 0;
    while (**p >= '0' && **p <= '9') {
        if (++digits > maxDigits) return false;
        v = v * 10 + (**p - '0');
        ++*p;
    }
    if (digits == 0) return false;
    *out = v;
    return true;
}

// A width or height takes at most 5 digits and a rate 4: their products stay
// far within range, and no display mode comes near either bound.
constexpr int kSizeDigits = 5;
constexpr int kRateDigits = 4;

long long distance(long long a, long long b) {
    return a > b ? a - b : b - a;
}

}  // namespace

ModePick::Mode ModePick::parse(const char *text) {
    Mode m;
    if (text == nullptr) return m;
    const char *p = text;
    // Each check returns at the first mismatch, so p is not read again once it has stepped past
    // the terminating null. "1920x1080p-60" gives 1920, 1080, 'p' and 60; "1080p" stops at the
    // missing 'x'. Fields parsed before a failure stay set, so ok must be tested before using
    // them.
    if (!number(&p, kSizeDigits, &m.width) || *p++ != 'x') return m;
    if (!number(&p, kSizeDigits, &m.height)) return m;
    if (*p != 'p' && *p != 'i') return m;
    m.scan = *p++;
    if (*p++ != '-') return m;
    if (!number(&p, kRateDigits, &m.rate) || *p != '\0') return m;
    m.ok = m.width > 0 && m.height > 0;
    return m;
}

ModePick::ModePick(const char *chosen) {
    TextUtil::copy(mChosenText, sizeof(mChosenText), chosen != nullptr ? chosen : "");
    mChosen = parse(mChosenText);
}

// With 55 chosen, 50 and 60 are both 5 away and 60 wins. An equal rate is not better, which keeps
// the earlier line.
bool ModePick::rateBetter(long long a, long long b) const {
    const long long da = distance(a, mChosen.rate);
    const long long db = distance(b, mChosen.rate);
    return da < db || (da == db && a > b);
}

void ModePick::keep(Best *best, const Mode &mode, const char *text) {
    best->found = true;
    best->mode = mode;
    TextUtil::copy(best->text, sizeof(best->text), text);
}

void ModePick::offer(const char *line) {
    if (line == nullptr) return;
    const size_t len = strlen(line);
    if (len == 0 || len >= static_cast<size_t>(kModeMax)) return;
    // Compared as text, so a chosen mode that does not parse can still be found in the list.
    if (mChosenText[0] != '\0' && strcmp(line, mChosenText) == 0) mChosenListed = true;
    // Done before parsing, because the last resort accepts a line of any form; its Mode is left
    // empty as only the text is used.
    if (!mFirst.found) keep(&mFirst, Mode{}, line);
    const Mode m = parse(line);
    if (!m.ok || !mChosen.ok) return;

    if (m.width == mChosen.width && m.height == mChosen.height && m.scan == mChosen.scan &&
        (!mSameSize.found || rateBetter(m.rate, mSameSize.mode.rate)))
        keep(&mSameSize, m, line);
    if (m.scan != 'p') return;
    const long long area = m.area();
    // An equal area counts as below, so a chosen 1920x1080i-60 can fall back to 1920x1080p-60.
    if (area <= mChosen.area()) {
        const long long bestArea = mBelow.mode.area();
        if (!mBelow.found || area > bestArea ||
            (area == bestArea && rateBetter(m.rate, mBelow.mode.rate)))
            keep(&mBelow, m, line);
    } else {
        const long long bestArea = mAbove.mode.area();
        if (!mAbove.found || area < bestArea ||
            (area == bestArea && rateBetter(m.rate, mAbove.mode.rate)))
            keep(&mAbove, m, line);
    }
}

ModePick::Rule ModePick::result(char *mode) const {
    struct Step {
        Rule rule;
        const Best *best;
    };
    if (mChosenListed) {
        TextUtil::copy(mode, kModeMax, mChosenText);
        return kChosen;
    }
    // The order of this table is the order of preference. For 1920x1080p-60 and a list of
    // 720x480p-60, 1280x720p-60 and 3840x2160p-30, no line has the same size, so 1280x720p-60 is
    // taken as the largest below.
    const Step steps[] = {{kSameSize, &mSameSize},
                          {kLargestBelow, &mBelow},
                          {kSmallestAbove, &mAbove},
                          {kFirstLine, &mFirst}};
    for (const Step &s : steps) {
        if (!s.best->found) continue;
        TextUtil::copy(mode, kModeMax, s.best->text);
        return s.rule;
    }
    mode[0] = '\0';
    return kNothing;
}

ModePick::Rule ModePick::pick(const char *chosen, const std::vector<std::string> &list,
                              char *mode) {
    ModePick p(chosen);
    for (const std::string &line : list) p.offer(line.c_str());
    return p.result(mode);
}
