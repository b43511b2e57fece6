#include "platform/host/Log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <mutex>

#include "platform/Log.h"

namespace {

constexpr size_t kOutputMax = 16384;

std::mutex gLogMutex;
int gSinkFd = -1;      // -1: not opened yet
bool gOwnsSink = false;
Log::Capture gCapture;

int openSink() {
    const char *path = getenv("LUMENARD_LOG");
    if (path != nullptr && path[0] != '\0') {
        int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            gOwnsSink = true;
            return fd;
        }
    }
    gOwnsSink = false;
    return STDERR_FILENO;
}

void writeAll(int fd, const char *data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

// The process and thread ids are asked of the kernel once, not per line; a
// forked child asks again.
std::atomic<int> gPid{0};
thread_local int tTid = 0;

void forgetIds() {
    gPid.store(0, std::memory_order_relaxed);
    tTid = 0;
}

int processId() {
    int pid = gPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static std::once_flag atfork;
        std::call_once(atfork, [] { pthread_atfork(nullptr, nullptr, forgetIds); });
        pid = static_cast<int>(getpid());
        gPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

int threadId() {
    if (tTid == 0) tTid = static_cast<int>(syscall(SYS_gettid));
    return tTid;
}

}  // namespace

char Log::priorityLetter(int prio) {
    static const char kLetters[] = "VDIWEF";
    if (prio < ANDROID_LOG_VERBOSE || prio > ANDROID_LOG_FATAL) return '?';
    return kLetters[prio - ANDROID_LOG_VERBOSE];
}

size_t Log::formatLines(char *out, size_t size, int prio, const char *tag, const char *msg) {
    if (size == 0) return 0;
    out[0] = '\0';
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tmv;
    localtime_r(&tv.tv_sec, &tmv);
    const int pid = processId();
    const int tid = threadId();
    const char letter = priorityLetter(prio);
    if (tag == nullptr) tag = "";
    if (msg == nullptr) msg = "";

    size_t used = 0;
    const char *line = msg;
    for (;;) {
        const char *nl = strchr(line, '\n');
        const size_t lineLen = nl != nullptr ? static_cast<size_t>(nl - line) : strlen(line);
        const int n = snprintf(out + used, size - used, "%02d-%02d %02d:%02d:%02d.%03d %5d %5d %c %s: %.*s\n",
                               tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
                               static_cast<int>(tv.tv_usec / 1000), pid, tid, letter, tag,
                               static_cast<int>(lineLen), line);
        if (n < 0) break;
        if (static_cast<size_t>(n) >= size - used) {
            // Out of room: keep what fits, but always end on a newline.
            used = size - 1;
            out[used - 1] = '\n';
            out[used] = '\0';
            break;
        }
        used += static_cast<size_t>(n);
        // A trailing newline ends the message; it does not open an empty line.
        if (nl == nullptr || nl[1] == '\0') break;
        line = nl + 1;
    }
    return used;
}

void Log::write(int bufId, int prio, const char *tag, const char *msg) {
    char out[kOutputMax];
    const size_t len = formatLines(out, sizeof(out), prio, tag, msg);
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (gCapture) gCapture(bufId, prio, tag != nullptr ? tag : "", msg != nullptr ? msg : "");
    if (gSinkFd < 0) gSinkFd = openSink();
    writeAll(gSinkFd, out, len);
}

void Log::setCapture(Capture capture) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gCapture = std::move(capture);
}

void Log::reopen() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (gOwnsSink && gSinkFd >= 0) close(gSinkFd);
    gSinkFd = -1;
    gOwnsSink = false;
}
