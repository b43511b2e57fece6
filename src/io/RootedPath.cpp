#include "io/RootedPath.h"

#include <cstring>

#include "platform/RootPrefix.h"

const char *RootedPath::root() {
    return RootPrefix::get();
}

RootedPath::RootedPath(const char *path) : mOk(false) {
    mPath[0] = '\0';
    if (path == nullptr) return;
    // Only absolute paths are rooted; a relative one is taken as it is.
    const char *prefix = path[0] == '/' ? root() : "";
    const size_t prefixLen = strlen(prefix);
    const size_t pathLen = strlen(path);
    if (prefixLen + pathLen >= sizeof(mPath)) return;
    memcpy(mPath, prefix, prefixLen);
    memcpy(mPath + prefixLen, path, pathLen + 1);
    mOk = true;
}
