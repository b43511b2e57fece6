#include "framework/CommandReader.h"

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
    if (mComplete) {
        mLen = 0;
        mComplete = false;
        // A buffer grown for a long split command is given back.
        if (mBuf.capacity() > 512) std::vector<char>().swap(mBuf);
    }
    const char *nul = static_cast<const char *>(memchr(data, '\0', len));
    const size_t chunk = nul != nullptr ? static_cast<size_t>(nul - data) : len;
    *used = nul != nullptr ? chunk + 1 : len;

    if (!mDropping && mLen + chunk > CommandParser::kMaxCommand) {
        // Over the limit: from now on only the first word is followed, for the reply.
        mDropping = true;
        mSeq.reset();
        mFirstWordOpen = true;
        feedFirstWord(mBuf.data(), mLen);
        mLen = 0;
    }
    if (mDropping) {
        feedFirstWord(data, chunk);
        if (nul == nullptr) return NeedMore;
        mDropping = false;
        return TooLong;
    }
    if (mLen == 0 && nul != nullptr) {
        // Whole in this read: no copy.
        mCommand = data;
        mCommandLen = chunk;
        mComplete = true;
        return Complete;
    }
    if (mBuf.size() < mLen + chunk + 1) mBuf.resize(mLen + chunk + 1);
    memcpy(mBuf.data() + mLen, data, chunk);
    mLen += chunk;
    if (nul == nullptr) return NeedMore;
    mBuf[mLen] = '\0';
    mCommand = mBuf.data();
    mCommandLen = mLen;
    mComplete = true;
    return Complete;
}
