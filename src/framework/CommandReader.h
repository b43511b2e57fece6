#pragma once
// Frames the byte stream of one client into commands: each command ends at a
// NUL, several may come in one read and one may span several reads. A command
// longer than CommandParser::kMaxCommand is not kept: it is reported once, when
// its NUL arrives, and everything up to that NUL is dropped.

#include <cstddef>
#include <vector>

#include "framework/CommandParser.h"
#include "framework/SequenceNumber.h"

class CommandReader {
  public:
    enum Result {
        NeedMore,  // every byte taken, no command complete yet
        Complete,  // command() holds one complete command (maybe empty)
        TooLong,   // an over-long command ended; tooLongSeq() gives its number
    };

    // Takes bytes from data[0..len) up to and including the NUL of the next
    // command; *used tells how many were taken.
    Result take(const char *data, size_t len, size_t *used);

    // The command of the last Complete, without its NUL; valid until the next
    // take and, when the command lay whole in the data given, as long as that data.
    const char *command() const { return mCommand; }
    size_t length() const { return mCommandLen; }
    // The sequence number of the last TooLong command when its first word was a valid one, else 0.
    int tooLongSeq() const { return mSeq.value(); }
    // True while the bytes of an incomplete command are held.
    bool partial() const { return (mLen > 0 && !mComplete) || mDropping; }

  private:
    void feedFirstWord(const char *data, size_t len);

    // Bytes of a command split across reads; a command that lies whole in one
    // read is taken where it lies, so an idle client holds no buffer.
    std::vector<char> mBuf;
    size_t mLen = 0;
    const char *mCommand = "";
    size_t mCommandLen = 0;
    bool mComplete = false;  // mBuf holds the last complete command: start afresh
    bool mDropping = false;  // past the limit: dropping up to the NUL
    // The first word of the command being dropped, checked as it passes.
    SequenceNumber mSeq;
    bool mFirstWordOpen = true;
};
