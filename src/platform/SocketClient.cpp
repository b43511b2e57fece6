/*
 * Handles one client connection: replies go straight to the socket while it accepts them, and the
 * rest waits in mOut until flush sends it. mLock guards mOut, mOutPos and mClosed, so several
 * threads may send and close. The input buffer is used without the lock, so reading and consuming
 * belong to one thread. Once closed, a client stays closed and further sends fail with EPIPE.
 */
#include "platform/SocketClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Log.h"
#include "platform/SocketListener.h"

namespace {
const char kTag[] = "CommandListener";
}

SocketClient::SocketClient(int fd, bool owned, bool useCmdNum, SocketListener *listener)
    : mFd(fd), mUseCmdNum(useCmdNum), mListener(listener) {
    // Only an owned descriptor is put in mOwnedFd, and closeLocked shuts down the socket only in
    // that case; I/O uses mFd either way.
    if (owned) mOwnedFd.reset(fd);
    struct ucred cred;
    socklen_t credLen = sizeof(cred);
    if (fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) == 0 && cred.pid > 0)
        mPid = cred.pid;
}

SocketClient::~SocketClient() = default;

int SocketClient::sendMsg(int code, const char *msg, bool addErrno) {
    return sendMsg(code, msg, addErrno, mUseCmdNum);
}

int SocketClient::sendMsg(int code, const char *msg, bool addErrno, bool useCmdNum) {
    // Saved before anything else, because the calls below may change errno before it is turned
    // into text.
    const int err = errno;
    char head[32];
    const int n = useCmdNum ? snprintf(head, sizeof(head), "%d %d ", code, getCmdNum())
                            : snprintf(head, sizeof(head), "%d ", code);
    std::string text(head, static_cast<size_t>(n));
    text += msg != nullptr ? msg : "";
    if (addErrno) {
        text += ": ";
        text += strerror(err);
    }
    // The extra byte sends the terminating NUL, which marks the end of the message: code 200 with
    // "ok" and no command number goes out as 7 bytes.
    return sendData(text.c_str(), text.size() + 1);
}

int SocketClient::sendMsg(const char *msg) {
    if (msg == nullptr) msg = "";
    return sendData(msg, strlen(msg) + 1);
}

int SocketClient::sendData(const void *data, size_t len) {
    const char *p = static_cast<const char *>(data);
    // These flags carry the outcome out of the locked block, so that logging and waking the
    // listener happen with mLock released.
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
        while (mOutPos == mOut.size() && len > 0) {
            // MSG_DONTWAIT keeps a slow reader from blocking the sender while it holds the lock,
            // and MSG_NOSIGNAL turns a broken connection into an error instead of SIGPIPE.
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
            // Only unsent bytes count, and reaching the limit exactly is still accepted. Beyond it
            // the client is closed, since dropping part of a message would garble the stream.
            if (queued + len > kMaxQueuedBytes) {
                overflow = true;
                closeLocked();
            } else {
                mOut.insert(mOut.end(), p, p + len);
            }
            wake = true;
        }
    }
    if (overflow)
        __android_log_print(ANDROID_LOG_WARN, kTag,
                            "Disconnecting client (pid %d, fd %d): it reads nothing and %zu bytes "
                            "are queued for it",
                            static_cast<int>(mPid), mFd, queued + len);
    if (wake) wakeListener();
    // Asked again under the lock, so a close by another thread in between is reported too. A 0
    // means sent or queued, not that the peer has read it.
    if (isClosed()) {
        errno = EPIPE;
        return -1;
    }
    return 0;
}

bool SocketClient::isClosed() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mClosed;
}

void SocketClient::close() {
    std::lock_guard<std::mutex> lock(mLock);
    closeLocked();
}

// The caller must hold mLock. Swapping with an empty vector frees the queue's memory, which clear
// would keep, and mOutPos must return to 0 with it or queuedBytes would wrap below zero.
void SocketClient::closeLocked() {
    if (mClosed) return;
    mClosed = true;
    std::vector<char>().swap(mOut);
    mOutPos = 0;
    // Let the peer see the end at once; the descriptor is closed when the
    // listener drops the client.
    if (mOwnedFd.ok()) shutdown(mFd, SHUT_RDWR);
}

size_t SocketClient::queuedBytes() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mOut.size() - mOutPos;
}

void SocketClient::flush() {
    std::lock_guard<std::mutex> lock(mLock);
    sendQueuedLocked();
}

void SocketClient::sendQueuedLocked() {
    while (!mClosed && mOutPos < mOut.size()) {
        const ssize_t n =
            ::send(mFd, mOut.data() + mOutPos, mOut.size() - mOutPos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            mOutPos += static_cast<size_t>(n);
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
    } else if (mOutPos >= kBackPressureBytes && mOutPos * 2 >= mOut.size()) {
        // Sent bytes are cut off only when they make up at least half of a large buffer, so a cut
        // never moves more bytes than were sent: with 60 of 100 parts sent, 40 move.
        mOut.erase(mOut.begin(), mOut.begin() + static_cast<std::ptrdiff_t>(mOutPos));
        mOutPos = 0;
    }
}

// Each successful read overwrites mIn from its start, so earlier input must be consumed first. A
// result of 0 (the peer has ended) or -1 leaves the buffer and its positions as they were.
ssize_t SocketClient::readInput() {
    for (;;) {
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
    // Consuming more than is left is cut to what is left, so mInPos cannot pass mInLen.
    mInPos += n < inputLength() ? n : inputLength();
    if (mInPos == mInLen) mInPos = mInLen = 0;
}

void SocketClient::wakeListener() {
    if (mListener != nullptr) mListener->wake();
}
