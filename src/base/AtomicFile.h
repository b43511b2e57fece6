#pragma once
// Replaces an ordinary file whole: the content goes to a uniquely named
// temporary file in the same directory (created exclusively, never through a
// link), is flushed to disk, and is renamed over the old file; then the
// directory is flushed so the rename itself survives a power cut. A reader
// sees the old content or the new, never part of either; a crash keeps the
// old. Every step is a FileSystem call, so a test backend sees each one.

#include <sys/types.h>

#include <cstddef>

class AtomicFile {
  public:
    // hostPath is a host path (already rooted). Returns 0, or -1 with errno
    // set by the step that failed. Before the rename a failure leaves the old
    // file as it was and removes the temporary one; a failure to flush the
    // directory after it is reported too (the new file is in place, but not
    // known to be on disk).
    static int replace(const char *hostPath, const void *data, size_t len, mode_t mode);
    // Flushes the directory holding hostPath, so that a rename or a removal
    // in it is on disk. A file system that keeps no directory data to flush
    // counts as flushed. Returns 0, or -1 with errno set.
    static int flushFolderOf(const char *hostPath);
    // Removes the temporary files a replace of hostPath left behind when it
    // was cut short (a crash between its creation and its rename): the
    // entries beside hostPath named as replace names them, hostPath followed
    // by ".tmp." and six letters or digits; no other name is touched. The
    // folder is flushed when something was removed. How many were removed;
    // *failed (optional) counts those that could not be.
    static int removeLeftovers(const char *hostPath, int *failed = nullptr);
    // Whether name (without its folder) is one replace makes for base (the
    // last part of the path replaced).
    static bool isTempName(const char *name, const char *base);
};
