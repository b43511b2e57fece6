#pragma once
// Replaces an ordinary file whole: the content goes to a uniquely named
// temporary file in the same directory (created exclusively, never through a
// link), is flushed to disk, and is renamed over the old file. A reader sees
// the old content or the new, never part of either; a crash keeps the old.

#include <sys/types.h>

#include <cstddef>

class AtomicFile {
public:
    // hostPath is a host path (already rooted). Returns 0, or -1 with errno set.
    static int replace(const char *hostPath, const void *data, size_t len, mode_t mode);
};
