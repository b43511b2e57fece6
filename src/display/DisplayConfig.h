#pragma once
// The saved display configuration "/cache/display.cfg": one line per interface,
// "display=%d,iface=%d,enable=%d,mode=%s", written on request and read back
// once at start-up over the scanned lists.

#include <cstddef>

#include "display/DisplayNode.h"

class DisplayConfig {
  public:
    static constexpr const char *kPath = "/cache/display.cfg";
    static constexpr size_t kLineMax = 256;  // one line, terminator included

    // Lays the saved choice over the two lists (memory only). -1 when the file
    // cannot be opened or no buffer could be had; 0 otherwise.
    static int read(DisplayNode *mainList, DisplayNode *auxList);
    // Writes the file from the lists (replacing it whole), calls sync(), then
    // rewrites the boot parameter record from the main list.
    static void save(const DisplayNode *mainList, const DisplayNode *auxList);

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
    // Sets the node's mode text for a line whose mode text starts at text.
    static void chooseMode(DisplayNode *node, const char *line, const char *text, int display);
};
