#pragma once
// A raw client of the NUL-framed command protocol: one Unix stream
// connection, commands "SEQ WORDS\0" out, frames "CODE [SEQ] TEXT\0" in.
// The same code drives the daemon and the reference server.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "OwnedFd.h"

class FrameClient {
  public:
    FrameClient() = default;

    // Connects to the socket at path; false (errno set) on failure.
    bool connectTo(const std::string &path);
    bool connected() const { return mFd.valid(); }
    int fd() const { return mFd.get(); }
    void close() { mFd.reset(); }

    // Writes all of data; false when the connection fails.
    bool sendAll(const void *data, size_t len);
    // Sends "SEQ COMMAND\0".
    bool sendCommand(int seq, std::string_view command);

    // Next complete frame (without its NUL) into *frame; blocks. False on
    // end of stream or error.
    bool readFrame(std::string_view *frame);
    // Frames already buffered can be taken without blocking: this reads what
    // the socket holds now (non-blocking) and returns false on end/error.
    bool fillNonBlocking();
    // Takes a buffered frame without reading; false when none is complete.
    bool takeBuffered(std::string_view *frame);

    // Sends one command and waits for its final reply (a frame that is not
    // a broadcast "6xx ..." and not a continuation 1xx). The reply must carry
    // seq; its code goes to *code and its text after "CODE SEQ " to *text.
    // Broadcasts seen on the way are counted in broadcasts().
    bool roundTrip(int seq, std::string_view command, int *code, std::string *text);

    uint64_t broadcasts() const { return mBroadcasts; }

    // Splits "CODE SEQ TEXT" / "6xx TEXT": code and, for a reply, seq.
    static bool parseReply(std::string_view frame, int *code, int *seq, std::string_view *text);
    // A broadcast: "6xx TEXT" (600 interface changes, 610 mode trials).
    static bool isBroadcast(std::string_view frame) {
        return frame.size() >= 4 && frame[0] == '6' && frame[1] >= '0' && frame[1] <= '9' &&
               frame[2] >= '0' && frame[2] <= '9' && frame[3] == ' ';
    }

  private:
    bool fill(bool block);

    OwnedFd mFd;
    std::string mBuf;  // bytes read and not yet consumed
    size_t mPos = 0;   // start of the unconsumed part of mBuf
    uint64_t mBroadcasts = 0;
};
