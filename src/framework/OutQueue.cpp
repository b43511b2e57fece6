/*
 * Queues bytes in a deque of fixed-size blocks. append fills the last block and adds further ones,
 * front exposes the unsent part of the first, and consume advances past what was sent. mHead,
 * mTail and mSize must move together, since front and consume work out each stretch from them.
 */
#include "framework/OutQueue.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

bool OutQueue::append(const char *data, size_t len) {
    if (len == 0) return true;
    if (!mBlocks) {
        mBlocks.reset(new (std::nothrow) Blocks());
        if (!mBlocks) return false;
    }
    Blocks &blocks = *mBlocks;
    // The blocks needed beyond the room left in the last one, had first.
    const size_t room = blocks.empty() ? 0 : kBlock - mTail;
    // Rounds up: with mTail at 4000 and len 5000, room is 96 and the other 4904 bytes need 2
    // blocks.
    const size_t needed = len > room ? (len - room + kBlock - 1) / kBlock : 0;
    // Had before anything is added, so that a failure adds nothing; an empty
    // vector allocates nothing, so an append that fits takes no memory.
    std::vector<std::unique_ptr<char[]>> fresh;
    for (size_t i = 0; i < needed; ++i) {
        std::unique_ptr<char[]> block(new (std::nothrow) char[kBlock]);
        if (!block) {
            // Restores the null state if the deque was only just created.
            if (blocks.empty()) mBlocks.reset();
            return false;
        }
        fresh.push_back(std::move(block));
    }
    size_t next = 0;
    while (len > 0) {
        if (blocks.empty() || mTail == kBlock) {
            blocks.push_back(std::move(fresh[next++]));
            mTail = 0;
        }
        const size_t n = std::min(len, kBlock - mTail);
        memcpy(blocks.back().get() + mTail, data, n);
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
    // Only the last block can be partly filled, so mTail bounds the data just when one block
    // remains.
    const size_t end = mBlocks->size() == 1 ? mTail : kBlock;
    *len = end - mHead;
    return mBlocks->front().get() + mHead;
}

void OutQueue::consume(size_t n) {
    // On an empty queue this makes n 0, so the loop never touches the null mBlocks.
    n = std::min(n, mSize);
    while (n > 0) {
        const size_t end = mBlocks->size() == 1 ? mTail : kBlock;
        const size_t take = std::min(n, end - mHead);
        mHead += take;
        mSize -= take;
        n -= take;
        if (mHead == end && mBlocks->size() > 1) {
            mBlocks->pop_front();
            mHead = 0;
        }
    }
    if (mSize == 0) release();
}

void OutQueue::release() {
    mBlocks.reset();
    mHead = mTail = mSize = 0;
}
