#pragma once
// One peer of a listener: a connected client of the command socket, or the
// data socket of a listener that reads one socket itself (netlink).
//
// Outgoing messages go through a queue: whatever the socket cannot take at
// once waits there and the listener thread sends it when the peer reads, so a
// slow peer never blocks the sender. Senders may be on any thread. Input is
// read and held for the listener thread only.
//
// A peer that reads gets everything queued for it, however slowly it reads:
// the socket is handed at most kSendPiece bytes per send, so that each piece
// the peer takes frees room the kernel reports at once (SIOCOUTQ falls), and
// reading is seen as it happens. A peer is cut off (with a warning) when more
// than kStallBytes are queued and it has taken nothing for kStallMs, or at
// once when its queue would pass kMaxQueuedBytes. Its listener keeps the sum
// of all its clients' queues bounded (see SocketListener).

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/ProcessClock.h"
#include "base/UniqueFd.h"
#include "framework/CommandReader.h"
#include "framework/OutQueue.h"

class SocketListener;

class SocketClient : public std::enable_shared_from_this<SocketClient> {
  public:
    // While more than this is queued, no further commands are read from the peer.
    static constexpr size_t kBackPressureBytes = 64 * 1024;
    // A peer with more than this queued that takes nothing for kStallMs is disconnected.
    static constexpr size_t kStallBytes = 256 * 1024;
    static constexpr long long kStallMs = 2000;
    // A peer whose queue would grow past this is disconnected at once.
    static constexpr size_t kMaxQueuedBytes = 16 * 1024 * 1024;
    // Bytes taken from the socket per read.
    static constexpr size_t kReadChunk = 4096;
    // Bytes handed to the socket per send. A local stream socket frees a
    // send's buffer only once the peer has read all of it, so a peer taking
    // at least this much in every kStallMs is always seen to progress.
    static constexpr size_t kSendPiece = 4096;

    // A client on fd, owning it when owned is true. useCmdNum puts the current
    // command's sequence number into every reply. listener (may be null) is
    // woken when another thread leaves data queued or closes the client.
    SocketClient(int fd, bool owned, bool useCmdNum, SocketListener *listener = nullptr);
    virtual ~SocketClient();
    SocketClient(const SocketClient &) = delete;
    SocketClient &operator=(const SocketClient &) = delete;

    int getSocket() const { return mFd; }
    // The peer's process id as the kernel gave it at connection time, -1 when unknown.
    pid_t getPid() const { return mPid; }

    // Sends "CODE SEQ TEXT" (or "CODE TEXT" without sequence numbers) and a
    // NUL. addErrno appends ": " and the text of the current errno. 0 when the
    // message was sent or queued, -1 when the client is closed.
    int sendMsg(int code, const char *msg, bool addErrno);
    // Same, choosing whether the sequence number is put in (broadcasts: false).
    int sendMsg(int code, const char *msg, bool addErrno, bool useCmdNum);
    // The final reply code (2xx to 5xx) the calling thread sent last, 0 for
    // none; taking it clears it.
    static int takeFinalCode();
    // Sends msg and its NUL as they are.
    int sendMsg(const char *msg);
    // Sends len raw bytes: at once as far as the socket takes them, the rest queued.
    virtual int sendData(const void *data, size_t len);

    // Called by a command on the listener thread: work runs off that thread,
    // after the work other clients set aside before, and sends the command's
    // replies itself; until it has run, no further command of this client is
    // taken. A client without a listener (or not shared with one) runs work
    // at once.
    void runAside(std::function<void(SocketClient &)> work);
    // True while work set aside by this client has not yet run to its end.
    bool isAside() const { return mAside.load(std::memory_order_acquire); }

    // The sequence number of the command being answered.
    void setCmdNum(int cmdNum) { mCmdNum.store(cmdNum, std::memory_order_relaxed); }
    int getCmdNum() const { return mCmdNum.load(std::memory_order_relaxed); }

    // The monotonic clock in milliseconds; tests put their own in place.
    using Clock = long long (*)();
    // Replaces the clock of this client; only before it is used.
    void setClock(Clock clock);

    // --- used by the listener thread ---

    // True once the client failed, was cut off or was closed: it is dropped.
    bool isClosed() const;
    void close();
    // Bytes waiting in the outgoing queue.
    size_t queuedBytes() const;
    bool isBackPressured() const { return queuedBytes() > kBackPressureBytes; }
    // Sends as much of the queue as the socket takes; closes the client on a write error.
    void flush();
    // Milliseconds left before the client counts as stalled if its socket takes
    // nothing more (0 when it is due), or -1 while at most kStallBytes are queued.
    long long msUntilStalled() const;
    // Cuts the client off, with the warning, when it is stalled now: more than
    // kStallBytes queued and nothing taken by its socket for kStallMs. True then.
    bool cutOffIfStalled();
    // When the peer was last seen awake: taking bytes, emptying its queue or
    // sending (its connection time if never), looking at its socket now; -1
    // when nothing is queued for it.
    long long lastTakenMs();
    // Cuts the client off, with a warning that names the total over budget:
    // the queues of all clients together passed it. False when already closed.
    bool cutOffOverBudget(size_t total, size_t budget);
    // While corked, messages are only queued; uncork sends them together. The
    // listener corks a client while it runs the commands of one read, so that
    // pipelined replies leave in one write instead of one each.
    void cork();
    void uncork();

    // Reads up to kReadChunk bytes into the input buffer (which must be empty):
    // the count, 0 at end of stream, -1 with errno on error.
    ssize_t readInput();
    const char *input() const { return mIn + mInPos; }
    size_t inputLength() const { return mInLen - mInPos; }
    bool hasInput() const { return mInPos < mInLen; }
    void consumeInput(size_t n);
    // The framing state of the command stream of this client.
    CommandReader &reader() { return mReader; }
    // Set once the peer has sent its last byte.
    bool endOfInput() const { return mEndOfInput; }
    void setEndOfInput() { mEndOfInput = true; }

  private:
    // Records op on this client's socket in the access trace, under the listener's socket name.
    void trace(const char *op) const;
    // Writes from the queue until it is empty or the socket is full; the lock is held.
    void sendQueuedLocked();
    // Sends up to len bytes in pieces of kSendPiece until the socket is full:
    // the count sent, or -1 after a write error (the client is then closed).
    ssize_t sendPiecesLocked(const char *p, size_t len);
    // Looks at what the socket holds unread: less than last seen means the
    // peer read, and the progress clocks restart. The lock is held.
    void checkSocketQueueLocked();
    // Records what the socket holds unread now, after sending to it.
    void recordSocketQueueLocked();
    void updateQueuedLocked();
    // Tells the listener that this client's queue grew (no lock held).
    void growQueueTotal();
    // The peer took bytes (or the queue just began): the stall clock restarts.
    void noteProgressLocked();
    void closeLocked();
    void wakeListener();

    UniqueFd mOwnedFd;
    int mFd;
    pid_t mPid = -1;
    bool mUseCmdNum;
    std::atomic<int> mCmdNum{0};
    SocketListener *mListener;
    std::atomic<bool> mAside{false};  // work set aside has not yet run

    mutable std::mutex mLock;  // guards the queue; mClosed and mQueued change under it
    OutQueue mOut;
    std::atomic<bool> mClosed{false};
    std::atomic<size_t> mQueued{0};  // mOut.size(), readable without the lock
    bool mCorked = false;
    Clock mClock = &ProcessClock::nowMs;
    long long mProgressMs = 0;  // when the socket last took bytes or the queue began
    long long mTakenMs = 0;  // when the peer last took bytes, drained its queue, sent, or connected
    int mSocketQueue = -1;   // bytes the socket held when last looked at (-1: unknown)
    bool mUnoffered =
        false;  // all that is queued came while corked, none offered to the socket yet

    // Input, touched by the listener thread only.
    char mIn[kReadChunk];
    size_t mInPos = 0;
    size_t mInLen = 0;
    bool mEndOfInput = false;
    CommandReader mReader;
};
