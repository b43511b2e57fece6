/*
 * Sends file calls to the installed backend, or to the kernel when there is none, and repeats
 * those a signal interrupted. Calls that take a path are first or afterwards noted in the access
 * trace. Removing or replacing a file also goes into the history when that is on: the old content
 * is read before the change, and the outcome is recorded after it. The atomic replace runs through
 * these same calls, so a backend sees its steps too.
 */
#include "base/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/AccessTrace.h"
#include "base/AtomicFile.h"
#include "base/HistoryRing.h"
#include "base/IoTrace.h"

namespace {

// The leading :: matters in these methods: without it a call such as close(fd) would find the
// method itself and recurse.
class KernelCalls : public FileSystem::Backend {
  public:
    int open(const char *path, int flags) override { return ::open(path, flags); }
    ssize_t read(int fd, void *buf, size_t n) override { return ::read(fd, buf, n); }
    ssize_t write(int fd, const void *data, size_t n) override { return ::write(fd, data, n); }
    off_t seek(int fd, off_t offset, int whence) override { return ::lseek(fd, offset, whence); }
    int close(int fd) override { return ::close(fd); }
    int access(const char *path, int mode) override { return ::access(path, mode); }
    int createTemp(char *pathTemplate, mode_t mode) override {
        const int fd = ::mkostemp(pathTemplate, O_CLOEXEC);
        if (fd < 0) return -1;
        // mkostemp creates the file with mode 0600; fchmod then sets exactly the mode asked for,
        // which the umask does not reduce. If that fails, the new file is removed, so a failed
        // call leaves none behind.
        if (::fchmod(fd, mode) != 0) {
            const int saved = errno;
            ::close(fd);
            ::unlink(pathTemplate);
            errno = saved;
            return -1;
        }
        return fd;
    }
    int fsync(int fd) override { return ::fsync(fd); }
    int rename(const char *from, const char *to) override { return ::rename(from, to); }
    int unlink(const char *path) override { return ::unlink(path); }
    int listFolder(const char *path, const NameVisitor &visit) override {
        struct Closer {
            void operator()(DIR *dir) const { ::closedir(dir); }
        };
        std::unique_ptr<DIR, Closer> dir(::opendir(path));
        if (!dir) return -1;
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it must be 0 before each call.
        errno = 0;
        while (const dirent *entry = ::readdir(dir.get())) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                visit(entry->d_name);
            // visit may leave errno set, as a failed unlink in AtomicFile::removeLeftovers does;
            // without this reset the end of the folder would then look like a read error.
            errno = 0;
        }
        return errno == 0 ? 0 : -1;
    }
    void sync() override { ::sync(); }
};

KernelCalls gKernel;
std::atomic<FileSystem::Backend *> gBackend{nullptr};

// The acquire pairs with the release in setBackend, so a thread that gets the new pointer also
// sees the backend as it was set up before. The pointer is loaded again for every call, retries
// included.
FileSystem::Backend &backend() {
    FileSystem::Backend *b = gBackend.load(std::memory_order_acquire);
    return b != nullptr ? *b : gKernel;
}

// Repeats call while a signal interrupts it.
template <typename Call>
auto retried(Call call) {
    // auto keeps the call's own type (int, ssize_t or off_t), so a large offset or count is not
    // cut down.
    auto r = call();
    while (r < 0 && errno == EINTR) r = call();
    return r;
}

}  // namespace

void FileSystem::setBackend(Backend *b) {
    gBackend.store(b, std::memory_order_release);
}

FileSystem::Backend &FileSystem::kernel() {
    return gKernel;
}

int FileSystem::open(const char *path, int flags) {
    // Recorded before the call and outside the retry, so an interrupted open is still one attempt.
    AccessTrace::open(path, flags);
    return retried([&] { return backend().open(path, flags); });
}

ssize_t FileSystem::read(int fd, void *buf, size_t n) {
    return retried([&] { return backend().read(fd, buf, n); });
}

ssize_t FileSystem::write(int fd, const void *data, size_t n) {
    return retried([&] { return backend().write(fd, data, n); });
}

// Moves on by what each write took: of 10 bytes, a write that takes 4 leaves 6 for the next. With
// n of 0 nothing is written and the result is 0. After a failure, the bytes already taken stay
// written.
int FileSystem::writeAll(int fd, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0) return -1;
        if (w == 0) {
            // A write that takes nothing and reports no error would repeat
            // forever; the device is as good as full.
            errno = ENOSPC;
            return -1;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

off_t FileSystem::seek(int fd, off_t offset, int whence) {
    return retried([&] { return backend().seek(fd, offset, whence); });
}

int FileSystem::close(int fd) {
    // Not repeated on EINTR: the number may by then belong to a file another thread has just
    // opened, and a second close would shut that one.
    return backend().close(fd);
}

int FileSystem::access(const char *path, int mode) {
    // One check can ask for several things: R_OK | W_OK gives a read and a write line. F_OK is 0
    // and has no bit to test, so it is the case where none of the three is set; X_OK alone records
    // nothing.
    if (AccessTrace::on()) {
        if ((mode & R_OK) != 0) AccessTrace::file(path, "read");
        if ((mode & W_OK) != 0) AccessTrace::file(path, "write");
        if ((mode & (R_OK | W_OK | X_OK)) == 0) AccessTrace::file(path, "getattr");
    }
    return retried([&] { return backend().access(path, mode); });
}

int FileSystem::createTemp(char *pathTemplate, mode_t mode) {
    // A failed try may leave the template filled in: each try starts from it.
    char original[PATH_MAX];
    // A result equal to the buffer size means no NUL was found within PATH_MAX bytes. Below that,
    // len + 1 bytes take the NUL along.
    const size_t len = strnlen(pathTemplate, sizeof(original));
    if (len == sizeof(original)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(original, pathTemplate, len + 1);
    const int fd = retried([&] {
        memcpy(pathTemplate, original, len + 1);
        return backend().createTemp(pathTemplate, mode);
    });
    // The temporary file is opened read-write and given its mode; on failure
    // the template names it.
    const int saved = errno;
    // Traced after the call, since the name is only known once the template is filled in.
    AccessTrace::open(pathTemplate, O_RDWR | O_CREAT);
    if (fd >= 0) AccessTrace::file(pathTemplate, "setattr");
    errno = saved;
    return fd;
}

int FileSystem::fsync(int fd) {
    return retried([&] { return backend().fsync(fd); });
}

int FileSystem::rename(const char *from, const char *to) {
    AccessTrace::file(from, "rename");
    AccessTrace::file(to, "replace");
    return retried([&] { return backend().rename(from, to); });
}

namespace {

// The bytes a file's replacement or removal does away with, for the
// history: the file's start, up to size bytes; -1 when there was no file, -2
// when it could not be read.
constexpr size_t kReplacedMax = 640;

// O_NOFOLLOW makes a link at path fail to open, which gives -2: unlink and rename act on the link
// itself, so its target's content is not what goes away.
ssize_t readReplaced(const char *path, char *buf, size_t size) {
    const int fd = FileSystem::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? -1 : -2;
    size_t used = 0;
    ssize_t n = 0;
    // Ends when buf is full, at the end of the file (0) or on an error. A 1000-byte file read into
    // 640 bytes gives 640, with no sign that more followed.
    while (used < size && (n = FileSystem::read(fd, buf + used, size - used)) > 0)
        used += static_cast<size_t>(n);
    FileSystem::close(fd);
    // An error after some bytes still gives -2, so a partly read file does not pass for a shorter
    // one.
    return n < 0 ? -2 : static_cast<ssize_t>(used);
}

// A negative len means there is no new content, as for a removal. oldLen takes readReplaced's
// results: -1 is written as absent and -2 as unknown, so an unreadable file is not taken for a
// missing one.
void recordFileChange(const char *path, bool ok, const void *data, ssize_t len, const char *old,
                      ssize_t oldLen) {
    HistoryRing::Text text;
    text.field(HistoryRing::daemonPath(path)).word(ok ? "ok" : "failed");
    if (len >= 0)
        text.field(static_cast<const char *>(data), static_cast<size_t>(len));
    else
        text.absent();
    if (oldLen >= 0)
        text.field(old, static_cast<size_t>(oldLen));
    else if (oldLen == -1)
        text.absent();
    else
        text.unknown();
    HistoryRing::record(HistoryRing::Write, text.data(), text.size());
}

}  // namespace

int FileSystem::unlink(const char *path) {
    AccessTrace::file(path, "unlink");
    if (!HistoryRing::on() || HistoryRing::quiet())
        return retried([&] { return backend().unlink(path); });
    char old[kReplacedMax];
    // Must come before the unlink, after which the content can no longer be read by its path.
    const ssize_t oldLen = readReplaced(path, old, sizeof(old));
    const int r = retried([&] { return backend().unlink(path); });
    const int saved = errno;
    // Removing what is not there changes nothing: not history.
    if (r == 0 || oldLen != -1) recordFileChange(path, r == 0, nullptr, -1, old, oldLen);
    errno = saved;
    return r;
}

int FileSystem::listFolder(const char *path, const Backend::NameVisitor &visit) {
    AccessTrace::file(path, "list");
    // A retry lists the folder from its start, so visit may be given the same name again.
    return retried([&] { return backend().listFolder(path, visit); });
}

// The flush asks no permission of the kernel's security checks, so the
// access trace has nothing to record for it.
void FileSystem::sync() {
    IoTrace::record(IoTrace::Command, "sync");
    backend().sync();
}

int FileSystem::replace(const char *path, const void *data, size_t len, mode_t mode) {
    if (!HistoryRing::on() || HistoryRing::quiet())
        return AtomicFile::replace(path, data, len, mode);
    char old[kReplacedMax];
    const ssize_t oldLen = readReplaced(path, old, sizeof(old));
    int r;
    {
        // The replace's own steps (a temporary file's removal) are not history.
        HistoryRing::Quiet quiet;
        // Calls back into this class for its steps, the unlink of a temporary file among them; the
        // Quiet above sends that unlink down its short path.
        r = AtomicFile::replace(path, data, len, mode);
    }
    const int saved = errno;
    // r is also -1 when the rename worked but flushing the folder failed, so "failed" in the
    // history does not prove that the old content is still in place.
    recordFileChange(path, r == 0, data, static_cast<ssize_t>(len), old, oldLen);
    errno = saved;
    return r;
}
