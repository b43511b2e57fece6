/*
 * Gathers one line from successive chunks of data into a caller-owned buffer that stays
 * NUL-terminated.
 */
#include "base/FirstLine.h"

FirstLine::FirstLine(char *out, size_t size) : mOut(out), mSize(size) {
    mOut[0] = '\0';
    mEnded = mSize <= 1;
}

size_t FirstLine::take(const char *data, size_t len) {
    size_t taken = 0;
    while (!mEnded && taken < len) {
        const char c = data[taken++];
        mOut[mUsed++] = c;
        // With size 4 the third character ends the line, which keeps the last byte for the NUL.
        if (c == '\n' || mUsed + 1 >= mSize) mEnded = true;
    }
    mOut[mUsed] = '\0';
    return taken;
}
