#pragma once
// The bytes waiting to be sent to one peer, kept in blocks of kBlock bytes so
// that the memory held follows what is queued (no doubling, no copying as it
// grows) and each block is one piece for the socket. An empty queue holds no
// memory at all: a daemon with a thousand clients that each had a broadcast
// queued once keeps nothing for them.

#include <cstddef>
#include <deque>
#include <memory>

class OutQueue {
  public:
    static constexpr size_t kBlock = 4096;

    OutQueue() = default;
    OutQueue(const OutQueue &) = delete;
    OutQueue &operator=(const OutQueue &) = delete;

    size_t size() const { return mSize; }
    // The blocks held now; 0 whenever the queue is empty.
    size_t blocksHeld() const { return mBlocks ? mBlocks->size() : 0; }
    bool empty() const { return mSize == 0; }
    // Adds len bytes at the end; false, with nothing added, when no memory
    // could be had for them.
    bool append(const char *data, size_t len);
    // The first bytes waiting, in one stretch of at most kBlock; *len is 0 when empty.
    const char *front(size_t *len) const;
    // Drops the first n bytes (at most size()); a queue emptied gives its
    // blocks back.
    void consume(size_t n);
    // Drops everything and gives all blocks back.
    void release();

  private:
    using Blocks = std::deque<std::unique_ptr<char[]>>;
    std::unique_ptr<Blocks> mBlocks;  // null while nothing is queued
    size_t mHead = 0;                 // bytes of the first block already sent
    size_t mTail = 0;                 // bytes used in the last block
    size_t mSize = 0;
};
