#pragma once
// The file calls of the attribute access, the host property store, the boot
// record and the atomic replace. By default each goes straight to the kernel;
// a fuzz target or a test may install a Backend (an in-memory tree, or one
// that fails chosen calls) that takes every one of them instead. Paths are
// host paths (the root prefix already added). Install a backend before the
// first file is opened through it and remove it (nullptr) after the last is
// closed: a descriptor belongs to the side that opened it.
//
// The static calls retry a call a signal interrupted (EINTR), so no caller
// ever sees one; close is the exception (the descriptor is gone either way).
// writeAll completes a short write.

#include <sys/types.h>

#include <cstddef>
#include <functional>

class FileSystem {
  public:
    // The calls a backend takes over; each returns what the system call of
    // the same name does, with errno set on failure.
    class Backend {
      public:
        virtual ~Backend() = default;
        virtual int open(const char *path, int flags) = 0;
        virtual ssize_t read(int fd, void *buf, size_t n) = 0;
        virtual ssize_t write(int fd, const void *data, size_t n) = 0;
        virtual off_t seek(int fd, off_t offset, int whence) = 0;
        virtual int close(int fd) = 0;
        virtual int access(const char *path, int mode) = 0;
        // Creates a new file for reading and writing from pathTemplate, whose
        // last six characters are "XXXXXX" and are replaced by the name made
        // (as mkostemp does: exclusive, never through a link), with the
        // permissions mode. The descriptor, or -1.
        virtual int createTemp(char *pathTemplate, mode_t mode) = 0;
        virtual int fsync(int fd) = 0;
        virtual int rename(const char *from, const char *to) = 0;
        virtual int unlink(const char *path) = 0;
        // Calls visit with the name (no folder part) of each entry of the
        // folder at path, "." and ".." left out, in no set order. 0, or -1
        // with errno set when the folder cannot be read.
        using NameVisitor = std::function<void(const char *name)>;
        virtual int listFolder(const char *path, const NameVisitor &visit) = 0;
    };

    // nullptr brings the kernel back.
    static void setBackend(Backend *backend);
    // The kernel's calls as a backend, for a backend that wraps them.
    static Backend &kernel();

    static int open(const char *path, int flags);
    static ssize_t read(int fd, void *buf, size_t n);
    static ssize_t write(int fd, const void *data, size_t n);
    // Writes all n bytes, a write at a time until done: 0, or -1 with errno
    // set by the write that failed (ENOSPC when one wrote nothing).
    static int writeAll(int fd, const void *data, size_t n);
    static off_t seek(int fd, off_t offset, int whence);
    static int close(int fd);
    static int access(const char *path, int mode);
    static int createTemp(char *pathTemplate, mode_t mode);
    static int fsync(int fd);
    static int rename(const char *from, const char *to);
    static int unlink(const char *path);
    static int listFolder(const char *path, const Backend::NameVisitor &visit);
    // Puts data in place of the file at path whole (AtomicFile::replace),
    // each of its steps one of the calls above.
    static int replace(const char *path, const void *data, size_t len, mode_t mode);
};
