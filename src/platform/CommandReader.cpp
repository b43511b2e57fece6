/*
 * Cuts a byte stream into NUL-terminated commands, gathering one over as many take calls as it
 * needs. Each call consumes at most one command, so the caller passes the remainder again from
 * *used. A command over the limit is discarded up to its NUL, with only its first word fed to
 * mSeq.
 */
#include "platform/CommandReader.h"

#include <cstring>

void CommandReader::feedFirstWord(const char *data, size_t len) {
    for (size_t i = 0; i < len && mFirstWordOpen; ++i) {
        if (data[i] == ' ')
            mFirstWordOpen = false;
        else
            mSeq.add(data[i]);
    }
}

CommandReader::Result CommandReader::take(const char *data, size_t len, size_t *used) {
    // The finished command stays in mBuf until the next call, so the length is cleared here and
    // not on completion.
    if (mComplete) {
        mLen = 0;
        mComplete = false;
    }
    const char *nul = static_cast<const char *>(memchr(data, '\0', len));
    const size_t chunk = nul != nullptr ? static_cast<size_t>(nul - data) : len;
    *used = nul != nullptr ? chunk + 1 : len;

    if (!mDropping && mLen + chunk > CommandParser::kMaxCommand) {
        // Over the limit: from now on only the first word is followed, for the reply.
        mDropping = true;
        mSeq.reset();
        mFirstWordOpen = true;
        // The bytes gathered earlier go first, so a first word split over two reads reaches mSeq
        // in order.
        feedFirstWord(mBuf, mLen);
        mLen = 0;
    }
    if (mDropping) {
        feedFirstWord(data, chunk);
        if (nul == nullptr) return NeedMore;
        mDropping = false;
        return TooLong;
    }
    memcpy(mBuf + mLen, data, chunk);
    mLen += chunk;
    if (nul == nullptr) return NeedMore;
    mBuf[mLen] = '\0';
    mComplete = true;
    return Complete;
}
