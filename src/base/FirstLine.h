#pragma once
// The one rule for reading a line of an attribute or file, written once: the
// characters up to and including the first newline (the newline stays, as
// fgets keeps it), at most size-1 of them (a longer line is cut there),
// NUL-terminated. The bytes come in pieces, as a reader gets them; the line
// ends at its newline, when the buffer is full, or when the source ends. A
// reader that wants the value alone cuts it with TextUtil::cutAtNewline.

#include <cstddef>

class FirstLine {
  public:
    // out: size bytes (at least 1), emptied here.
    FirstLine(char *out, size_t size);

    // Takes bytes of data into the line until it ends; returns how many it took.
    size_t take(const char *data, size_t len);
    // True once the newline was taken or the buffer is full.
    bool ended() const { return mEnded; }
    // The characters taken, newline included.
    size_t length() const { return mUsed; }

  private:
    char *mOut;
    size_t mSize;
    size_t mUsed = 0;
    bool mEnded = false;
};
