/*
 * Reads a control socket's descriptor number from the environment variable ANDROID_SOCKET_ plus
 * its name.
 */
#include "platform/ControlSocket.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/DecimalText.h"

int ControlSocket::descriptor(const char *name) {
    // A key that does not fit is not looked up, since its cut form could name another variable.
    char key[128];
    const int keyLen = snprintf(key, sizeof(key), "ANDROID_SOCKET_%s", name != nullptr ? name : "");
    const char *value =
        keyLen > 0 && static_cast<size_t>(keyLen) < sizeof(key) ? getenv(key) : nullptr;
    // The descriptor's number, decimal digits only, at most INT_MAX.
    unsigned long long fd = 0;
    if (DecimalText::strict(value, INT_MAX, &fd) != DecimalText::kValue) return -1;
    return static_cast<int>(fd);
}
