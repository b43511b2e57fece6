/*
 * Routes the socket calls through one process-wide Backend pointer, looked up anew on each call.
 * While that pointer is null, they reach the kernel through gKernel.
 */
#include "framework/SocketCalls.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>

namespace {

class KernelSocketCalls : public SocketCalls::Backend {
  public:
    int poll(struct pollfd *fds, nfds_t count, int timeoutMs) override {
        // The leading :: picks the system call; without it the method would call itself.
        return ::poll(fds, count, timeoutMs);
    }
    ssize_t recv(int fd, void *buf, size_t n, int flags) override {
        return ::recv(fd, buf, n, flags);
    }
    ssize_t send(int fd, const void *data, size_t n, int flags) override {
        return ::send(fd, data, n, flags);
    }
    int outq(int fd, int *held) override { return ::ioctl(fd, SIOCOUTQ, held); }
};

KernelSocketCalls gKernel;
std::atomic<SocketCalls::Backend *> gBackend{nullptr};

SocketCalls::Backend &backend() {
    // Acquire pairs with the release in setBackend, so a thread that sees the new pointer also
    // sees the backend's finished setup.
    SocketCalls::Backend *b = gBackend.load(std::memory_order_acquire);
    return b != nullptr ? *b : gKernel;
}

}  // namespace

void SocketCalls::setBackend(Backend *b) {
    // Only the pointer is stored: the caller keeps ownership, and the backend must outlive any
    // call still using it.
    gBackend.store(b, std::memory_order_release);
}

SocketCalls::Backend &SocketCalls::kernel() {
    return gKernel;
}

int SocketCalls::poll(struct pollfd *fds, nfds_t count, int timeoutMs) {
    return backend().poll(fds, count, timeoutMs);
}

ssize_t SocketCalls::recv(int fd, void *buf, size_t n, int flags) {
    return backend().recv(fd, buf, n, flags);
}

ssize_t SocketCalls::send(int fd, const void *data, size_t n, int flags) {
    return backend().send(fd, data, n, flags);
}

int SocketCalls::outq(int fd, int *held) {
    return backend().outq(fd, held);
}
