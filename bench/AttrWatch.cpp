/*
 * Turns inotify events on attribute files into timestamps, taken as soon as poll or read returns.
 * open() must succeed before a watch is added. The watches share one non-blocking descriptor and
 * one queue, so a wait or drain() consumes the events of every watch.
 */
#include "AttrWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Clock.h"

namespace {

std::string content(const std::string &path) {
    OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char buf[256];
    const ssize_t n = fd.valid() ? read(fd.get(), buf, sizeof(buf)) : -1;
    // A failed open, a failed read and an empty file all give an empty string; a longer file is
    // cut at 256 bytes.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

bool AttrWatch::open() {
    mFd.reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    return mFd.valid();
}

int AttrWatch::add(const std::string &path) {
    return inotify_add_watch(mFd.get(), path.c_str(), IN_CLOSE_WRITE);
}

int AttrWatch::addFolder(const std::string &path) {
    return inotify_add_watch(mFd.get(), path.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
}

bool AttrWatch::waitAny(int timeoutMs, int64_t *atNs) {
    pollfd p{mFd.get(), POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    *atNs = Clock::nowNs();
    alignas(inotify_event) char buf[4096];
    bool any = false;
    while (read(mFd.get(), buf, sizeof(buf)) > 0) any = true;
    return any;
}

void AttrWatch::drain() {
    alignas(inotify_event) char buf[4096];
    while (read(mFd.get(), buf, sizeof(buf)) > 0) {
    }
}

bool AttrWatch::waitWritten(int wd, const std::string &path, const std::string &text, int timeoutMs,
                            int64_t *atNs) {
    const int64_t deadline = Clock::nowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        // Read comes before poll, so an event queued before the call counts too; callers that want
        // new ones call drain() first.
        const ssize_t n = read(mFd.get(), buf, sizeof(buf));
        if (n > 0) {
            const int64_t now = Clock::nowNs();
            for (ssize_t off = 0; off < n;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(buf + off);
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                // The comparison is exact: a file holding 1 and a newline does not match "1".
                if (ev->wd == wd && content(path) == text) {
                    *atNs = now;
                    return true;
                }
            }
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        const int64_t left = (deadline - Clock::nowNs()) / 1000000;
        if (left < 0) return false;
        pollfd p{mFd.get(), POLLIN, 0};
        // left is rounded down, so 1 is added: with 0.4 ms to go poll waits 1 ms instead of
        // spinning at 0.
        poll(&p, 1, static_cast<int>(left) + 1);
    }
}
