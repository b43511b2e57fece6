#pragma once
// The file calls of the attribute access, the host property store, the boot
// record's lookup and the atomic replace. By default each goes straight to
// the kernel; a fuzz target or a test may install a Backend (an in-memory
// tree, say) that takes every one of them instead. Paths are host paths (the
// root prefix already added). Install a backend before the first file is
// opened through it and remove it (nullptr) after the last is closed: a
// descriptor belongs to the side that opened it.

#include <sys/types.h>

#include <cstddef>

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
        // Puts data in place of the file at path whole (AtomicFile::replace).
        virtual int replace(const char *path, const void *data, size_t len, mode_t mode) = 0;
    };

    // nullptr brings the kernel back.
    static void setBackend(Backend *backend);

    static int open(const char *path, int flags);
    static ssize_t read(int fd, void *buf, size_t n);
    static ssize_t write(int fd, const void *data, size_t n);
    static off_t seek(int fd, off_t offset, int whence);
    static int close(int fd);
    static int access(const char *path, int mode);
    static int replace(const char *path, const void *data, size_t len, mode_t mode);
};
