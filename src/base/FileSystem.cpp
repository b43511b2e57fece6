#include "base/FileSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "base/AccessTrace.h"
#include "base/AtomicFile.h"

namespace {
std::atomic<FileSystem::Backend *> gBackend{nullptr};

FileSystem::Backend *backend() {
    return gBackend.load(std::memory_order_acquire);
}
}  // namespace

void FileSystem::setBackend(Backend *b) {
    gBackend.store(b, std::memory_order_release);
}

int FileSystem::open(const char *path, int flags) {
    AccessTrace::open(path, flags);
    if (Backend *b = backend()) return b->open(path, flags);
    return ::open(path, flags);
}

ssize_t FileSystem::read(int fd, void *buf, size_t n) {
    if (Backend *b = backend()) return b->read(fd, buf, n);
    return ::read(fd, buf, n);
}

ssize_t FileSystem::write(int fd, const void *data, size_t n) {
    if (Backend *b = backend()) return b->write(fd, data, n);
    return ::write(fd, data, n);
}

off_t FileSystem::seek(int fd, off_t offset, int whence) {
    if (Backend *b = backend()) return b->seek(fd, offset, whence);
    return ::lseek(fd, offset, whence);
}

int FileSystem::close(int fd) {
    if (Backend *b = backend()) return b->close(fd);
    return ::close(fd);
}

int FileSystem::access(const char *path, int mode) {
    if (AccessTrace::on()) {
        if ((mode & R_OK) != 0) AccessTrace::file(path, "read");
        if ((mode & W_OK) != 0) AccessTrace::file(path, "write");
        if ((mode & (R_OK | W_OK | X_OK)) == 0) AccessTrace::file(path, "getattr");
    }
    if (Backend *b = backend()) return b->access(path, mode);
    return ::access(path, mode);
}

int FileSystem::replace(const char *path, const void *data, size_t len, mode_t mode) {
    if (Backend *b = backend()) return b->replace(path, data, len, mode);
    return AtomicFile::replace(path, data, len, mode);
}
