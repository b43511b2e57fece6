/*
 * Speaks the NUL-framed protocol over a Unix stream socket. Received bytes gather in mBuf through
 * fill, and takeBuffered cuts frames out of it by moving mPos. The frames are views into mBuf, so
 * one is good until the next fill or connectTo. roundTrip builds on both directions: it sends a
 * command, then reads frames until the final reply.
 */
#include "FrameClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool FrameClient::connectTo(const std::string &path) {
    // Bytes left from an earlier connection must not be taken for the start of a frame on the new
    // one.
    mBuf.clear();
    mPos = 0;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An equal size is refused too, as the terminating NUL must fit.
    if (path.size() >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    OwnedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return false;
    if (connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0)
        return false;
    mFd = std::move(fd);
    return true;
}

bool FrameClient::sendAll(const void *data, size_t len) {
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the benchmark.
        const ssize_t n = send(mFd.get(), p, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool FrameClient::sendCommand(int seq, std::string_view command) {
    char buf[512];
    const int head = snprintf(buf, sizeof(buf), "%d ", seq);
    // Number, space, command and NUL share the 512 bytes: with seq 7 the head takes 2, which
    // leaves 509 for the command.
    if (head < 0 || static_cast<size_t>(head) + command.size() + 1 > sizeof(buf)) return false;
    memcpy(buf + head, command.data(), command.size());
    buf[static_cast<size_t>(head) + command.size()] = '\0';
    return sendAll(buf, static_cast<size_t>(head) + command.size() + 1);
}

bool FrameClient::fill(bool block) {
    // Consumed bytes are dropped here and not in takeBuffered, which would invalidate the view it
    // has just returned. A partly consumed buffer is moved down only after 64 KiB, so that small
    // frames do not each cost a copy.
    if (mPos > 0 && mPos == mBuf.size()) {
        mBuf.clear();
        mPos = 0;
    } else if (mPos > 65536) {
        mBuf.erase(0, mPos);
        mPos = 0;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = recv(mFd.get(), chunk, sizeof(chunk), block ? 0 : MSG_DONTWAIT);
        if (n > 0) {
            mBuf.append(chunk, static_cast<size_t>(n));
            return true;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        // Nothing to read is a success: the connection is still up.
        if (!block && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

bool FrameClient::fillNonBlocking() {
    return fill(false);
}

bool FrameClient::takeBuffered(std::string_view *frame) {
    const size_t nul = mBuf.find('\0', mPos);
    // An incomplete frame stays in mBuf, and mPos does not move, until a later fill brings its
    // NUL.
    if (nul == std::string::npos) return false;
    *frame = std::string_view(mBuf).substr(mPos, nul - mPos);
    mPos = nul + 1;
    return true;
}

bool FrameClient::readFrame(std::string_view *frame) {
    while (!takeBuffered(frame)) {
        if (!fill(true)) return false;
    }
    return true;
}

// "200 7 ok" gives code 200, seq 7 and text "ok"; "600 x" gives code 600, seq -1 and text "x".
bool FrameClient::parseReply(std::string_view frame, int *code, int *seq, std::string_view *text) {
    if (frame.size() < 4 || frame[3] != ' ') return false;
    int c = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (frame[i] < '0' || frame[i] > '9') return false;
        c = c * 10 + (frame[i] - '0');
    }
    *code = c;
    std::string_view rest = frame.substr(4);
    if (c >= 600 && c < 700) {
        *seq = -1;
        *text = rest;
        return true;
    }
    size_t i = 0;
    bool neg = false;
    if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) neg = rest[i++] == '-';
    long v = 0;
    const size_t digits = i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && v < 1L << 32)
        v = v * 10 + (rest[i++] - '0');
    if (i == digits) return false;
    *seq = static_cast<int>(neg ? -v : v);
    if (i < rest.size() && rest[i] == ' ') ++i;
    *text = rest.substr(i);
    return true;
}

bool FrameClient::roundTrip(int seq, std::string_view command, int *code, std::string *text) {
    if (!sendCommand(seq, command)) return false;
    std::string_view frame;
    while (readFrame(&frame)) {
        int c = 0;
        int s = 0;
        std::string_view t;
        if (!parseReply(frame, &c, &s, &t)) return false;
        if (c >= 600 && c < 700) {
            ++mBroadcasts;
            continue;
        }
        if (c >= 100 && c < 200) continue;
        if (s != seq) return false;
        *code = c;
        // Copied, since t points into mBuf.
        if (text) text->assign(t);
        return true;
    }
    return false;
}
