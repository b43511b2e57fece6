#include "framework/SocketClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/AccessTrace.h"
#include "framework/SocketCalls.h"
#include "framework/SocketListener.h"
#include "platform/Log.h"

namespace {

const char kTag[] = "CommandListener";

// Writes v in decimal at out (at most 11 characters, no terminator); returns the count.
// Replies are formatted on every command, so this stays clear of printf.
size_t appendInt(char *out, int v) {
    char digits[12];
    size_t n = 0;
    // Negative values are counted down in unsigned arithmetic: INT_MIN has no positive twin.
    unsigned int u = v < 0 ? 0u - static_cast<unsigned int>(v) : static_cast<unsigned int>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    size_t len = 0;
    if (v < 0) out[len++] = '-';
    while (n > 0) out[len++] = digits[--n];
    return len;
}

}  // namespace

SocketClient::SocketClient(int fd, bool owned, bool useCmdNum, SocketListener *listener)
    : mFd(fd), mUseCmdNum(useCmdNum), mListener(listener) {
    if (owned) mOwnedFd.reset(fd);
    struct ucred cred;
    socklen_t credLen = sizeof(cred);
    trace("getopt");
    if (fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) == 0 && cred.pid > 0)
        mPid = cred.pid;
    mProgressMs = mTakenMs = mClock();
}

SocketClient::~SocketClient() {
    // What is still queued leaves the listener's total with the client.
    std::lock_guard<std::mutex> lock(mLock);
    mOut.release();
    updateQueuedLocked();
}

void SocketClient::setClock(Clock clock) {
    std::lock_guard<std::mutex> lock(mLock);
    mClock = clock;
    mProgressMs = mTakenMs = mClock();
}

void SocketClient::trace(const char *op) const {
    if (AccessTrace::on() && mListener != nullptr)
        AccessTrace::record("socket", op, mListener->socketName());
}

int SocketClient::sendMsg(int code, const char *msg, bool addErrno) {
    return sendMsg(code, msg, addErrno, mUseCmdNum);
}

namespace {
// The last final reply code a thread sent, for the history of commands.
thread_local int tFinalCode = 0;
}  // namespace

int SocketClient::takeFinalCode() {
    const int code = tFinalCode;
    tFinalCode = 0;
    return code;
}

int SocketClient::sendMsg(int code, const char *msg, bool addErrno, bool useCmdNum) {
    const int err = errno;
    if (code >= 200 && code < 600) tFinalCode = code;
    if (msg == nullptr) msg = "";
    char head[32];
    size_t headLen = appendInt(head, code);
    head[headLen++] = ' ';
    if (useCmdNum) {
        headLen += appendInt(head + headLen, getCmdNum());
        head[headLen++] = ' ';
    }
    const size_t msgLen = strlen(msg);
    // Most replies fit a small buffer on the stack.
    char small[512];
    if (!addErrno && headLen + msgLen + 1 <= sizeof(small)) {
        memcpy(small, head, headLen);
        memcpy(small + headLen, msg, msgLen + 1);
        return sendData(small, headLen + msgLen + 1);
    }
    std::string text(head, headLen);
    text.append(msg, msgLen);
    if (addErrno) {
        text += ": ";
        text += strerror(err);
    }
    return sendData(text.c_str(), text.size() + 1);
}

int SocketClient::sendMsg(const char *msg) {
    if (msg == nullptr) msg = "";
    return sendData(msg, strlen(msg) + 1);
}

int SocketClient::sendData(const void *data, size_t len) {
    const char *p = static_cast<const char *>(data);
    bool wake = false;
    bool overflow = false;
    bool grew = false;
    size_t queued = 0;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mClosed) {
            errno = EPIPE;
            return -1;
        }
        // Nothing waiting: the socket takes what it can at once, in order.
        if (!mCorked && mOut.empty() && len > 0) {
            const ssize_t n = sendPiecesLocked(p, len);
            if (n < 0) {
                wake = true;
            } else {
                p += n;
                len -= static_cast<size_t>(n);
            }
        }
        if (!mClosed && len > 0) {
            queued = mOut.size();
            if (queued + len > kMaxQueuedBytes) {
                overflow = true;
                closeLocked();
            } else {
                if (queued == 0) {
                    if (mCorked) {
                        // Nothing has been offered to the socket yet: uncork
                        // sends it at once, and only what the socket does
                        // not take then needs its queue looked at.
                        mProgressMs = mClock();
                        mUnoffered = true;
                    } else {
                        noteProgressLocked();
                    }
                }
                if (mOut.append(p, len)) {
                    updateQueuedLocked();
                    grew = true;
                } else {
                    // No memory for it: the client is cut off as if its
                    // queue were full, and the daemon goes on.
                    overflow = true;
                    closeLocked();
                }
            }
            // A corked client is sent to by its own listener thread when uncorked.
            wake = !mCorked || mClosed;
        }
    }
    if (overflow)
        __android_log_print(ANDROID_LOG_WARN, kTag,
                            "Disconnecting client (pid %d, fd %d): %zu bytes would be queued for "
                            "it, more than %zu",
                            static_cast<int>(mPid), mFd, queued + len, kMaxQueuedBytes);
    if (wake) wakeListener();
    // The sum of all clients' queues may have passed its bound.
    if (grew) growQueueTotal();
    if (isClosed()) {
        errno = EPIPE;
        return -1;
    }
    return 0;
}

ssize_t SocketClient::sendPiecesLocked(const char *p, size_t len) {
    size_t sent = 0;
    while (sent < len) {
        const size_t piece = std::min(len - sent, kSendPiece);
        trace("write");
        const ssize_t n = SocketCalls::send(mFd, p + sent, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            closeLocked();
            return -1;
        }
    }
    return static_cast<ssize_t>(sent);
}

void SocketClient::recordSocketQueueLocked() {
    int held = -1;
    trace("ioctl");
    mSocketQueue = SocketCalls::outq(mFd, &held) == 0 ? held : -1;
}

void SocketClient::checkSocketQueueLocked() {
    int held = -1;
    trace("ioctl");
    if (SocketCalls::outq(mFd, &held) != 0) return;
    // Only the peer's reading makes it shrink: sends are recorded as they go.
    if (mSocketQueue >= 0 && held < mSocketQueue) mProgressMs = mTakenMs = mClock();
    mSocketQueue = held;
}

void SocketClient::noteProgressLocked() {
    mProgressMs = mClock();
    // What the socket holds unread by the peer: when it shrinks, the peer has
    // read, even before the socket has room enough to report itself writable.
    recordSocketQueueLocked();
}

long long SocketClient::msUntilStalled() const {
    if (queuedBytes() <= kStallBytes) return -1;
    std::lock_guard<std::mutex> lock(mLock);
    const long long left = mProgressMs + kStallMs - mClock();
    return left > 0 ? left : 0;
}

bool SocketClient::cutOffIfStalled() {
    if (queuedBytes() <= kStallBytes) return false;
    size_t queued = 0;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mClosed || mOut.size() <= kStallBytes) return false;
        if (mClock() - mProgressMs < kStallMs) return false;
        // The peer may have read meanwhile: then it is slow, not stalled.
        checkSocketQueueLocked();
        if (mClock() - mProgressMs < kStallMs) return false;
        queued = mOut.size();
        closeLocked();
    }
    __android_log_print(ANDROID_LOG_WARN, kTag,
                        "Disconnecting client (pid %d, fd %d): it has taken nothing for %lld ms "
                        "and %zu bytes are queued for it",
                        static_cast<int>(mPid), mFd, kStallMs, queued);
    return true;
}

long long SocketClient::lastTakenMs() {
    std::lock_guard<std::mutex> lock(mLock);
    if (mClosed || mOut.empty()) return -1;
    checkSocketQueueLocked();
    return mTakenMs;
}

bool SocketClient::cutOffOverBudget(size_t total, size_t budget) {
    size_t queued = 0;
    long long idleMs = 0;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mClosed) return false;
        queued = mOut.size();
        idleMs = mClock() - mTakenMs;
        closeLocked();
    }
    __android_log_print(ANDROID_LOG_WARN, kTag,
                        "Disconnecting client (pid %d, fd %d): it has taken nothing for %lld ms "
                        "and %zu bytes are queued for it, while all clients' queues hold %zu "
                        "bytes, more than %zu",
                        static_cast<int>(mPid), mFd, idleMs, queued, total, budget);
    return true;
}

bool SocketClient::isClosed() const {
    return mClosed.load(std::memory_order_acquire);
}

void SocketClient::close() {
    std::lock_guard<std::mutex> lock(mLock);
    closeLocked();
}

void SocketClient::closeLocked() {
    if (mClosed.load(std::memory_order_relaxed)) return;
    mClosed.store(true, std::memory_order_release);
    if (mListener != nullptr && !mOut.empty())
        mListener->mReleasedBytes.fetch_add(mOut.size(), std::memory_order_relaxed);
    mOut.release();
    mUnoffered = false;
    updateQueuedLocked();
    // Let the peer see the end at once; the descriptor is closed when the
    // listener drops the client.
    if (mOwnedFd.ok()) shutdown(mFd, SHUT_RDWR);
}

size_t SocketClient::queuedBytes() const {
    return mQueued.load(std::memory_order_acquire);
}

void SocketClient::updateQueuedLocked() {
    const size_t now = mOut.size();
    const size_t before = mQueued.exchange(now, std::memory_order_acq_rel);
    if (mListener == nullptr || now == before) return;
    if (now > before)
        mListener->mQueuedTotal.fetch_add(now - before, std::memory_order_acq_rel);
    else
        mListener->mQueuedTotal.fetch_sub(before - now, std::memory_order_acq_rel);
}

void SocketClient::growQueueTotal() {
    if (mListener != nullptr) mListener->checkQueueBudget();
}

void SocketClient::flush() {
    std::lock_guard<std::mutex> lock(mLock);
    sendQueuedLocked();
}

void SocketClient::cork() {
    std::lock_guard<std::mutex> lock(mLock);
    mCorked = true;
}

void SocketClient::uncork() {
    std::lock_guard<std::mutex> lock(mLock);
    mCorked = false;
    sendQueuedLocked();
}

void SocketClient::sendQueuedLocked() {
    if (mClosed || mOut.empty()) return;
    // What waited before is a backlog: the socket's queue tells whether the
    // peer read meanwhile. Replies of one read offered for the first time
    // have nothing to compare it with.
    if (!mUnoffered) checkSocketQueueLocked();
    mUnoffered = false;
    bool sent = false;
    while (!mOut.empty()) {
        size_t len = 0;
        const char *data = mOut.front(&len);
        const ssize_t n = sendPiecesLocked(data, len);
        if (n < 0) return;
        if (n > 0) sent = true;
        mOut.consume(static_cast<size_t>(n));
        if (static_cast<size_t>(n) < len) break;  // the socket is full
    }
    if (mOut.empty()) {
        // Drained: the peer has read up to what its socket holds.
        mTakenMs = mClock();
    } else if (sent) {
        noteProgressLocked();
    }
    updateQueuedLocked();
}

ssize_t SocketClient::readInput() {
    for (;;) {
        trace("read");
        const ssize_t n = SocketCalls::recv(mFd, mIn, sizeof(mIn), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            mInPos = 0;
            mInLen = static_cast<size_t>(n);
            // A peer that talks is served: it counts as awake for the queue budget.
            std::lock_guard<std::mutex> lock(mLock);
            mTakenMs = mClock();
        }
        return n;
    }
}

void SocketClient::consumeInput(size_t n) {
    mInPos += n < inputLength() ? n : inputLength();
    if (mInPos == mInLen) mInPos = mInLen = 0;
}

void SocketClient::runAside(std::function<void(SocketClient &)> work) {
    std::shared_ptr<SocketClient> self = weak_from_this().lock();
    if (mListener == nullptr || !self) {
        work(*this);
        return;
    }
    mAside.store(true, std::memory_order_release);
    mListener->mAsideQueue.post([self, work = std::move(work)] {
        work(*self);
        // Its replies are sent: the client's next commands may be taken.
        self->mAside.store(false, std::memory_order_release);
        self->wakeListener();
    });
}

void SocketClient::wakeListener() {
    if (mListener != nullptr) mListener->wake();
}
