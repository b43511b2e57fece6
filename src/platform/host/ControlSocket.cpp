#include "platform/ControlSocket.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

int ControlSocket::descriptor(const char *name) {
    char key[128];
    const int keyLen = snprintf(key, sizeof(key), "ANDROID_SOCKET_%s", name != nullptr ? name : "");
    const char *value =
        keyLen > 0 && static_cast<size_t>(keyLen) < sizeof(key) ? getenv(key) : nullptr;
    if (value == nullptr || value[0] == '\0') return -1;
    long long fd = 0;
    for (const char *p = value; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return -1;
        fd = fd * 10 + (*p - '0');
        if (fd > INT_MAX) return -1;
    }
    return static_cast<int>(fd);
}
