#pragma once
// The record of the mode trials running, "/cache/display.trial" (next to the
// saved configuration): for each, the display, the interface's type and the
// mode its revert sets back, one line "display=%d,iface=%d,mode=%s" each. It
// is put in place whole (the atomic replace) before a trial's mode is written
// and removed once no trial runs, so that a daemon restarted in the middle of
// a trial can set the mode back that nobody confirmed.

#include <cstddef>

#include "display/DisplayNode.h"

class TrialRecord {
  public:
    static constexpr const char *kPath = "/cache/display.trial";
    static constexpr int kEntriesMax = 2;  // one trial per display

    struct Entry {
        int display = 0;           // 0 or 1
        int type = 0;              // the interface's type (IFACE_*)
        char mode[kModeMax] = {};  // the mode to set back
    };

    // Replaces the record with count entries, or removes it when count is 0
    // (and flushes its folder). False (errno set) when it could not be
    // written or removed.
    static bool store(const Entry *entries, int count);
    // Removes the record without waiting for the disk: a later store of no
    // entry makes the removal durable. False (errno set) when it failed.
    static bool unlinkNow();
    // Reads the record: false when there is none. Otherwise the well-formed
    // entries go to out (at most kEntriesMax), their count to *count, and
    // *malformed tells whether anything else was found in it.
    static bool load(Entry out[kEntriesMax], int *count, bool *malformed);
    // Whether the record is there.
    static bool exists();
    // Parses one line (without its newline) into *entry; false when malformed.
    static bool parseLine(const char *line, size_t len, Entry *entry);
};
