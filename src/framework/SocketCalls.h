#pragma once
// The system calls the listener makes on its clients' sockets for every
// command: the poll that waits, the read, the send, and the look at what a
// socket holds unsent (SIOCOUTQ). By default each goes straight to the
// kernel; a test may install a Backend that wraps them, to count what one
// round trip costs. Install it before the listener serves clients and remove
// it (nullptr) once the listener has stopped.

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

class SocketCalls {
  public:
    // Each returns what the system call of the same name does, errno set on failure.
    class Backend {
      public:
        virtual ~Backend() = default;
        virtual int poll(struct pollfd *fds, nfds_t count, int timeoutMs) = 0;
        virtual ssize_t recv(int fd, void *buf, size_t n, int flags) = 0;
        virtual ssize_t send(int fd, const void *data, size_t n, int flags) = 0;
        // ioctl(fd, SIOCOUTQ, held).
        virtual int outq(int fd, int *held) = 0;
    };

    // nullptr brings the kernel back.
    static void setBackend(Backend *backend);
    // The kernel's calls as a backend, for a backend that wraps them.
    static Backend &kernel();

    static int poll(struct pollfd *fds, nfds_t count, int timeoutMs);
    static ssize_t recv(int fd, void *buf, size_t n, int flags);
    static ssize_t send(int fd, const void *data, size_t n, int flags);
    static int outq(int fd, int *held);
};
