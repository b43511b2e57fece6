#include "display/TrialRecord.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/AtomicFile.h"
#include "base/FileSystem.h"
#include "io/AttrFile.h"
#include "io/RootedPath.h"

namespace {

// Room for both lines and something more, so that an overlong file is seen.
constexpr size_t kFileMax = 2 * (sizeof("display=1,iface=99,mode=") + kModeMax) + 2;

// Reads a decimal number of at most maxDigits digits at *p, moving past it.
bool takeNumber(const char **p, const char *end, int maxDigits, int *out) {
    int value = 0;
    int digits = 0;
    while (*p < end && **p >= '0' && **p <= '9' && digits < maxDigits) {
        value = value * 10 + (**p - '0');
        ++*p;
        ++digits;
    }
    if (digits == 0 || (*p < end && **p >= '0' && **p <= '9')) return false;
    *out = value;
    return true;
}

bool takeText(const char **p, const char *end, const char *text) {
    const size_t len = strlen(text);
    if (static_cast<size_t>(end - *p) < len || memcmp(*p, text, len) != 0) return false;
    *p += len;
    return true;
}

}  // namespace

bool TrialRecord::store(const Entry *entries, int count) {
    RootedPath rooted(kPath);
    if (!rooted.ok()) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (count <= 0) {
        // Gone already (unlinkNow) or never there: the folder is flushed all
        // the same, so that the removal is on disk.
        if (FileSystem::unlink(rooted.c_str()) != 0 && errno != ENOENT) return false;
        // Without the folder there is no record to make durable.
        return AtomicFile::flushFolderOf(rooted.c_str()) == 0 || errno == ENOENT;
    }
    char text[kFileMax];
    size_t used = 0;
    for (int i = 0; i < count && i < kEntriesMax; ++i) {
        const int n = snprintf(
            text + used, sizeof(text) - used, "display=%d,iface=%d,mode=%.*s\n", entries[i].display,
            entries[i].type, static_cast<int>(strnlen(entries[i].mode, kModeMax)), entries[i].mode);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(text) - used) {
            errno = ENAMETOOLONG;
            return false;
        }
        used += static_cast<size_t>(n);
    }
    return FileSystem::replace(rooted.c_str(), text, used, 0644) == 0;
}

bool TrialRecord::unlinkNow() {
    RootedPath rooted(kPath);
    if (!rooted.ok()) {
        errno = ENAMETOOLONG;
        return false;
    }
    return FileSystem::unlink(rooted.c_str()) == 0 || errno == ENOENT;
}

bool TrialRecord::exists() {
    RootedPath rooted(kPath);
    return rooted.ok() && FileSystem::access(rooted.c_str(), F_OK) == 0;
}

bool TrialRecord::parseLine(const char *line, size_t len, Entry *entry) {
    const char *p = line;
    const char *end = line + len;
    Entry e;
    if (!takeText(&p, end, "display=") || !takeNumber(&p, end, 1, &e.display) || e.display > 1)
        return false;
    if (!takeText(&p, end, ",iface=") || !takeNumber(&p, end, 2, &e.type)) return false;
    if (!takeText(&p, end, ",mode=")) return false;
    const size_t modeLen = static_cast<size_t>(end - p);
    if (modeLen == 0 || modeLen >= kModeMax) return false;
    for (const char *c = p; c < end; ++c)
        if (*c < 0x21 || *c > 0x7e) return false;
    memcpy(e.mode, p, modeLen);
    e.mode[modeLen] = '\0';
    *entry = e;
    return true;
}

bool TrialRecord::load(Entry out[kEntriesMax], int *count, bool *malformed) {
    *count = 0;
    *malformed = false;
    AttrFile file(kPath, AttrFile::Read);
    if (!file.isOpen()) return false;
    char text[kFileMax + 1];
    const size_t len = file.readAll(text, sizeof(text));
    if (len >= kFileMax) *malformed = true;
    size_t at = 0;
    while (at < len && at < kFileMax) {
        const char *nl = static_cast<const char *>(memchr(text + at, '\n', len - at));
        // A line without its newline was cut short: it is not taken.
        const size_t lineLen = nl != nullptr ? static_cast<size_t>(nl - (text + at)) : len - at;
        Entry entry;
        bool taken = false;
        if (nl != nullptr && *count < kEntriesMax && parseLine(text + at, lineLen, &entry)) {
            // One trial per display: a second line for a display is not one.
            taken = true;
            for (int i = 0; i < *count; ++i) taken = taken && out[i].display != entry.display;
        }
        if (taken)
            out[(*count)++] = entry;
        else
            *malformed = true;
        at += lineLen + 1;
    }
    if (len == 0) *malformed = true;
    return true;
}
