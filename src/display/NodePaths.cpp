/*
 * Builds attribute paths in the caller's buffers and reads single lines through AttrFile; attr
 * relies on join, so a path that does not fit comes back empty.
 */
#include "display/NodePaths.h"

#include <cstring>

#include "display/DisplayNode.h"
#include "io/AttrFile.h"

bool NodePaths::join(char *out, size_t size, std::initializer_list<const char *> parts) {
    size_t used = 0;
    for (const char *part : parts) {
        const size_t len = strlen(part);
        // Equality is refused too, since the terminator needs a byte: with size 8, seven
        // characters fit and eight do not.
        if (used + len >= size) {
            out[0] = '\0';
            return false;
        }
        memcpy(out + used, part, len);
        used += len;
    }
    out[used] = '\0';
    return true;
}

bool NodePaths::attr(char *out, size_t size, const DisplayNode *node, const char *attr) {
    return join(out, size, {node->path, "/", attr});
}

bool NodePaths::readLine(const char *path, char *buf, size_t size, int *err) {
    return AttrFile::firstLine(path, buf, size, err) >= 0;
}

bool NodePaths::ledNameUsable(const char *name) {
    return name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
           strchr(name, '/') == nullptr;
}
