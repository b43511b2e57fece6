#include "framework/OutQueue.h"

#include <algorithm>
#include <cstring>

void OutQueue::append(const char *data, size_t len) {
    while (len > 0) {
        if (mBlocks.empty() || mTail == kBlock) {
            mBlocks.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
            mTail = 0;
        }
        const size_t n = std::min(len, kBlock - mTail);
        memcpy(mBlocks.back().get() + mTail, data, n);
        mTail += n;
        mSize += n;
        data += n;
        len -= n;
    }
}

const char *OutQueue::front(size_t *len) const {
    if (mSize == 0) {
        *len = 0;
        return nullptr;
    }
    const size_t end = mBlocks.size() == 1 ? mTail : kBlock;
    *len = end - mHead;
    return mBlocks.front().get() + mHead;
}

void OutQueue::consume(size_t n) {
    n = std::min(n, mSize);
    while (n > 0) {
        const size_t end = mBlocks.size() == 1 ? mTail : kBlock;
        const size_t take = std::min(n, end - mHead);
        mHead += take;
        mSize -= take;
        n -= take;
        if (mHead == end && mBlocks.size() > 1) {
            mBlocks.pop_front();
            mHead = 0;
        }
    }
    if (mSize == 0) {
        // The last block stays for the next message.
        mHead = 0;
        mTail = 0;
    }
}

void OutQueue::release() {
    std::deque<std::unique_ptr<char[]>>().swap(mBlocks);
    mHead = mTail = mSize = 0;
}
