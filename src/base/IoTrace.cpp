/*
 * Passes each recorded operation to one installed callback, and costs a single atomic load while
 * none is installed.
 */
#include "base/IoTrace.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex gTraceMutex;
IoTrace::Recorder gRecorder;
std::atomic<bool> gActive{false};
}  // namespace

void IoTrace::setRecorder(Recorder recorder) {
    std::lock_guard<std::mutex> lock(gTraceMutex);
    gRecorder = std::move(recorder);
    gActive.store(static_cast<bool>(gRecorder), std::memory_order_release);
}

void IoTrace::record(Op op, const char *path, const char *data, size_t len) {
    if (!gActive.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(gTraceMutex);
    // Tested again, as it may be cleared after the flag test; called under the lock, so it must
    // not re-enter IoTrace.
    if (gRecorder) gRecorder(op, path != nullptr ? path : "", data != nullptr ? data : "", len);
}
