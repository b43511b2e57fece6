#include "base/HistoryRing.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "base/Version.h"

namespace {

HistoryRing::Slot gSlots[HistoryRing::kSlots];
unsigned long long gNext = 0;  // slots ever written; the next goes to gNext % kSlots
// A spin guard rather than a mutex: it is held only for a copy of at most
// a few slots, and taking it costs one atomic exchange instead of a mutex's
// lock and unlock on every command of a busy client.
class SpinGuard {
  public:
    void lock() {
        while (mHeld.exchange(true, std::memory_order_acquire))
            while (mHeld.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    void unlock() { mHeld.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> mHeld{false};
};
SpinGuard gLock;
std::atomic<bool> gOn{false};
char gRoot[PATH_MAX] = {};
size_t gRootLen = 0;

thread_local int tQuiet = 0;

// What a Reads scope has seen: per path (by hash) the last value recorded.
struct SeenRead {
    unsigned long long pathHash;
    unsigned char len;
    char value[40];
};
struct ReadScope {
    bool active = false;
    int count = 0;
    SeenRead seen[8];
};
thread_local ReadScope tReads;

unsigned long long hashOf(const char *text) {
    unsigned long long h = 1469598103934665603ULL;
    for (const char *p = text; *p != '\0'; ++p)
        h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ULL;
    return h;
}

// A byte a field holds as itself: printable ASCII but the blank and '%'.
inline bool plainByte(unsigned char c) {
    return c > 0x20 && c < 0x7f && c != '%';
}

bool endsWith(const char *text, const char *suffix) {
    const size_t n = strlen(text);
    const size_t m = strlen(suffix);
    return n >= m && memcmp(text + n - m, suffix, m) == 0;
}

}  // namespace

const char *HistoryRing::kindName(Kind kind) {
    switch (kind) {
        case Start:
            return "start";
        case Uevent:
            return "uevent";
        case Read:
            return "read";
        case Command:
            return "command";
        case Write:
            return "write";
        case Property:
            return "property";
        case Save:
            return "save";
        case Trial:
            return "trial";
        case More:
            return "more";
    }
    return "?";
}

void HistoryRing::start(const char *hostRoot) {
    std::lock_guard<SpinGuard> lock(gLock);
    if (gOn.load(std::memory_order_relaxed)) return;
    gRootLen = 0;
    if (hostRoot != nullptr) {
        gRootLen = strnlen(hostRoot, sizeof(gRoot) - 1);
        memcpy(gRoot, hostRoot, gRootLen);
        gRoot[gRootLen] = '\0';
    }
    gOn.store(true, std::memory_order_release);
}

bool HistoryRing::on() {
    return gOn.load(std::memory_order_acquire);
}

long long HistoryRing::nowMs() {
    // The coarse clock: a read of the kernel's tick, without the clock
    // source's cost, at a tick's resolution (a few milliseconds), which is
    // fine enough for the spacing of what a person or a cable does.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void HistoryRing::record(Kind kind, const char *text, size_t len) {
    if (!on() || tQuiet > 0) return;
    const long long now = nowMs();
    std::lock_guard<SpinGuard> lock(gLock);
    size_t done = 0;
    do {
        Slot &s = gSlots[gNext % kSlots];
        const size_t take = len - done < kSlotText ? len - done : kSlotText;
        s.atMs = now;
        s.kind = done == 0 ? kind : More;
        s.len = static_cast<unsigned char>(take);
        memcpy(s.text, text + done, take);
        s.text[take] = '\0';
        done += take;
        ++gNext;
    } while (done < len);
}

int HistoryRing::snapshot(Slot *out) {
    std::lock_guard<SpinGuard> lock(gLock);
    const unsigned long long first = gNext > kSlots ? gNext - kSlots : 0;
    int count = 0;
    bool head = false;  // an entry's first slot has been taken
    for (unsigned long long i = first; i < gNext; ++i) {
        const Slot &s = gSlots[i % kSlots];
        if (s.kind == More && !head) continue;  // its head is gone
        head = true;
        out[count++] = s;
    }
    return count;
}

void HistoryRing::resetForTest() {
    std::lock_guard<SpinGuard> lock(gLock);
    gNext = 0;
    gRootLen = 0;
    gRoot[0] = '\0';
    gOn.store(false, std::memory_order_release);
}

const char *HistoryRing::daemonPath(const char *hostPath) {
    if (hostPath == nullptr) return "";
    if (gRootLen > 0 && strncmp(hostPath, gRoot, gRootLen) == 0 && hostPath[gRootLen] == '/')
        return hostPath + gRootLen;
    return hostPath;
}

// --- Text ---

bool HistoryRing::Text::room(size_t n) {
    if (mCut) return false;
    // Three bytes stay free for the cut mark " %+".
    if (mLen + n + 3 <= kEntryMax) return true;
    mCut = true;
    memcpy(mBuf + mLen, " %+", 4);
    mLen += 3;
    return false;
}

void HistoryRing::Text::put(char c) {
    if (!room(1)) return;
    mBuf[mLen++] = c;
    mBuf[mLen] = '\0';
}

void HistoryRing::Text::blank() {
    if (mLen > 0) put(' ');
}

HistoryRing::Text &HistoryRing::Text::field(const char *data, size_t len) {
    static const char kHex[] = "0123456789ABCDEF";
    blank();
    if (len == 0) {
        put('%');
        return *this;
    }
    size_t i = 0;
    while (i < len) {
        // A run of bytes that stand for themselves goes in one copy.
        size_t j = i;
        while (j < len && plainByte(static_cast<unsigned char>(data[j]))) ++j;
        if (j > i) {
            if (!room(j - i)) break;
            memcpy(mBuf + mLen, data + i, j - i);
            mLen += j - i;
            mBuf[mLen] = '\0';
        }
        if (j == len) break;
        // A "%XX" is never split by the cut.
        if (!room(3)) break;
        const unsigned char c = static_cast<unsigned char>(data[j]);
        mBuf[mLen++] = '%';
        mBuf[mLen++] = kHex[c >> 4];
        mBuf[mLen++] = kHex[c & 15];
        mBuf[mLen] = '\0';
        i = j + 1;
    }
    return *this;
}

HistoryRing::Text &HistoryRing::Text::field(const char *text) {
    if (text == nullptr) return absent();
    return field(text, strlen(text));
}

HistoryRing::Text &HistoryRing::Text::absent() {
    return word("%-");
}

HistoryRing::Text &HistoryRing::Text::unknown() {
    return word("%?");
}

HistoryRing::Text &HistoryRing::Text::word(const char *text) {
    blank();
    const size_t n = strlen(text);
    if (room(n)) {
        memcpy(mBuf + mLen, text, n + 1);
        mLen += n;
    }
    return *this;
}

// --- Quiet ---

HistoryRing::Quiet::Quiet() {
    ++tQuiet;
}
HistoryRing::Quiet::~Quiet() {
    --tQuiet;
}
bool HistoryRing::quiet() {
    return tQuiet > 0;
}

// --- Reads ---

HistoryRing::Reads::Reads() : mOwner(!tReads.active) {
    if (mOwner) beginReads();
}

HistoryRing::Reads::~Reads() {
    if (mOwner) endReads();
}

void HistoryRing::beginReads() {
    tReads.active = true;
    tReads.count = 0;
}

void HistoryRing::endReads() {
    tReads.active = false;
}

void HistoryRing::recordStart() {
    char pid[24];
    snprintf(pid, sizeof(pid), "%d", static_cast<int>(getpid()));
    Text text;
    text.field(kLumenardVersion).word(pid);
    record(Start, text.data(), text.size());
}

bool HistoryRing::watchingReads() {
    return tReads.active;
}

void HistoryRing::noteRead(const char *path, const char *data, size_t len) {
    if (!tReads.active || !on() || path == nullptr) return;
    if (!endsWith(path, "/connect") && !endsWith(path, "/audioinfo")) return;
    const unsigned long long h = hashOf(path);
    const size_t kept = len < sizeof(SeenRead::value) ? len : sizeof(SeenRead::value);
    SeenRead *seen = nullptr;
    for (int i = 0; i < tReads.count; ++i)
        if (tReads.seen[i].pathHash == h) seen = &tReads.seen[i];
    if (seen != nullptr && seen->len == kept && memcmp(seen->value, data, kept) == 0) return;
    if (seen == nullptr &&
        tReads.count < static_cast<int>(sizeof(tReads.seen) / sizeof(tReads.seen[0])))
        seen = &tReads.seen[tReads.count++];
    if (seen != nullptr) {
        seen->pathHash = h;
        seen->len = static_cast<unsigned char>(kept);
        memcpy(seen->value, data, kept);
    }
    Text text;
    text.field(path).field(data, len);
    record(Read, text.data(), text.size());
}
