#pragma once
// Pins the calling thread and whole processes (every thread) to one CPU for
// its lifetime, then gives them back the CPUs they had. Latency figures are
// taken this way: on a virtual machine a wake-up on another CPU costs tens
// of microseconds and varies a lot, which would hide what the server costs.

#include <sched.h>
#include <sys/types.h>

#include <vector>

class CpuPin {
  public:
    // cpu < 0 pins nothing.
    CpuPin(int cpu, const std::vector<pid_t> &processes);
    // To a set of CPUs; an empty set pins nothing.
    CpuPin(const std::vector<int> &cpus, const std::vector<pid_t> &processes);
    ~CpuPin();
    CpuPin(const CpuPin &) = delete;
    CpuPin &operator=(const CpuPin &) = delete;

    // The CPUs this process may run on, in order.
    static std::vector<int> allowedCpus();

  private:
    struct Saved {
        pid_t tid;  // 0: the calling thread
        cpu_set_t mask;
    };
    void pinAll(const cpu_set_t &set, const std::vector<pid_t> &processes);
    void pin(pid_t tid, const cpu_set_t &set);

    std::vector<Saved> mSaved;
};
