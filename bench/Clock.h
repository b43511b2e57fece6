#pragma once
// Monotonic time in nanoseconds and short sleeps.

#include <time.h>

#include <cstdint>

class Clock {
  public:
    static int64_t nowNs() {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    static void sleepNs(int64_t ns) {
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        while (nanosleep(&ts, &ts) != 0) {
        }
    }
};
