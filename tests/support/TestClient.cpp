/*
 * Speaks the command protocol as a client, with messages that end in a NUL. fill appends received
 * bytes to mBuf and readMessage cuts the first whole message from it, leaving later bytes for the
 * next call. readReply and readUntilSeq build on that and put broadcasts aside in mBroadcasts.
 * Each turns its timeout into one monotonic deadline, so many small reads cannot stretch it.
 */
#include "support/TestClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "framework/LocalSocket.h"

long long monotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TestClient::TestClient(const std::string &path, bool withSeq)
    : mFd(LocalSocket::connectTo(path.c_str())), mWithSeq(withSeq) {}

TestClient::TestClient(UniqueFd fd, bool withSeq) : mFd(std::move(fd)), mWithSeq(withSeq) {}

bool TestClient::send(const std::string &bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
        // test process. A short write goes round the loop again from off.
        const ssize_t n = ::send(mFd.get(), bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

bool TestClient::sendCommand(int seq, const std::string &line) {
    return send(std::to_string(seq) + " " + line + std::string(1, '\0'));
}

// Adds one chunk to mBuf. False means either the deadline or the end of the stream, and mEof tells
// which.
bool TestClient::fill(long long deadlineMs) {
    if (mEof || !mFd.ok()) return false;
    for (;;) {
        const long long left = deadlineMs - monotonicMs();
        if (left <= 0) return false;
        struct pollfd pfd = {mFd.get(), POLLIN, 0};
        const int n = poll(&pfd, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char chunk[65536];
        // A small mReadChunk together with mReadPauseMs makes this a slow reader, so that unread
        // data stays in the socket.
        const size_t want = mReadChunk < sizeof(chunk) ? mReadChunk : sizeof(chunk);
        const ssize_t got = recv(mFd.get(), chunk, want, MSG_DONTWAIT);
        // poll can report data that recv then does not find; the loop waits again with the time
        // that is left.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // An error other than these two counts as the end, just like an orderly close.
        if (got <= 0) {
            mEof = true;
            return false;
        }
        mBuf.append(chunk, static_cast<size_t>(got));
        if (mReadPauseMs > 0) usleep(static_cast<useconds_t>(mReadPauseMs) * 1000);
        return true;
    }
}

WireMessage TestClient::parse(const std::string &raw, bool withSeq) {
    WireMessage m;
    m.raw = raw;
    const size_t codeEnd = raw.find(' ');
    const std::string code = raw.substr(0, codeEnd);
    // Without a three-digit code the message is returned with only raw filled in.
    if (code.size() != 3 || code.find_first_not_of("0123456789") != std::string::npos) return m;
    m.code = std::atoi(code.c_str());
    m.broadcast = m.code >= 600 && m.code < 700;
    std::string rest = codeEnd == std::string::npos ? "" : raw.substr(codeEnd + 1);
    // Broadcasts carry no sequence number. With withSeq, "200 7 ok" gives code 200, seq 7 and text
    // "ok", while "601 7 ok" keeps "7 ok" as its text.
    if (withSeq && !m.broadcast) {
        const size_t seqEnd = rest.find(' ');
        m.seq = std::atoi(rest.substr(0, seqEnd).c_str());
        rest = seqEnd == std::string::npos ? "" : rest.substr(seqEnd + 1);
    }
    m.text = rest;
    return m;
}

std::optional<WireMessage> TestClient::readMessage(int timeoutMs) {
    const long long deadline = monotonicMs() + timeoutMs;
    for (;;) {
        const size_t nul = mBuf.find('\0');
        if (nul != std::string::npos) {
            WireMessage m = parse(mBuf.substr(0, nul), mWithSeq);
            mBuf.erase(0, nul + 1);
            return m;
        }
        if (!fill(deadline)) return std::nullopt;
    }
}

std::vector<WireMessage> TestClient::readReply(int timeoutMs) {
    const long long deadline = monotonicMs() + timeoutMs;
    std::vector<WireMessage> lines;
    for (;;) {
        const long long left = deadline - monotonicMs();
        // Even with no time left, a message already whole in mBuf is returned, because readMessage
        // looks there before it calls fill.
        auto m = readMessage(left > 0 ? static_cast<int>(left) : 0);
        // On timeout or end the lines read so far are returned, so a caller must check the last
        // code to know that the reply is complete.
        if (!m) return lines;
        if (m->broadcast) {
            mBroadcasts.push_back(*m);
            continue;
        }
        lines.push_back(*m);
        // Codes 100 to 199 announce more lines: 110, 110, 200 is one reply of three.
        if (m->code < 100 || m->code >= 200) return lines;
    }
}

std::vector<std::string> TestClient::readUntilSeq(int seq, int timeoutMs) {
    const long long deadline = monotonicMs() + timeoutMs;
    std::vector<std::string> raws;
    for (;;) {
        const long long left = deadline - monotonicMs();
        auto m = readMessage(left > 0 ? static_cast<int>(left) : 0);
        // Unlike readReply, this drops a partial result.
        if (!m) return {};
        if (m->broadcast) {
            mBroadcasts.push_back(*m);
            continue;
        }
        // Lines of other sequence numbers are kept too, so the result shows the order in which
        // replies arrived.
        raws.push_back(m->raw);
        if (m->seq == seq && (m->code < 100 || m->code >= 200)) return raws;
    }
}

std::vector<std::string> TestClient::command(int seq, const std::string &line) {
    if (!sendCommand(seq, line)) return {};
    std::vector<std::string> raws;
    for (const auto &m : readReply()) raws.push_back(m.raw);
    return raws;
}

bool TestClient::waitForEnd(size_t *bytes, int timeoutMs) {
    const long long deadline = monotonicMs() + timeoutMs;
    // Bytes received earlier but not yet read as messages count as well, NULs included.
    size_t total = mBuf.size();
    mBuf.clear();
    while (!mEof) {
        // fill also returns false at the end of the stream, so only a false without mEof is a
        // failure. In that case bytes is left untouched.
        if (!fill(deadline) && !mEof) return false;
        total += mBuf.size();
        mBuf.clear();
    }
    if (bytes != nullptr) *bytes = total;
    return true;
}
