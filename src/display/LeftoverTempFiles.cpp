/*
 * Clears the remains of interrupted writes for three files by asking AtomicFile for each in turn,
 * adding up what was removed and what was not, and logging each total once if it is above zero.
 */
#include "display/LeftoverTempFiles.h"

#include <cerrno>
#include <cstring>

#include "base/AtomicFile.h"
#include "display/DisplayConfig.h"
#include "display/TrialRecord.h"
#include "io/RootedPath.h"
#include "platform/Log.h"

namespace {
const char kTag[] = "Displaymanager";
}

int LeftoverTempFiles::removeAll() {
    int removed = 0;
    int failed = 0;
    for (const char *path :
         {DisplayConfig::kPath, DisplayConfig::kPendingPath, TrialRecord::kPath}) {
        RootedPath rooted(path);
        // A path that cannot be resolved is passed over and counts in neither total.
        if (!rooted.ok()) continue;
        int notRemoved = 0;
        removed += AtomicFile::removeLeftovers(rooted.c_str(), &notRemoved);
        failed += notRemoved;
    }
    // The count also covers leftovers of the pending marker, though the message names two files.
    if (removed > 0)
        __android_log_print(ANDROID_LOG_INFO, kTag,
                            "[%s] removed %d leftover temporary file(s) beside %s and %s",
                            "startup", removed, DisplayConfig::kPath, TrialRecord::kPath);
    if (failed > 0)
        __android_log_print(ANDROID_LOG_WARN, kTag,
                            "[%s] %d leftover temporary file(s) beside %s and %s not removed",
                            "startup", failed, DisplayConfig::kPath, TrialRecord::kPath);
    return removed;
}
