#include "framework/OutQueue.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

bool OutQueue::append(const char *data, size_t len) {
    // The blocks needed beyond the room left in the last one, had first.
    const size_t room = mBlocks.empty() ? 0 : kBlock - mTail;
    const size_t needed = len > room ? (len - room + kBlock - 1) / kBlock : 0;
    std::deque<std::unique_ptr<char[]>> fresh;
    for (size_t i = 0; i < needed; ++i) {
        std::unique_ptr<char[]> block(new (std::nothrow) char[kBlock]);
        if (!block) return false;
        fresh.push_back(std::move(block));
    }
    while (len > 0) {
        if (mBlocks.empty() || mTail == kBlock) {
            mBlocks.push_back(std::move(fresh.front()));
            fresh.pop_front();
            mTail = 0;
        }
        const size_t n = std::min(len, kBlock - mTail);
        memcpy(mBlocks.back().get() + mTail, data, n);
        mTail += n;
        mSize += n;
        data += n;
        len -= n;
    }
    return true;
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
