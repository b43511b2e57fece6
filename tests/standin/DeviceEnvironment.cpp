// Preloaded into every process of the end-to-end tests of the build against
// the platform's libraries, it plays the two parts of a device those
// libraries expect and a host lacks:
// - init's control sockets: Debian's host build of libcutils answers -1 from
//   android_get_control_socket for every name (a host has no init); this one
//   answers as init's environment says, ANDROID_SOCKET_<name>;
// - the log level: on a host the log library drops debug and verbose
//   messages; the tests read those too, as on a device set to log them all.

#include <android/log.h>
#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

extern "C" int android_get_control_socket(const char *name) {
    char key[128];
    if (name == nullptr ||
        snprintf(key, sizeof(key), "ANDROID_SOCKET_%s", name) >= static_cast<int>(sizeof(key)))
        return -1;
    const char *value = getenv(key);
    if (value == nullptr || value[0] == '\0') return -1;
    char *end = nullptr;
    errno = 0;
    const long fd = strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || fd < 0 || fd > INT_MAX) return -1;
    if (fcntl(static_cast<int>(fd), F_GETFD) < 0) return -1;
    return static_cast<int>(fd);
}

namespace {

__attribute__((constructor)) void logEveryPriority() {
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}

}  // namespace
