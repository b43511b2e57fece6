#pragma once
// The boot loader's 48-byte record of display 0's HDMI and TV modes, at
// offset 0 of a raw boot parameter partition.

#include <cstddef>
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

    static constexpr size_t kSize = 48;          // bytes of the record on the partition
    static constexpr size_t kModeTextMax = 256;  // buffers handed to readModes
    static constexpr int32_t kFlagInterlaced = 1;
    static constexpr int32_t kFlagYCbCr420 = 1024;

    // The first candidate partition that is readable and writable, or null.
    // The path is returned as the daemon forms it (without the root).
    static const char *findPath();
    // Decodes the record into mode texts (buffers of kModeTextMax bytes,
    // supplied cleared). 0 when the record was read, -1 when it cannot be.
    static int readModes(char *hdmiMode, char *tvMode);
    // What a look at the partition found, for the state report.
    enum Found { kMissing, kShort, kRead };
    // Reads the record as readModes does, without logging: kRead with the
    // mode texts (buffers of size bytes, "" for none), kMissing when no
    // partition can be opened, kShort when fewer than kSize bytes could be
    // had (*bytes then holds how many). Never writes.
    static Found peek(char *hdmiMode, char *tvMode, size_t size, long long *bytes);
    // Rewrites the record from the display-0 HDMI and TV nodes and flushes
    // it to the partition (the one findPath gives, else the first candidate
    // that exists at all). kNoPartition when no candidate partition is there
    // (a warning is logged; the record is optional); kSaveFailed, logged at
    // error priority with the path and reason, when one is there and the
    // record could not be read, written or flushed whole.
    enum SaveResult { kSaved, kNoPartition, kSaveFailed };
    static SaveResult save(const DisplayNode *mainList);

    // The pure halves of readModes and save, on a record in memory.
    // The record as stored: twelve little-endian 32-bit integers.
    static BaseParameter decode(const unsigned char *bytes);
    void encode(unsigned char *bytes) const;
    // The mode texts the record yields, each "" when it yields none; both
    // buffers hold size bytes.
    void modeTexts(char *hdmiMode, char *tvMode, size_t size) const;
    // Lays the mode texts of the display-0 HDMI and TV nodes over the record;
    // fields no node sets keep their values. Logs each node's mode text.
    void applyModes(const DisplayNode *mainList);
};

static_assert(sizeof(BaseParameter) == 48, "the boot loader reads exactly 48 bytes");
