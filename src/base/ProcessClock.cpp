/*
 * Reads CLOCK_MONOTONIC in milliseconds and derives the uptime from a stamp taken at static
 * initialisation.
 */
#include "base/ProcessClock.h"

#include <ctime>

namespace {

long long monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Taken during static initialisation, before main runs.
const long long kStartMs = monotonicMs();

}  // namespace

long long ProcessClock::nowMs() {
    return monotonicMs();
}

long long ProcessClock::uptimeSeconds() {
    const long long elapsed = monotonicMs() - kStartMs;
    // Whole seconds, rounded down: 1999 ms gives 1.
    return elapsed > 0 ? elapsed / 1000 : 0;
}
