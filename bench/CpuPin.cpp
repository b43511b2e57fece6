#include "CpuPin.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

CpuPin::CpuPin(int cpu, const std::vector<pid_t> &processes) {
    if (cpu < 0) return;
    pin(0, cpu);
    for (pid_t pid : processes) {
        char path[64];
        snprintf(path, sizeof(path), "/proc/%d/task", static_cast<int>(pid));
        std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(path), closedir);
        if (!dir) continue;
        while (dirent *e = readdir(dir.get())) {
            if (e->d_name[0] != '.') pin(static_cast<pid_t>(atoi(e->d_name)), cpu);
        }
    }
}

void CpuPin::pin(pid_t tid, int cpu) {
    Saved saved{tid, {}};
    if (sched_getaffinity(tid, sizeof(saved.mask), &saved.mask) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(tid, sizeof(one), &one) == 0) mSaved.push_back(saved);
}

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
