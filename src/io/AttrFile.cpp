/*
 * Opens an attribute or file under the daemon's root and reads or writes it through one
 * descriptor. Line and whole-content reads share a read-ahead buffer that fill() refills, while
 * raw reads and seeks go straight to the descriptor. While the history records, each write also
 * notes the value it replaces: for a file opened for writing only, that value is taken before the
 * truncating open and held in the same buffer, otherwise it is read at the write's offset. A
 * failed open leaves the descriptor at -1, which the other methods check.
 */
#include "io/AttrFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/FileSystem.h"
#include "base/FirstLine.h"
#include "base/HistoryRing.h"
#include "base/IoTrace.h"
#include "base/TextUtil.h"
#include "io/RootedPath.h"

namespace {

// Nodes the daemon may only write (LED brightness, the framebuffer's BCSH):
// their value is not read before a write, so the history has it as unknown.
bool writeOnlyNode(const char *path) {
    const size_t n = strlen(path);
    // The length test keeps path + n - 5 from pointing before the start of a shorter path.
    return strncmp(path, "/sys/class/leds/", 16) == 0 ||
           (n >= 5 && strcmp(path + n - 5, "/bcsh") == 0);
}

}  // namespace

AttrFile::AttrFile(const char *path, Mode mode) {
    TextUtil::copy(mPath, sizeof(mPath), path);
    RootedPath rooted(path);
    if (!rooted.ok()) {
        mError = ENAMETOOLONG;
        errno = mError;
        return;
    }
    int flags = O_CLOEXEC;
    IoTrace::Op op = IoTrace::OpenRead;
    switch (mode) {
        case Read:
            flags |= O_RDONLY;
            break;
        case Write:
            // O_TRUNC without O_CREAT: old content goes at the open, and a missing file makes the
            // open fail.
            flags |= O_WRONLY | O_TRUNC;
            op = IoTrace::OpenWrite;
            break;
        case ReadWrite:
            flags |= O_RDWR;
            op = IoTrace::OpenReadWrite;
            break;
    }
    // Must come before the open below, which truncates the file and with it the value to keep.
    if (mode == Write && HistoryRing::on()) keepReplaced(rooted.c_str());
    do {
        mFd = FileSystem::open(rooted.c_str(), flags);
    } while (mFd < 0 && errno == EINTR);
    if (mFd < 0) {
        mError = errno;
        return;
    }
    IoTrace::record(op, mPath);
}

AttrFile::~AttrFile() {
    close();
}

AttrFile::AttrFile(AttrFile &&other) noexcept {
    *this = std::move(other);
}

// The whole buffer moves along with its positions, since it may hold unread input or the replaced
// value that mReplaced measures. The source is left with -1, so its destructor closes nothing.
AttrFile &AttrFile::operator=(AttrFile &&other) noexcept {
    if (this != &other) {
        close();
        mFd = std::exchange(other.mFd, -1);
        mError = other.mError;
        memcpy(mPath, other.mPath, sizeof(mPath));
        memcpy(mBuf, other.mBuf, sizeof(mBuf));
        mBufPos = other.mBufPos;
        mBufLen = other.mBufLen;
        mEof = other.mEof;
        mReplaced = other.mReplaced;
        mReadError = other.mReadError;
    }
    return *this;
}

void AttrFile::close() {
    if (mFd >= 0) {
        FileSystem::close(mFd);
        mFd = -1;
    }
}

// Overwrites the buffer, so callers use it only once mBufPos has reached mBufLen. The end of the
// content or a read error sets mEof, after which nothing more is read into the buffer.
bool AttrFile::fill() {
    if (mEof || mFd < 0) return false;
    ssize_t n;
    do {
        n = FileSystem::read(mFd, mBuf, sizeof(mBuf));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        if (n < 0) mReadError = errno;
        mEof = true;
        return false;
    }
    mBufPos = 0;
    mBufLen = static_cast<size_t>(n);
    return true;
}

bool AttrFile::readLine(char *buf, size_t size) {
    return lineInto(buf, size) > 0;
}

size_t AttrFile::lineInto(char *buf, size_t size) {
    if (buf == nullptr || size == 0) return 0;
    FirstLine line(buf, size);
    // Reads ahead only while the line lacks its end.
    while (!line.ended()) {
        if (mBufPos >= mBufLen && !fill()) break;
        mBufPos += line.take(mBuf + mBufPos, mBufLen - mBufPos);
    }
    const size_t used = line.length();
    if (HistoryRing::watchingReads()) HistoryRing::noteRead(mPath, buf, used);
    return used;
}

size_t AttrFile::readAll(char *buf, size_t size) {
    if (buf == nullptr || size == 0) return 0;
    size_t used = 0;
    // One byte stays free for the NUL. With size 1024 and two full reads of 512, the first pass
    // takes 512 and the second 511; the last byte waits in the buffer for the next call.
    while (used + 1 < size) {
        if (mBufPos >= mBufLen && !fill()) break;
        const size_t take = std::min(mBufLen - mBufPos, size - 1 - used);
        memcpy(buf + used, mBuf + mBufPos, take);
        mBufPos += take;
        used += take;
    }
    buf[used] = '\0';
    if (HistoryRing::watchingReads()) HistoryRing::noteRead(mPath, buf, used);
    return used;
}

// Bypasses the read-ahead buffer: bytes that readLine has already fetched are not returned here.
ssize_t AttrFile::read(void *buf, size_t n) {
    if (mFd < 0) return -1;
    ssize_t r;
    do {
        r = FileSystem::read(mFd, buf, n);
    } while (r < 0 && errno == EINTR);
    return r;
}

off_t AttrFile::seek(off_t offset, int whence) {
    if (mFd < 0) {
        errno = EBADF;
        return -1;
    }
    return FileSystem::seek(mFd, offset, whence);
}

void AttrFile::keepReplaced(const char *hostPath) {
    mReplaced = writeOnlyNode(mPath) ? kReplacedUnknown : kReplacedAbsent;
    if (mReplaced == kReplacedUnknown) return;
    // The content the truncating open is about to replace, kept in the
    // read-ahead buffer, which a file opened for writing does not use.
    const int fd = FileSystem::open(hostPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t n = FileSystem::read(fd, mBuf, sizeof(mBuf));
    FileSystem::close(fd);
    // A count of 0 means the file was there but empty, which the history tells apart from an
    // absent one.
    mReplaced = n >= 0 ? static_cast<int>(n) : kReplacedUnknown;
}

bool AttrFile::write(const void *data, size_t len) {
    if (mFd < 0) return false;
    IoTrace::record(IoTrace::Write, mPath, static_cast<const char *>(data), len);
    if (!HistoryRing::on()) return FileSystem::writeAll(mFd, data, len) == 0;

    // A file opened for reading and writing is written in place: what is
    // replaced are the bytes at the write's offset.
    char before[kHistoryValueMax];
    // From here on, a value of 0 or more is the number of bytes at old, and a negative one is a
    // marker.
    int replaced = mReplaced;
    const char *old = mBuf;
    if (replaced == kReplacedNone) {
        replaced = kReplacedUnknown;
        const off_t at = FileSystem::seek(mFd, 0, SEEK_CUR);
        const size_t want = len < sizeof(before) ? len : sizeof(before);
        // A descriptor that cannot seek is not read, as the offset could not be put back; the
        // value stays unknown and the write goes ahead.
        if (at >= 0) {
            const ssize_t n = FileSystem::read(mFd, before, want);
            // The read moved the offset: at 100 with 4 bytes to write, it now stands at 104 and
            // must return to 100. If that fails, the write is given up, since it would land in the
            // wrong place.
            if (FileSystem::seek(mFd, at, SEEK_SET) == at)
                replaced = n >= 0 ? static_cast<int>(n) : kReplacedUnknown;
            else
                replaced = kReplacedFailedSeek;
        }
        old = before;
    }
    const bool ok = replaced != kReplacedFailedSeek && FileSystem::writeAll(mFd, data, len) == 0;
    // Recording may change errno, so the write's own result is put back before returning.
    const int saved = errno;
    HistoryRing::Text text;
    text.field(mPath).word(ok ? "ok" : "failed").field(static_cast<const char *>(data), len);
    if (replaced >= 0)
        text.field(old, static_cast<size_t>(replaced));
    else if (replaced == kReplacedAbsent)
        text.absent();
    else
        text.unknown();
    HistoryRing::record(HistoryRing::Write, text.data(), text.size());
    // A second write to the same file replaces what the first wrote.
    if (mReplaced != kReplacedNone) mReplaced = kReplacedUnknown;
    errno = saved;
    return ok;
}

bool AttrFile::flush() {
    if (mFd < 0) {
        errno = EBADF;
        return false;
    }
    return FileSystem::fsync(mFd) == 0;
}

bool AttrFile::write(const char *text) {
    return write(text, text != nullptr ? strlen(text) : 0);
}

ssize_t AttrFile::firstLine(const char *path, char *buf, size_t size, int *err) {
    // Emptied before the open, so a caller that ignores the result still finds a terminated
    // string.
    if (buf != nullptr && size > 0) buf[0] = '\0';
    AttrFile file(path, Read);
    if (!file.isOpen()) {
        if (err != nullptr) *err = file.error();
        return -1;
    }
    return static_cast<ssize_t>(file.lineInto(buf, size));
}

bool AttrFile::readFirstLine(const char *path, char *buf, size_t size) {
    int err = 0;
    const ssize_t length = firstLine(path, buf, size, &err);
    if (length < 0) errno = err;
    return length > 0;
}

// The old content is gone once the open succeeds, even if the write then fails, which also returns
// false.
bool AttrFile::writeText(const char *path, const char *text) {
    AttrFile file(path, Write);
    if (!file.isOpen()) return false;
    return file.write(text);
}
