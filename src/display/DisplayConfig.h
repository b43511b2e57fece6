#pragma once
// The saved display configuration "/cache/display.cfg": one line per interface,
// "display=%d,iface=%d,enable=%d,mode=%s", written on request and read back
// once at start-up over the scanned lists.

#include "display/DisplayNode.h"

class DisplayConfig {
public:
    static constexpr const char *kPath = "/cache/display.cfg";

    // Lays the saved choice over the two lists (memory only). -1 when the file
    // cannot be opened or no buffer could be had; 0 otherwise.
    static int read(DisplayNode *mainList, DisplayNode *auxList);
    // Writes the file from the lists (replacing it whole), calls sync(), then
    // rewrites the boot parameter record from the main list.
    static void save(const DisplayNode *mainList, const DisplayNode *auxList);
};
