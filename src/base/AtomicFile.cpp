#include "base/AtomicFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/AccessTrace.h"

int AtomicFile::replace(const char *hostPath, const void *data, size_t len, mode_t mode) {
    char tmp[PATH_MAX];
    if (hostPath == nullptr || snprintf(tmp, sizeof(tmp), "%s.tmp.XXXXXX", hostPath) >= static_cast<int>(sizeof(tmp))) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // mkostemp opens with O_CREAT | O_EXCL: a link in the way is never followed.
    int fd = mkostemp(tmp, O_CLOEXEC);
    // mkostemp opens read-write; on failure tmp still holds the template.
    AccessTrace::open(tmp, O_RDWR | O_CREAT);
    if (fd < 0) return -1;
    AccessTrace::file(tmp, "setattr");
    const char *p = static_cast<const char *>(data);
    size_t left = len;
    bool ok = fchmod(fd, mode) == 0;
    while (ok && left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0) ok = false;
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok) {
        AccessTrace::file(tmp, "rename");
        AccessTrace::file(hostPath, "replace");
    }
    if (ok && rename(tmp, hostPath) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        AccessTrace::file(tmp, "unlink");
        unlink(tmp);
        errno = saved;
        return -1;
    }
    return 0;
}
