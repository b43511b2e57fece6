#pragma once
// Monotonic time in nanoseconds and short sleeps.

#include <time.h>

#include <cerrno>
#include <cstdint>

class Clock {
  public:
    static int64_t nowNs() {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    // Nothing for ns <= 0 (nanosleep refuses a negative time, and a retry
    // loop would spin on the refusal for ever).
    static void sleepNs(int64_t ns) {
        if (ns <= 0) return;
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
};
