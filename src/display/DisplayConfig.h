#pragma once
// The saved display configuration "/cache/display.cfg": one line per interface,
// "display=%d,iface=%d,enable=%d,mode=%s", written on request and read back
// once at start-up over the scanned lists.

#include <cstddef>
#include <functional>

#include "display/DisplayNode.h"

class DisplayConfig {
  public:
    static constexpr const char *kPath = "/cache/display.cfg";
    static constexpr size_t kLineMax = 256;  // one line, terminator included

    // Lays the saved choice over the two lists (memory only). -1 when the file
    // cannot be opened or no buffer could be had; 0 otherwise.
    static int read(DisplayNode *mainList, DisplayNode *auxList);
    // Writes the file from the lists (replacing it whole and flushing it to
    // disk), then rewrites the boot parameter record from the main list; the
    // record is tried whatever became of the file. True when the file was
    // written whole and the record too, or the device has no boot partition;
    // a failure of either is logged with its path and reason.
    static bool save(const DisplayNode *mainList, const DisplayNode *auxList);

    // One line taken apart as the reader takes it, field by field; stage
    // tells the first field that is missing or malformed (kComplete: none).
    enum Stage { kBadDisplay, kBadIface, kBadEnable, kBadMode, kComplete };
    struct Fields {
        Stage stage = kBadDisplay;
        int display = 0;                  // set from kBadIface on
        int type = 0;                     // set from kBadEnable on
        int enable = 0;                   // set from kBadMode on
        const char *modeText = nullptr;   // kComplete: what follows "mode=", in the line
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
    };
    // Applies one line (NUL-terminated, at most kLineMax - 1 characters).
    // False when reading must stop at this line.
    static bool applyLine(const char *line, DisplayNode *mainList, DisplayNode *auxList,
                          ReadState *state);
    // Sets the node's mode text for a complete line.
    static void chooseMode(DisplayNode *node, const char *line, const Fields &fields);
};
