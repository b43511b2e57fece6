#include "base/AtomicFile.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/FileSystem.h"

int AtomicFile::replace(const char *hostPath, const void *data, size_t len, mode_t mode) {
    char tmp[PATH_MAX];
    if (hostPath == nullptr || snprintf(tmp, sizeof(tmp), "%s.tmp.XXXXXX", hostPath) >= static_cast<int>(sizeof(tmp))) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = FileSystem::createTemp(tmp, mode);
    if (fd < 0) return -1;
    bool ok = FileSystem::writeAll(fd, data, len) == 0 && FileSystem::fsync(fd) == 0;
    int saved = errno;
    if (FileSystem::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && FileSystem::rename(tmp, hostPath) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        FileSystem::unlink(tmp);
        errno = saved;
        return -1;
    }
    return flushFolderOf(hostPath);
}

int AtomicFile::flushFolderOf(const char *hostPath) {
    char dir[PATH_MAX];
    const char *slash = strrchr(hostPath, '/');
    const size_t len = slash == nullptr ? 0 : static_cast<size_t>(slash - hostPath);
    if (len == 0 || len >= sizeof(dir)) {
        snprintf(dir, sizeof(dir), "%s", slash == hostPath ? "/" : ".");
    } else {
        memcpy(dir, hostPath, len);
        dir[len] = '\0';
    }
    const int fd = FileSystem::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int r = FileSystem::fsync(fd);
    // Some file systems keep no directory data to flush and say so.
    if (r != 0 && (errno == EINVAL || errno == ENOTSUP)) r = 0;
    const int saved = errno;
    FileSystem::close(fd);
    errno = saved;
    return r;
}
