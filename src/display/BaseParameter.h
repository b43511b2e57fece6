#pragma once
// The boot loader's 48-byte record of display 0's HDMI and TV modes, at
// offset 0 of a raw boot parameter partition.

#include <cstdint>

#include "display/DisplayNode.h"

struct BaseParameterHalf {
    int32_t xres;
    int32_t yres;
    int32_t flags;  // bit 0: interlaced; 1024: YCbCr 4:2:0
    int32_t type;   // IfaceType
    int32_t refresh;
    int32_t reserved;
};

struct BaseParameter {
    BaseParameterHalf hdmi;
    BaseParameterHalf tve;

    // The first candidate partition that is readable and writable, or null.
    static const char *findPath();
    // Decodes the record into mode texts (buffers of 256 bytes, supplied
    // cleared). 0 when the record was read, -1 when it cannot be.
    static int readModes(char *hdmiMode, char *tvMode);
    // Rewrites the record from the display-0 HDMI and TV nodes.
    static void save(const DisplayNode *mainList);
};

static_assert(sizeof(BaseParameter) == 48, "the boot loader reads exactly 48 bytes");
