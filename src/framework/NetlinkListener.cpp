/*
 * Moves messages from a netlink socket to handleEvent on one thread. runListener polls the socket
 * and a wake pipe, takeWaiting runs batches through takeBatch, and onDataAvailable receives one
 * message and checks sender, size and format, in that order, before the handler sees it. One
 * buffer and one event are reused for all messages, so a handler must copy what it wants to keep.
 * A refused message does not end the loop; a failed poll or receive does. The pipe exists before
 * the thread starts and is closed only after it was joined.
 */
#include "framework/NetlinkListener.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/AccessTrace.h"
#include "base/ProcessClock.h"
#include "platform/Log.h"

namespace {

constexpr const char *kTag = "LumenarD";

// Credentials of the sender, from the SCM_CREDENTIALS control message.
bool senderCredentials(msghdr *msg, ucred *out) {
    // The control data did not fit, so the credentials may be missing or cut.
    if (msg->msg_flags & MSG_CTRUNC) return false;
    for (cmsghdr *c = CMSG_FIRSTHDR(msg); c != nullptr; c = CMSG_NXTHDR(msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
            c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            memcpy(out, CMSG_DATA(c), sizeof(ucred));
            return true;
        }
    }
    return false;
}

}  // namespace

NetlinkListener::NetlinkListener(int socket, int format) : mSocket(socket), mFormat(format) {}

void NetlinkListener::setSocketName(const char *name) {
    snprintf(mSocketName, sizeof(mSocketName), "%s", name != nullptr ? name : "");
}

NetlinkListener::~NetlinkListener() {
    if (mRunning) stopListener();
    closeWakePipe();
}

void NetlinkListener::closeWakePipe() {
    if (mWakeRead >= 0) close(mWakeRead);
    if (mWakeWrite >= 0) close(mWakeWrite);
    // Makes a second call harmless: the destructor calls this again after stopListener.
    mWakeRead = mWakeWrite = -1;
}

int NetlinkListener::startListener() {
    if (mRunning) {
        errno = EBUSY;
        return -1;
    }
    // F_GETFD changes nothing and fails when the descriptor is not open.
    if (mSocket < 0 || fcntl(mSocket, F_GETFD) < 0) {
        errno = EBADF;
        return -1;
    }
    if (mFormat != NetlinkEvent::kFormatText && mFormat != NetlinkEvent::kFormatBinary) {
        errno = EINVAL;
        return -1;
    }
    const char *allow = getenv("LUMENARD_UEVENT_ALLOW_ROOT");
    // Only the exact text "1" allows it. Read before the thread is created, which then sees a
    // settled value.
    mAllowRoot = allow != nullptr && strcmp(allow, "1") == 0;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    mWakeRead = fds[0];
    mWakeWrite = fds[1];
    const int rc = pthread_create(&mThread, nullptr, threadStart, this);
    if (rc != 0) {
        closeWakePipe();
        // pthread_create returns its error instead of setting errno; assigned after the closing,
        // which could overwrite it.
        errno = rc;
        return -1;
    }
    // Stays true when the thread ends by itself after a socket failure, so that stopListener still
    // joins it.
    mRunning = true;
    return 0;
}

int NetlinkListener::stopListener() {
    if (!mRunning) {
        errno = EINVAL;
        return -1;
    }
    const char byte = 0;
    while (write(mWakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
    // The thread polls the pipe until it ends; closing it earlier could leave it polling a
    // descriptor number that was reused.
    pthread_join(mThread, nullptr);
    mRunning = false;
    closeWakePipe();
    return 0;
}

void *NetlinkListener::threadStart(void *self) {
    static_cast<NetlinkListener *>(self)->runListener();
    return nullptr;
}

void NetlinkListener::runListener() {
    for (;;) {
        pollfd fds[2] = {{mWakeRead, POLLIN, 0}, {mSocket, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "Netlink listener stopped: poll failed: %s", strerror(errno));
            return;
        }
        // A stop goes before waiting messages. The byte is never read, so the pipe stays readable
        // and stopRequested sees the same request.
        if (fds[0].revents != 0) return;
        if (fds[1].revents & POLLNVAL) {
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "Netlink listener stopped: the socket is not open");
            return;
        }
        if (fds[1].revents == 0) continue;
        // Other flags such as POLLERR also lead to a receive, whose errno tells a passing overrun
        // from a lasting failure.
        bool ok = takeWaiting();
        // Work put off while taking the messages, each piece after a fresh
        // look at the socket. When the socket has failed, what was taken
        // before is still acted on.
        while (runDeferred()) {
            if (stopRequested()) return;
            if (ok) ok = takeWaiting();
        }
        if (!ok) return;
    }
}

bool NetlinkListener::takeBatch(bool *empty) {
    *empty = false;
    onBatchBegin();
    bool ok = true;
    // Refused messages and interrupted receives use up the batch too. A failure only ends the
    // loop, so onBatchEnd still follows onBatchBegin.
    for (int i = 0; i < kBatchMax && ok && !*empty; ++i) ok = onDataAvailable(mSocket, empty);
    onBatchEnd();
    return ok;
}

bool NetlinkListener::takeWaiting() {
    // Counts whole batches, 1024 / 64 = 16 at most. With 150 messages waiting, the batches take
    // 64, 64 and 22, the last one then finding the socket empty. With exactly 64, a second batch
    // runs without any message, so the batch hooks must cope with an empty one.
    for (int taken = 0; taken < kLookMax; taken += kBatchMax) {
        bool empty = false;
        if (!takeBatch(&empty)) return false;
        if (empty) break;
    }
    return true;
}

bool NetlinkListener::stopRequested() const {
    pollfd wake{mWakeRead, POLLIN, 0};
    // A timeout of 0 only looks and never waits.
    return poll(&wake, 1, 0) > 0;
}

bool NetlinkListener::senderTrusted(unsigned port, unsigned groups, unsigned uid) const {
    // Tested first, so port 0 alone is not enough. With mAllowRoot set, uid 0 on port 1234 passes
    // with groups 0 and is refused with groups 1.
    if (uid != 0) return false;
    if (port == 0) return true;  // the kernel
    // A root process, only by unicast to this socket and only when allowed.
    return mAllowRoot && groups == 0;
}

bool NetlinkListener::onDataAvailable(int socket, bool *empty) {
    *empty = false;
    sockaddr_nl src{};
    // Room for one ucred and 64 bytes more, aligned because the CMSG macros read headers in place.
    // Anything larger sets MSG_CTRUNC, and the message is refused.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + 64];
    iovec iov{mBuffer, NetlinkEvent::kMaxMessage};
    msghdr msg{};
    msg.msg_name = &src;
    msg.msg_namelen = sizeof(src);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);

    // MSG_TRUNC: the result is the datagram's full length even when longer.
    AccessTrace::record("socket", "read", mSocketName);
    // Without MSG_DONTWAIT the receive after the last message would block, and the batch would
    // never end. n may exceed the buffer, so it is not used as a length to decode until the size
    // check below.
    const ssize_t n = recvmsg(socket, &msg, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            *empty = true;
            return true;
        }
        // empty stays false, so the batch simply tries again.
        if (errno == EINTR) return true;
        if (errno == ENOBUFS) {
            // The socket still works after an overrun, so listening goes on.
            dropped("Netlink receive buffer overrun: messages were lost");
            return true;
        }
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Netlink listener stopped: recvmsg failed: %s",
                            strerror(errno));
        return false;
    }

    ucred cred{};
    if (msg.msg_namelen < sizeof(src) || src.nl_family != AF_NETLINK ||
        !senderCredentials(&msg, &cred)) {
        if (mJournal != nullptr) mJournal->dropped("no sender address or credentials");
        dropped("Dropped netlink message without sender address or credentials");
        return true;
    }
    if (!senderTrusted(src.nl_pid, src.nl_groups, cred.uid)) {
        if (mJournal != nullptr) mJournal->dropped("sender not trusted");
        dropped("Dropped netlink message from port %u (uid %u, groups 0x%x): sender not trusted",
                src.nl_pid, static_cast<unsigned>(cred.uid), src.nl_groups);
        return true;
    }
    const size_t len = static_cast<size_t>(n);
    if ((msg.msg_flags & MSG_TRUNC) || len > NetlinkEvent::kMaxMessage) {
        if (mJournal != nullptr) mJournal->dropped("too long");
        dropped("Dropped netlink message of %zu bytes: longer than %zu", len,
                NetlinkEvent::kMaxMessage);
        return true;
    }
    if (!mEvent.decode(mBuffer, len, mFormat)) {
        if (mJournal != nullptr) mJournal->dropped("malformed");
        dropped("Dropped malformed netlink message of %zu bytes: %s", len, mEvent.error());
        return true;
    }
    // Told before the handler runs, so the journal knows the message before handleEvent can report
    // one as superseded.
    if (mJournal != nullptr) mJournal->accepted(mEvent, ProcessClock::nowMs());
    handleEvent(&mEvent);
    return true;
}

void NetlinkListener::dropped(const char *fmt, ...) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (mDropLogged) {
        // Whole seconds are not enough: from 10.9 s to 11.5 s the seconds differ by 1, but the
        // smaller nanoseconds show that less than a second passed. At 11.95 s a line is logged
        // again.
        const bool withinSecond =
            now.tv_sec - mLastDropLog.tv_sec < 1 ||
            (now.tv_sec - mLastDropLog.tv_sec == 1 && now.tv_nsec < mLastDropLog.tv_nsec);
        if (withinSecond) {
            ++mDropsUnlogged;
            return;
        }
    }
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    // After one logged drop and three skipped ones, the next line logged says 3 more were dropped.
    if (mDropsUnlogged > 0)
        __android_log_print(ANDROID_LOG_WARN, kTag, "%s (%u more dropped since the last report)",
                            text, mDropsUnlogged);
    else
        __android_log_print(ANDROID_LOG_WARN, kTag, "%s", text);
    mLastDropLog = now;
    mDropLogged = true;
    mDropsUnlogged = 0;
}
