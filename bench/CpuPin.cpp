/*
 * Narrows the CPU affinity of the calling thread and of the threads listed for the given
 * processes, and puts the old masks back on destruction. Both constructors lead to pinAll, which
 * hands one thread id at a time to pin. A thread that cannot be changed is passed over without a
 * report.
 */
#include "CpuPin.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

CpuPin::CpuPin(int cpu, const std::vector<pid_t> &processes)
    : CpuPin(cpu < 0 ? std::vector<int>() : std::vector<int>{cpu}, processes) {}

CpuPin::CpuPin(const std::vector<int> &cpus, const std::vector<pid_t> &processes) {
    if (cpus.empty()) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    pinAll(set, processes);
}

void CpuPin::pinAll(const cpu_set_t &set, const std::vector<pid_t> &processes) {
    pin(0, set);
    for (pid_t pid : processes) {
        char path[64];
        snprintf(path, sizeof(path), "/proc/%d/task", static_cast<int>(pid));
        std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(path), closedir);
        if (!dir) continue;
        while (dirent *e = readdir(dir.get())) {
            // Skips "." and ".."; the other names are thread ids.
            if (e->d_name[0] != '.') pin(static_cast<pid_t>(atoi(e->d_name)), set);
        }
    }
}

void CpuPin::pin(pid_t tid, const cpu_set_t &set) {
    Saved saved{tid, {}};
    if (sched_getaffinity(tid, sizeof(saved.mask), &saved.mask) != 0) return;
    // Remembered after the change succeeded, so the destructor leaves other threads alone.
    if (sched_setaffinity(tid, sizeof(set), &set) == 0) mSaved.push_back(saved);
}

// Tid 0 means whichever thread runs this, so destroy the object on the thread that made it.
CpuPin::~CpuPin() {
    for (const Saved &s : mSaved) sched_setaffinity(s.tid, sizeof(s.mask), &s.mask);
}

std::vector<int> CpuPin::allowedCpus() {
    cpu_set_t mask;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof(mask), &mask) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &mask)) cpus.push_back(c);
    }
    return cpus;
}
