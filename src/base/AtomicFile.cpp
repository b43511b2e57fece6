#include "base/AtomicFile.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/FileSystem.h"

namespace {

// What comes between the path replaced and the six characters the temporary
// file's creation fills in.
constexpr char kTempInfix[] = ".tmp.";
constexpr size_t kTempSuffixLen = 6;

// The folder of hostPath into dir (PATH_MAX bytes): "/" or "." when it has none.
void folderOf(const char *hostPath, char *dir) {
    const char *slash = strrchr(hostPath, '/');
    const size_t len = slash == nullptr ? 0 : static_cast<size_t>(slash - hostPath);
    if (len == 0 || len >= PATH_MAX) {
        snprintf(dir, PATH_MAX, "%s", slash == hostPath ? "/" : ".");
    } else {
        memcpy(dir, hostPath, len);
        dir[len] = '\0';
    }
}

}  // namespace

int AtomicFile::replace(const char *hostPath, const void *data, size_t len, mode_t mode) {
    char tmp[PATH_MAX];
    if (hostPath == nullptr || snprintf(tmp, sizeof(tmp), "%s%sXXXXXX", hostPath, kTempInfix) >=
                                   static_cast<int>(sizeof(tmp))) {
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
    folderOf(hostPath, dir);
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

bool AtomicFile::isTempName(const char *name, const char *base) {
    const size_t baseLen = strlen(base);
    const size_t infixLen = sizeof(kTempInfix) - 1;
    if (strlen(name) != baseLen + infixLen + kTempSuffixLen) return false;
    if (memcmp(name, base, baseLen) != 0 || memcmp(name + baseLen, kTempInfix, infixLen) != 0)
        return false;
    for (const char *c = name + baseLen + infixLen; *c != '\0'; ++c)
        if (!isalnum(static_cast<unsigned char>(*c))) return false;
    return true;
}

int AtomicFile::removeLeftovers(const char *hostPath, int *failed) {
    if (failed != nullptr) *failed = 0;
    if (hostPath == nullptr) return 0;
    char dir[PATH_MAX];
    folderOf(hostPath, dir);
    const char *slash = strrchr(hostPath, '/');
    const char *base = slash == nullptr ? hostPath : slash + 1;
    int removed = 0;
    int notRemoved = 0;
    FileSystem::listFolder(dir, [&](const char *name) {
        if (!isTempName(name, base)) return;
        char path[PATH_MAX];
        const bool rootDir = strcmp(dir, "/") == 0;
        if (snprintf(path, sizeof(path), "%s%s%s", rootDir ? "" : dir, "/", name) >=
            static_cast<int>(sizeof(path))) {
            ++notRemoved;
            return;
        }
        if (FileSystem::unlink(path) == 0)
            ++removed;
        else if (errno != ENOENT)  // gone meanwhile: nothing to remove
            ++notRemoved;
    });
    // The removals are made durable, so that a crash right after does not
    // bring them back for the next start to remove again.
    if (removed > 0) flushFolderOf(hostPath);
    if (failed != nullptr) *failed = notRemoved;
    return removed;
}
