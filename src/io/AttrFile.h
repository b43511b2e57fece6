#pragma once
// One open attribute or file, owned for its lifetime (closed on destruction).
// Paths are given as the daemon forms them; the root is added here. Writing
// never creates a file: sysfs attributes and device nodes are the kernel's.

#include <sys/types.h>

#include <cstddef>

class AttrFile {
  public:
    enum Mode { Read, Write, ReadWrite };

    AttrFile() = default;
    AttrFile(const char *path, Mode mode);
    ~AttrFile();
    AttrFile(AttrFile &&other) noexcept;
    AttrFile &operator=(AttrFile &&other) noexcept;
    AttrFile(const AttrFile &) = delete;
    AttrFile &operator=(const AttrFile &) = delete;

    bool isOpen() const { return mFd >= 0; }
    // errno of a failed open (0 when open).
    int error() const { return mError; }
    // errno of the last read that failed (0 when none did): an end of the
    // content and a read error both end readLine and readAll.
    int readError() const { return mReadError; }
    int fd() const { return mFd; }

    // Reads a line by FirstLine's rule (as fgets: at most size-1 characters,
    // up to and including the first newline, NUL-terminated). False when
    // nothing could be read.
    bool readLine(char *buf, size_t size);
    // Reads the raw content, at most size-1 bytes, NUL-terminated; returns the count.
    size_t readAll(char *buf, size_t size);
    // Raw read of up to n bytes; -1 on error.
    ssize_t read(void *buf, size_t n);
    // Moves the file offset like lseek (what readLine has read ahead stays
    // in its buffer); the new offset, or -1 with errno set.
    off_t seek(off_t offset, int whence);
    // Writes all of data (one write call for attribute-sized data; a short
    // write is completed); false with errno set on failure.
    bool write(const void *data, size_t len);
    bool write(const char *text);
    // Flushes what was written to the device (fsync); false with errno set.
    bool flush();
    void close();

    // The daemon's one reader of a file's first line: buf is emptied, path
    // opened and its first line read by FirstLine's rule. The line's length
    // (0 for an empty file), or -1 when the file cannot be opened (*err, when
    // given, then holds the reason).
    static ssize_t firstLine(const char *path, char *buf, size_t size, int *err);
    // firstLine, false when the file cannot be opened (errno then holds the
    // reason) or is empty.
    static bool readFirstLine(const char *path, char *buf, size_t size);
    // Opens path for writing and writes text; false when it cannot be opened.
    static bool writeText(const char *path, const char *text);

  private:
    // What the history shows as the value a write replaced.
    static constexpr size_t kHistoryValueMax = 256;
    static constexpr int kReplacedNone = -1;     // opened for reading too: read at the write
    static constexpr int kReplacedAbsent = -2;   // there was no file to read
    static constexpr int kReplacedUnknown = -3;  // not read (a write-only node, a read error)
    static constexpr int kReplacedFailedSeek = -4;

    bool fill();
    // Keeps the content of the file at hostPath (up to mBuf's size) as the
    // value the coming write replaces; only while the history records.
    void keepReplaced(const char *hostPath);
    // readLine's work: the line's length.
    size_t lineInto(char *buf, size_t size);

    int mFd = -1;
    int mError = 0;
    int mReadError = 0;
    char mPath[256] = {};  // the daemon's form of the path, for the trace
    // Read-ahead buffer for readLine.
    char mBuf[512];
    size_t mBufPos = 0;
    size_t mBufLen = 0;
    bool mEof = false;
    // Opened for writing: the bytes of mBuf that the write replaces, or one
    // of the kReplaced values.
    int mReplaced = kReplacedNone;
};
