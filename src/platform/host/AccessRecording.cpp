/*
 * Starts the access trace on the file named by LUMENARD_ACCESS_TRACE; with the variable unset or
 * empty, it stays off.
 */
#include "platform/AccessRecording.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/AccessTrace.h"
#include "platform/Log.h"
#include "platform/RootPrefix.h"

void AccessRecording::begin() {
    const char *path = getenv("LUMENARD_ACCESS_TRACE");
    if (path == nullptr || path[0] == '\0') return;
    // O_NOFOLLOW makes the open fail when the path's last part is a symbolic link.
    const int fd =
        ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_WARN, "LumenarD", "Unable to open the access trace %s (%s)",
                            path, strerror(errno));
        return;
    }
    AccessTrace::start(fd, RootPrefix::get());
}
