#include "platform/host/LogSink.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

bool keepsEveryLine(const struct stat &st) {
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

size_t countLines(const char *text, size_t len) {
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) n += text[i] == '\n';
    return n;
}

}  // namespace

void LogSink::open(const char *path) {
    close();
    mOpen = true;
    if (path != nullptr && path[0] != '\0') {
        // Non-blocking from the start: a FIFO nobody reads fails at once
        // (and standard error is taken) instead of holding the first line.
        UniqueFd fd(
            ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
        struct stat st;
        if (fd.ok() && fstat(fd.get(), &st) == 0) {
            if (keepsEveryLine(st)) {
                const int flags = fcntl(fd.get(), F_GETFL);
                if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
                mKind = Kind::Blocking;
            } else {
                mKind = Kind::NonBlocking;
            }
            mFd = fd.get();
            mOwnedFd = std::move(fd);
            return;
        }
    }
    takeStandardError();
}

void LogSink::takeStandardError() {
    mFd = STDERR_FILENO;
    struct stat st;
    if (fstat(STDERR_FILENO, &st) != 0) {
        // Closed: whatever later takes descriptor 2 is not ours to write to.
        mKind = Kind::None;
        mFd = -1;
        return;
    }
    if (keepsEveryLine(st)) {
        mKind = Kind::Blocking;
        return;
    }
    if (S_ISSOCK(st.st_mode)) {
        mKind = Kind::Socket;
        return;
    }
    // A pipe or a terminal opened again is a description of our own, whose
    // O_NONBLOCK changes nothing for the other processes that share ours.
    UniqueFd own(
        ::open("/proc/self/fd/2", O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat ownSt;
    if (own.ok() && fstat(own.get(), &ownSt) == 0 && ownSt.st_dev == st.st_dev &&
        ownSt.st_ino == st.st_ino) {
        mKind = Kind::NonBlocking;
        mFd = own.get();
        mOwnedFd = std::move(own);
        return;
    }
    mKind = Kind::Polled;
}

void LogSink::close() {
    mOwnedFd.reset();
    mFd = -1;
    mKind = Kind::None;
    mOpen = false;
    mPendingLen = 0;
}

ssize_t LogSink::attempt(const char *data, size_t len) {
    for (;;) {
        ssize_t n = -1;
        switch (mKind) {
            case Kind::None:
            case Kind::Blocking:  // not written through here
                return -1;
            case Kind::NonBlocking:
                n = ::write(mFd, data, len);
                break;
            case Kind::Socket:
                n = ::send(mFd, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
                break;
            case Kind::Polled: {
                struct pollfd pfd = {mFd, POLLOUT, 0};
                const int ready = poll(&pfd, 1, 0);
                if (ready < 0 && errno == EINTR) continue;
                if (ready <= 0 || (pfd.revents & POLLOUT) == 0) return -1;
                // A pipe that polls writable takes PIPE_BUF bytes without waiting.
                n = ::write(mFd, data, len < PIPE_BUF ? len : PIPE_BUF);
                break;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? n : -1;
    }
}

size_t LogSink::writeSome(const char *data, size_t len) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = attempt(data + done, len - done);
        if (n < 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void LogSink::write(const char *text, size_t len, bool withNotice) {
    if (mKind == Kind::Blocking) {
        while (len > 0) {
            const ssize_t n = ::write(mFd, text, len);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text += n;
            len -= static_cast<size_t>(n);
        }
        if (withNotice) mDropped = 0;
        return;
    }
    const size_t noticeLines = withNotice ? 1 : 0;
    // The rest of a cut line goes first, so that no line is ever followed
    // by another before its newline.
    if (mPendingLen > 0) {
        const size_t n = writeSome(mPending, mPendingLen);
        memmove(mPending, mPending + n, mPendingLen - n);
        mPendingLen -= n;
        if (mPendingLen > 0) {
            mDropped += countLines(text, len) - noticeLines;
            return;
        }
    }
    const size_t n = writeSome(text, len);
    if (n == len) {
        if (withNotice) mDropped = 0;
        return;
    }
    size_t resume = n;
    if (n > 0 && text[n - 1] != '\n') {
        // A line was cut: keep its end to finish it first next time.
        const char *eol = static_cast<const char *>(memchr(text + n, '\n', len - n));
        const size_t tail = eol != nullptr ? static_cast<size_t>(eol - (text + n)) + 1 : len - n;
        const size_t kept = tail < kPendingMax ? tail : kPendingMax;
        memcpy(mPending, text + n, kept);
        if (kept < tail) mPending[kept - 1] = '\n';
        mPendingLen = kept;
        resume = n + tail;
    }
    // The notice got through (or will be finished): the count starts afresh.
    const bool noticeOut = withNotice && n > 0;
    if (noticeOut) mDropped = 0;
    mDropped += countLines(text + resume, len - resume) - (withNotice && !noticeOut ? 1 : 0);
}
