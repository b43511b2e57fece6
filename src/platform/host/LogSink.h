#pragma once
// Where the log's lines go, written so that the log never holds the daemon up.
//
// A regular file (or block device) takes every line with ordinary blocking
// writes. Any other sink (a pipe, a terminal, a socket) is written without
// waiting: what it cannot take at once is dropped and counted, and the caller
// puts a line with the count before the next lines (see dropped()). The shared
// standard error description is never switched to non-blocking mode: a pipe
// or terminal is reopened privately through /proc/self/fd, a socket is sent to
// with MSG_DONTWAIT, and only when neither works is the shared descriptor
// written after a zero-timeout poll, at most PIPE_BUF bytes at a time.
// A line cut by a short write is finished before anything else is written.
// Not thread-safe: the log calls it under its own lock.

#include <sys/types.h>

#include <cstddef>

#include "base/UniqueFd.h"

class LogSink {
  public:
    // Room kept for the end of a line that a short write cut.
    static constexpr size_t kPendingMax = 16384;

    // How the sink is written.
    enum class Kind {
        None,         // nothing to write to: every line is dropped
        Blocking,     // a file on disk: every line is kept
        NonBlocking,  // a descriptor of our own in O_NONBLOCK mode
        Socket,       // a socket, sent to with MSG_DONTWAIT
        Polled,       // a shared descriptor, written only when poll says it takes data
    };

    LogSink() = default;
    LogSink(const LogSink &) = delete;
    LogSink &operator=(const LogSink &) = delete;

    // Opens the file at path for appending, or, when path is null, empty or
    // cannot be opened, takes standard error.
    void open(const char *path);
    void close();
    bool isOpen() const { return mOpen; }
    Kind kind() const { return mKind; }

    // Lines dropped since the last notice got through.
    unsigned long long dropped() const { return mDropped; }
    // Writes whole lines (text ends in a newline). withNotice: the first line
    // is the notice of dropped() lines; once it gets through the count starts
    // again from the lines dropped after it.
    void write(const char *text, size_t len, bool withNotice);

  private:
    void takeStandardError();
    // One try at writing without waiting: the bytes taken, or -1 when the sink
    // would block or failed.
    ssize_t attempt(const char *data, size_t len);
    // Writes as much as the sink takes without waiting; the count written.
    size_t writeSome(const char *data, size_t len);

    bool mOpen = false;
    Kind mKind = Kind::None;
    int mFd = -1;
    UniqueFd mOwnedFd;
    unsigned long long mDropped = 0;
    char mPending[kPendingMax];
    size_t mPendingLen = 0;
};
