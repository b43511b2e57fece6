#include "framework/SocketClient.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <algorithm>

#include "base/AccessTrace.h"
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
}

SocketClient::~SocketClient() = default;

void SocketClient::trace(const char *op) const {
    if (AccessTrace::on() && mListener != nullptr) AccessTrace::record("socket", op, mListener->socketName());
}

int SocketClient::sendMsg(int code, const char *msg, bool addErrno) {
    return sendMsg(code, msg, addErrno, mUseCmdNum);
}

int SocketClient::sendMsg(int code, const char *msg, bool addErrno, bool useCmdNum) {
    const int err = errno;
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
    size_t queued = 0;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mClosed) {
            errno = EPIPE;
            return -1;
        }
        // Nothing waiting: the socket takes what it can at once, in order.
        while (!mCorked && mOutPos == mOut.size() && len > 0) {
            trace("write");
            const ssize_t n = ::send(mFd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                p += n;
                len -= static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                closeLocked();
                wake = true;
                break;
            }
        }
        if (!mClosed && len > 0) {
            queued = mOut.size() - mOutPos;
            if (queued + len > kMaxQueuedBytes) {
                overflow = true;
                closeLocked();
            } else {
                if (queued == 0) noteProgressLocked();
                if (mOut.size() + len > mOut.capacity()) {
                    // Growing: drop what was sent first, and never hold more
                    // room than the largest queue allowed.
                    mOut.erase(mOut.begin(), mOut.begin() + static_cast<std::ptrdiff_t>(mOutPos));
                    mOutPos = 0;
                    if (mOut.size() + len > mOut.capacity())
                        mOut.reserve(std::min(std::max(mOut.capacity() * 2, mOut.size() + len),
                                              kMaxQueuedBytes));
                }
                mOut.insert(mOut.end(), p, p + len);
                updateQueuedLocked();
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
    if (isClosed()) {
        errno = EPIPE;
        return -1;
    }
    return 0;
}

void SocketClient::noteProgressLocked() {
    mProgressMs = mClock();
    // What the socket holds unread by the peer: when it shrinks, the peer has
    // read, even before the socket has room enough to report itself writable.
    int held = -1;
    trace("ioctl");
    mSocketQueue = ioctl(mFd, SIOCOUTQ, &held) == 0 ? held : -1;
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
        if (mClosed || mOut.size() - mOutPos <= kStallBytes) return false;
        if (mClock() - mProgressMs < kStallMs) return false;
        int held = -1;
        trace("ioctl");
        if (mSocketQueue >= 0 && ioctl(mFd, SIOCOUTQ, &held) == 0 && held < mSocketQueue) {
            // The peer did read meanwhile: it is slow, not stalled.
            noteProgressLocked();
            return false;
        }
        queued = mOut.size() - mOutPos;
        closeLocked();
    }
    __android_log_print(ANDROID_LOG_WARN, kTag,
                        "Disconnecting client (pid %d, fd %d): it has taken nothing for %lld ms "
                        "and %zu bytes are queued for it",
                        static_cast<int>(mPid), mFd, kStallMs, queued);
    return true;
}

bool SocketClient::isClosed() const { return mClosed.load(std::memory_order_acquire); }

void SocketClient::close() {
    std::lock_guard<std::mutex> lock(mLock);
    closeLocked();
}

void SocketClient::closeLocked() {
    if (mClosed.load(std::memory_order_relaxed)) return;
    mClosed.store(true, std::memory_order_release);
    std::vector<char>().swap(mOut);
    mOutPos = 0;
    updateQueuedLocked();
    // Let the peer see the end at once; the descriptor is closed when the
    // listener drops the client.
    if (mOwnedFd.ok()) shutdown(mFd, SHUT_RDWR);
}

size_t SocketClient::queuedBytes() const { return mQueued.load(std::memory_order_acquire); }

void SocketClient::updateQueuedLocked() {
    mQueued.store(mOut.size() - mOutPos, std::memory_order_release);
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
    bool sent = false;
    while (!mClosed && mOutPos < mOut.size()) {
        trace("write");
        const ssize_t n =
            ::send(mFd, mOut.data() + mOutPos, mOut.size() - mOutPos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            mOutPos += static_cast<size_t>(n);
            sent = true;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            closeLocked();
            return;
        }
    }
    if (mOutPos == mOut.size()) {
        // Drained: give a large buffer back, keep a small one for reuse.
        if (mOut.capacity() > kBackPressureBytes)
            std::vector<char>().swap(mOut);
        else
            mOut.clear();
        mOutPos = 0;
    } else {
        if (sent) noteProgressLocked();
        if (mOutPos >= kBackPressureBytes && mOutPos * 2 >= mOut.size()) {
            mOut.erase(mOut.begin(), mOut.begin() + static_cast<std::ptrdiff_t>(mOutPos));
            mOutPos = 0;
        }
    }
    updateQueuedLocked();
}

ssize_t SocketClient::readInput() {
    for (;;) {
        trace("read");
        const ssize_t n = ::recv(mFd, mIn, sizeof(mIn), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            mInPos = 0;
            mInLen = static_cast<size_t>(n);
        }
        return n;
    }
}

void SocketClient::consumeInput(size_t n) {
    mInPos += n < inputLength() ? n : inputLength();
    if (mInPos == mInLen) mInPos = mInLen = 0;
}

void SocketClient::wakeListener() {
    if (mListener != nullptr) mListener->wake();
}
