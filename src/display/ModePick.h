#pragma once
// Which line of an interface's `modes` list to write for the mode its user
// chose, when the list (the connected sink's modes) may not hold that mode.
//
// The chosen mode itself when the list holds it; otherwise the first rule
// that finds a line:
//   1. the same width, height and scan, at the rate nearest the chosen one;
//   2. the progressive mode with the largest width x height not above the
//      chosen one's, at the nearest rate;
//   3. the progressive mode with the smallest width x height above the
//      chosen one's, at the nearest rate;
//   4. the first line of the list.
// Rates equally near go to the higher one; among lines equal in every rule's
// terms the first in the list wins. Only lines of the form
// WIDTHxHEIGHT{p|i}-RATE take part in rules 1 to 3; lines that cannot be held
// as a mode text (empty, or kModeMax characters or more) in none.

#include <string>
#include <vector>

#include "display/DisplayNode.h"

class ModePick {
  public:
    enum Rule : int {
        kNothing = -1,  // the list has no line that can be written
        kChosen = 0,    // the list holds the chosen mode
        kSameSize = 1,
        kLargestBelow = 2,
        kSmallestAbove = 3,
        kFirstLine = 4,
    };

    // A mode text taken apart; ok is false for any other text.
    struct Mode {
        bool ok = false;
        long long width = 0;
        long long height = 0;
        char scan = 0;  // 'p' or 'i'
        long long rate = 0;
        long long area() const { return width * height; }
    };
    static Mode parse(const char *text);

    // Starts a pick for chosen (null counts as "").
    explicit ModePick(const char *chosen);

    // Takes the next line of the list as the daemon reads it (newline dropped).
    void offer(const char *line);
    // The rule that decided, and the mode to write in mode (kModeMax bytes;
    // "" for kNothing).
    Rule result(char *mode) const;

    // The whole pick over a list at once.
    static Rule pick(const char *chosen, const std::vector<std::string> &list, char *mode);

  private:
    // The best line a rule has found so far.
    struct Best {
        bool found = false;
        Mode mode;
        char text[kModeMax] = {};
    };
    // True when rate a is nearer the chosen rate than b (equally near: higher).
    bool rateBetter(long long a, long long b) const;
    static void keep(Best *best, const Mode &mode, const char *text);

    char mChosenText[kModeMax] = {};
    Mode mChosen;
    bool mChosenListed = false;
    Best mSameSize;
    Best mBelow;
    Best mAbove;
    Best mFirst;
};
