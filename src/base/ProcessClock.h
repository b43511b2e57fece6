#pragma once
// The process's monotonic clock: milliseconds now, and whole seconds since
// the process started (the stamp is taken when the program is loaded).

class ProcessClock {
  public:
    static long long nowMs();
    static long long uptimeSeconds();
};
