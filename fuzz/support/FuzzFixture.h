#pragma once
// What every fuzz target sets up the same way: the check that stops a run as a
// finding, and scratch folders and files on tmpfs (where there is one) that
// are removed when the fuzzer exits.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace fuzz {

// A failed check is a finding: the trap stops the run where it failed.
inline void check(bool ok) {
    if (!ok) __builtin_trap();
}

// A new folder /dev/shm/lumenard-fuzz-TARGET-XXXXXX, or under /tmp when
// /dev/shm takes none; removed with all it holds at exit. Empty when neither
// can be made.
std::string scratchDir(const char *target);

// The same for one empty file.
std::string scratchFile(const char *target);

// Makes the folder root + path ("/a/b") and those above it up to root, with
// mode; folders already there stay as they are.
void makeDirs(const std::string &root, std::string_view path, mode_t mode);

}  // namespace fuzz
