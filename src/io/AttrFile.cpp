#include "io/AttrFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/FileSystem.h"
#include "base/FirstLine.h"
#include "base/IoTrace.h"
#include "base/TextUtil.h"
#include "io/RootedPath.h"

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
            flags |= O_WRONLY | O_TRUNC;
            op = IoTrace::OpenWrite;
            break;
        case ReadWrite:
            flags |= O_RDWR;
            op = IoTrace::OpenReadWrite;
            break;
    }
    do {
        mFd = FileSystem::open(rooted.c_str(), flags);
    } while (mFd < 0 && errno == EINTR);
    if (mFd < 0) {
        mError = errno;
        return;
    }
    IoTrace::record(op, mPath);
}

AttrFile::~AttrFile() { close(); }

AttrFile::AttrFile(AttrFile &&other) noexcept { *this = std::move(other); }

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
    return line.length();
}

size_t AttrFile::readAll(char *buf, size_t size) {
    if (buf == nullptr || size == 0) return 0;
    size_t used = 0;
    while (used + 1 < size) {
        if (mBufPos >= mBufLen && !fill()) break;
        const size_t take = std::min(mBufLen - mBufPos, size - 1 - used);
        memcpy(buf + used, mBuf + mBufPos, take);
        mBufPos += take;
        used += take;
    }
    buf[used] = '\0';
    return used;
}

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

bool AttrFile::write(const void *data, size_t len) {
    if (mFd < 0) return false;
    IoTrace::record(IoTrace::Write, mPath, static_cast<const char *>(data), len);
    return FileSystem::writeAll(mFd, data, len) == 0;
}

bool AttrFile::flush() {
    if (mFd < 0) {
        errno = EBADF;
        return false;
    }
    return FileSystem::fsync(mFd) == 0;
}

bool AttrFile::write(const char *text) { return write(text, text != nullptr ? strlen(text) : 0); }

ssize_t AttrFile::firstLine(const char *path, char *buf, size_t size, int *err) {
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

bool AttrFile::writeText(const char *path, const char *text) {
    AttrFile file(path, Write);
    if (!file.isOpen()) return false;
    return file.write(text);
}
