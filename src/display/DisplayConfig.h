#pragma once
// The saved display configuration "/cache/display.cfg": one line per interface,
// "display=%d,iface=%d,enable=%d,mode=%s", written on request and read back
// once at start-up over the scanned lists.
//
// A save is two durable objects, the file and the boot record, and the
// record's display-0 HDMI and TV modes win at start-up. So that a power cut
// between the two never leaves start-up a mix (new file, old record), a save
// first makes the marker "/cache/display.cfg.pending" durable, then replaces
// the file, writes and flushes the record, and only then removes the marker.
// A start-up that finds the marker knows a save was cut short: the file is
// whole (old or new) and wins for those modes, the record is rewritten from
// it, and then the marker goes.

#include <cstddef>
#include <functional>

#include "display/DisplayNode.h"

class DisplayConfig {
  public:
    static constexpr const char *kPath = "/cache/display.cfg";
    static constexpr size_t kLineMax = 256;  // one line, terminator included
    // There from the start of a save until its file and record are both in
    // place; empty. Never a temporary name of the replace.
    static constexpr const char *kPendingPath = "/cache/display.cfg.pending";

    // Lays the saved choice over the two lists (memory only). -1 when the file
    // cannot be opened or no buffer could be had; 0 otherwise. When the
    // marker of a save cut short is there, the file's display-0 HDMI and TV
    // modes win over the record's (logged at warning priority), the record is
    // rewritten from the file and the marker removed (both made durable).
    static int read(DisplayNode *mainList, DisplayNode *auxList);
    // Makes the marker durable, writes the file from the lists (replacing it
    // whole and flushing it to disk), then rewrites the boot parameter record
    // from the main list; the record is tried whatever became of the file.
    // The marker is removed once both are in place. True when the file was
    // written whole and the record too (or the device has no boot partition)
    // and the marker removed; a failure of any is logged with its path and
    // reason. A marker that cannot be made fails the save before the file or
    // the record is touched.
    static bool save(const DisplayNode *mainList, const DisplayNode *auxList);

    // One line taken apart as the reader takes it, field by field; stage
    // tells the first field that is missing or malformed (kComplete: none).
    enum Stage { kBadDisplay, kBadIface, kBadEnable, kBadMode, kComplete };
    struct Fields {
        Stage stage = kBadDisplay;
        int display = 0;                 // set from kBadIface on
        int type = 0;                    // set from kBadEnable on
        int enable = 0;                  // set from kBadMode on
        const char *modeText = nullptr;  // kComplete: what follows "mode=", in the line
    };
    static Fields parseLine(const char *line);
    // The mode a complete line gives, into out (kModeMax bytes): the text up
    // to the newline, cut to a mode's length; "" when the line keeps the
    // kernel's mode (nothing after "mode=", or a line without its newline).
    static void lineMode(const char *line, const Fields &fields, char *out);
    // Calls visit with each line of the file as the reader reads it (at most
    // kLineMax - 1 characters each). False when the file cannot be opened.
    // Only reads.
    static bool forEachLine(const std::function<void(const char *line)> &visit);

  private:
    // Per-display state of one read: set once an interface of that display
    // has been switched on, after which no further one is.
    struct ReadState {
        bool mainOn = false;
        bool auxOn = false;
        bool fileWins = false;  // a save was cut short: the record does not win
    };
    // Applies one line (NUL-terminated, at most kLineMax - 1 characters).
    // False when reading must stop at this line.
    static bool applyLine(const char *line, DisplayNode *mainList, DisplayNode *auxList,
                          ReadState *state);
    // Sets the node's mode text for a complete line.
    static void chooseMode(DisplayNode *node, const char *line, const Fields &fields,
                           bool fileWins);
    // The marker: whether it is there; made durable (false, logged, when it
    // cannot be); removed and the removal flushed (false when either
    // failed, logged at priority with op).
    static bool pendingThere();
    static bool markPending();
    static bool clearPending(const char *op, int priority);
    // After a save cut short: the record rewritten from the file's display-0
    // HDMI and TV lines, then the marker removed (kept when the record could
    // not be written, so that the next start-up tries again).
    static void repairRecord();
};
