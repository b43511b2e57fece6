#pragma once
// A raw client of a command socket for tests: connects to a path or takes a
// descriptor, sends any bytes, and reads NUL-framed messages with timeouts
// (generous ones, only so that a fault cannot hang the suite). Replies are
// parsed as "CODE SEQ TEXT" (or "CODE TEXT" without sequence numbers),
// broadcasts as "6xx TEXT"; broadcasts met while waiting for a reply are kept.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/UniqueFd.h"

struct WireMessage {
    int code = -1;           // -1 when the message does not start with a code
    int seq = 0;             // the reply's sequence number (0 for broadcasts)
    bool broadcast = false;  // a 6xx message
    std::string text;        // what follows the code (and the sequence number)
    std::string raw;         // the whole message without its NUL
};

class TestClient {
  public:
    static constexpr int kTimeoutMs = 10000;

    TestClient() = default;
    // Connects to the socket at path; connected() tells whether it worked.
    explicit TestClient(const std::string &path, bool withSeq = true);
    explicit TestClient(UniqueFd fd, bool withSeq = true);

    bool connected() const { return mFd.ok(); }
    int fd() const { return mFd.get(); }
    void close() { mFd.reset(); }

    // Sends all of bytes (never raising SIGPIPE); false on error.
    bool send(const std::string &bytes);
    // Sends "SEQ LINE" and its NUL.
    bool sendCommand(int seq, const std::string &line);

    // The next message, broadcasts included; nullopt on timeout or end of stream.
    std::optional<WireMessage> readMessage(int timeoutMs = kTimeoutMs);
    // The lines of the next reply, up to and including its final line (a code
    // outside 100-199 and not a broadcast); broadcasts met go to broadcasts().
    // Incomplete (without a final line) on timeout or end of stream.
    std::vector<WireMessage> readReply(int timeoutMs = kTimeoutMs);
    // The raw texts of every message up to and including the final reply
    // carrying seq (broadcasts go to broadcasts()); empty when it never came.
    std::vector<std::string> readUntilSeq(int seq, int timeoutMs = kTimeoutMs);
    // Sends one command and returns its reply's raw lines.
    std::vector<std::string> command(int seq, const std::string &line);

    // A slow reader: each read takes at most chunk bytes and is followed by a
    // pause of pauseMs.
    void setReadPace(size_t chunk, int pauseMs) {
        mReadChunk = chunk;
        mReadPauseMs = pauseMs;
    }

    std::vector<WireMessage> &broadcasts() { return mBroadcasts; }
    // Reads until the peer ends the stream: true then, with the count of bytes
    // read meanwhile in *bytes; false on timeout.
    bool waitForEnd(size_t *bytes = nullptr, int timeoutMs = kTimeoutMs);
    bool endOfStream() const { return mEof; }

    static WireMessage parse(const std::string &raw, bool withSeq);

  private:
    // Reads what is there, waiting until the deadline for something; false at
    // end of stream or timeout.
    bool fill(long long deadlineMs);

    UniqueFd mFd;
    bool mWithSeq = true;
    bool mEof = false;
    std::string mBuf;
    size_t mReadChunk = 65536;
    int mReadPauseMs = 0;
    std::vector<WireMessage> mBroadcasts;
};

// Milliseconds of the monotonic clock, for deadlines.
long long monotonicMs();
