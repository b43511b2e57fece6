#include "platform/host/Log.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/Log.h"
#include "platform/host/LogSink.h"

namespace {

constexpr size_t kOutputMax = 16384;
constexpr size_t kNoticeMax = 256;
const char kNoticeTag[] = "LumenarD";

// Room for the lines a thread holds: at least one whole message.
constexpr size_t kHeldMax = 16384;
static_assert(kHeldMax >= kOutputMax);

std::mutex gLogMutex;
LogSink gSink;  // opened by the first message after start or reopen
Log::Capture gCapture;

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

// Lines of one thread kept back by Log::hold, after room for a notice.
struct HeldLines {
    int depth = 0;
    size_t len = 0;
    char out[kNoticeMax + kHeldMax];
};
thread_local std::unique_ptr<HeldLines> tHeld;

// Writes whole lines to the sink; text has kNoticeMax bytes of room before
// it for the notice of dropped lines. gLogMutex is held.
void writeLocked(char *text, size_t len) {
    if (!gSink.isOpen()) gSink.open(getenv("LUMENARD_LOG"));
    const unsigned long long dropped = gSink.dropped();
    if (dropped > 0) {
        char what[96];
        snprintf(what, sizeof(what), "%llu log line%s dropped: the log output was full or gone",
                 dropped, dropped == 1 ? "" : "s");
        char notice[kNoticeMax];
        const size_t noticeLen =
            Log::formatLines(notice, sizeof(notice), ANDROID_LOG_WARN, kNoticeTag, what);
        text -= noticeLen;
        len += noticeLen;
        memcpy(text, notice, noticeLen);
    }
    gSink.write(text, len, dropped > 0);
}

void flushHeldLocked(HeldLines &held) {
    if (held.len == 0) return;
    writeLocked(held.out + kNoticeMax, held.len);
    held.len = 0;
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
        const int n =
            snprintf(out + used, size - used, "%02d-%02d %02d:%02d:%02d.%03d %5d %5d %c %s: %.*s\n",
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
    // A sink that would block or failed leaves errno as the caller had it.
    const int savedErrno = errno;
    // The message's lines go at kNoticeMax; a notice of dropped lines, when
    // one is due, is put right before them.
    char out[kNoticeMax + kOutputMax];
    char *text = out + kNoticeMax;
    const size_t len = formatLines(text, kOutputMax, prio, tag, msg);
    HeldLines *held = tHeld.get();
    {
        std::lock_guard<std::mutex> lock(gLogMutex);
        if (gCapture) gCapture(bufId, prio, tag != nullptr ? tag : "", msg != nullptr ? msg : "");
        if (held == nullptr || held->depth == 0) {
            writeLocked(text, len);
        } else {
            // Out of room: what is held goes first.
            if (held->len + len > kHeldMax) flushHeldLocked(*held);
            memcpy(held->out + kNoticeMax + held->len, text, len);
            held->len += len;
        }
    }
    errno = savedErrno;
}

void Log::hold() {
    if (!tHeld) tHeld = std::make_unique<HeldLines>();
    ++tHeld->depth;
}

void Log::release() {
    HeldLines *held = tHeld.get();
    if (held == nullptr || held->depth == 0 || --held->depth > 0) return;
    const int savedErrno = errno;
    {
        std::lock_guard<std::mutex> lock(gLogMutex);
        flushHeldLocked(*held);
    }
    errno = savedErrno;
}

void Log::setCapture(Capture capture) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gCapture = std::move(capture);
}

void Log::reopen() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gSink.close();
}
