/*
 * Writes one tab-separated line for each distinct access to the descriptor given to start. An open
 * is split by its flags into file accesses, file takes the root prefix off the path, and record
 * drops repeats and does the writing. The descriptor, the root and the set of seen lines are
 * shared by all threads and set up once under the mutex, while the quiet count belongs to each
 * thread.
 */
#include "base/AccessTrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

namespace {

std::atomic<bool> gOn{false};
std::mutex gMutex;
int gFd = -1;
std::string *gRoot = nullptr;
// Lines written so far: each distinct access is written once. Never freed:
// threads may still record while the process exits.
std::unordered_set<std::string> *gSeen = nullptr;
thread_local int tQuiet = 0;

// Tab and newline separate fields and lines, so inside a field they become '?': "a<TAB>b" is
// written as "a?b".
void appendClean(std::string *line, const char *text) {
    for (const char *p = text; *p != '\0'; ++p)
        line->push_back(*p == '\t' || *p == '\n' ? '?' : *p);
}

}  // namespace

void AccessTrace::start(int fd, const char *hostRoot) {
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(gMutex);
    // A descriptor already held means recording has started; the new one was handed over too, so
    // it is closed here.
    if (gFd >= 0) {
        ::close(fd);
        return;
    }
    gFd = fd;
    gRoot = new std::string(hostRoot != nullptr ? hostRoot : "");
    // A root of "/" or ending in '/' would eat the path's own first slash.
    while (!gRoot->empty() && gRoot->back() == '/') gRoot->pop_back();
    gSeen = new std::unordered_set<std::string>();
    // Stored last, with release: a thread that sees true through on() also sees gRoot and gSeen
    // set, which lets file() read gRoot without the lock.
    gOn.store(true, std::memory_order_release);
}

bool AccessTrace::on() {
    return gOn.load(std::memory_order_acquire);
}

void AccessTrace::record(const char *kind, const char *op, const char *name) {
    if (!on() || tQuiet > 0) return;
    std::string line;
    appendClean(&line, kind);
    line.push_back('\t');
    appendClean(&line, op);
    line.push_back('\t');
    appendClean(&line, name != nullptr ? name : "");
    line.push_back('\n');
    const int saved = errno;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // The lock is held through the whole write, so lines of two threads cannot mix. The line
        // counts as seen before it is written: one cut short by an error is not tried again.
        if (gSeen->insert(line).second) {
            const char *p = line.data();
            size_t left = line.size();
            while (left > 0) {
                const ssize_t n = ::write(gFd, p, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                p += n;
                left -= static_cast<size_t>(n);
            }
        }
    }
    // Recording never changes what the caller reports.
    errno = saved;
}

void AccessTrace::file(const char *hostPath, const char *op) {
    if (!on() || tQuiet > 0 || hostPath == nullptr) return;
    const char *path = hostPath;
    // gRoot is set once before recording starts and never changes after.
    const size_t rootLen = gRoot->size();
    // The character after the root must be a slash: with root "/tmp/r", "/tmp/r/sys/x" becomes
    // "/sys/x" but "/tmp/rest" stays whole.
    if (rootLen > 0 && strncmp(hostPath, gRoot->c_str(), rootLen) == 0 && hostPath[rootLen] == '/')
        path = hostPath + rootLen;
    record("file", op, path);
}

void AccessTrace::open(const char *hostPath, int flags) {
    if (!on()) return;
    // The access mode is a value, not separate bits (O_RDONLY is 0), so it is masked and compared.
    // O_RDWR | O_CREAT gives read, write and create.
    const int mode = flags & O_ACCMODE;
    if (mode == O_RDONLY || mode == O_RDWR) file(hostPath, "read");
    if (mode == O_WRONLY || mode == O_RDWR) file(hostPath, "write");
    if ((flags & O_CREAT) != 0) file(hostPath, "create");
}

AccessTrace::Quiet::Quiet() {
    // A count rather than a flag, so that the end of an inner Quiet does not turn recording back
    // on inside an outer one.
    ++tQuiet;
}
AccessTrace::Quiet::~Quiet() {
    --tQuiet;
}
