#include "platform/PropertyStore.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/AccessTrace.h"
#include "base/FileSystem.h"
#include "base/IoTrace.h"
#include "base/TextUtil.h"
#include "platform/RootPrefix.h"

namespace {

// A value holds at most this many bytes.
constexpr size_t kValueMax = 91;

// The store folder in force: LUMENARD_PROPERTIES, else $LUMENARD_ROOT/data/property.
void storeDir(char *out, size_t size) {
    const char *dir = getenv("LUMENARD_PROPERTIES");
    if (dir != nullptr && dir[0] != '\0') {
        TextUtil::copy(out, size, dir);
        return;
    }
    if (snprintf(out, size, "%s/data/property", RootPrefix::get()) >= static_cast<int>(size)) {
        out[0] = '\0';
    }
}

// Refused: empty, ".", "..", a slash or a character outside printable ASCII.
bool isValidName(const char *key) {
    if (key == nullptr || key[0] == '\0') return false;
    if (strcmp(key, ".") == 0 || strstr(key, "..") != nullptr) return false;
    for (const char *p = key; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '/' || c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

// Creates dir and any missing parent, each with mode 0700.
bool makeDirs(const char *dir) {
    char buf[PATH_MAX];
    TextUtil::copy(buf, sizeof(buf), dir);
    for (char *p = buf + 1; *p != '\0'; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        if (mkdir(buf, 0700) != 0 && errno != EEXIST) return false;
        *p = '/';
    }
    return mkdir(buf, 0700) == 0 || errno == EEXIST;
}

// Owns one descriptor opened through FileSystem.
struct ValueFd {
    explicit ValueFd(int f) : fd(f) {}
    ~ValueFd() {
        if (fd >= 0) FileSystem::close(fd);
    }
    ValueFd(const ValueFd &) = delete;
    ValueFd &operator=(const ValueFd &) = delete;
    int fd;
};

bool propertyPath(const char *key, char *out, size_t size) {
    char dir[PATH_MAX];
    storeDir(dir, sizeof(dir));
    if (dir[0] == '\0') return false;
    return snprintf(out, size, "%s/%s", dir, key) < static_cast<int>(size);
}

}  // namespace

int PropertyStore::get(const char *key, char *value, const char *defaultValue) {
    if (value == nullptr) return 0;
    value[0] = '\0';
    // The store's files stand for the property service: the access is the property's.
    AccessTrace::Quiet quiet;
    char path[PATH_MAX];
    if (isValidName(key) && propertyPath(key, path, sizeof(path))) {
        ValueFd file(FileSystem::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (file.fd >= 0) {
            size_t used = 0;
            while (used < kValueMax) {
                ssize_t n = FileSystem::read(file.fd, value + used, kValueMax - used);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                used += static_cast<size_t>(n);
            }
            value[used] = '\0';
            // A value never holds a NUL: stop at the first one.
            return static_cast<int>(strlen(value));
        }
    }
    if (defaultValue != nullptr) TextUtil::copy(value, kValueMax + 1, defaultValue);
    return static_cast<int>(strlen(value));
}

int PropertyStore::set(const char *key, const char *value) {
    if (value == nullptr) value = "";
    const size_t len = strlen(value);
    if (len > kValueMax || !isValidName(key)) return -1;
    char path[PATH_MAX];
    if (!propertyPath(key, path, sizeof(path))) return -1;
    AccessTrace::Quiet quiet;
    IoTrace::record(IoTrace::Property, key, value, len);
    if (FileSystem::replace(path, value, len, 0600) == 0) return 0;
    // The store (the path's folder) is made on the first write that finds it missing.
    char *slash = strrchr(path, '/');
    if (errno != ENOENT || slash == nullptr) return -1;
    *slash = '\0';
    const bool made = makeDirs(path);
    *slash = '/';
    if (!made) return -1;
    return FileSystem::replace(path, value, len, 0600) == 0 ? 0 : -1;
}
