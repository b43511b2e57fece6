/*
 * Runs one child process at a time and reads process figures from /proc. start() forks and execs,
 * leaving the pid in mPid; running() and stop() work on that pid, and whichever reaps the child
 * sets it back to -1, meaning no child. The /proc readers use only the pid they are given and
 * return -1 when it cannot be read.
 */
#include "ChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "OwnedFd.h"

extern char **environ;

// True means only that the fork worked: a failed exec ends the child with status 127, which
// running() later reports as false.
bool ChildProcess::start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                         const std::vector<std::string> &unset, std::string *err) {
    stop();
    std::vector<std::string> envStore;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const auto &u : unset) drop = drop || u == name;
        // An inherited A=1 is dropped when env holds A=2, so the child sees one A, not two.
        for (const auto &s : env) drop = drop || s.substr(0, s.find('=')) == name;
        if (!drop) envStore.push_back(entry);
    }
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char *> envp;
    // These pointers reach into envStore's strings, so it must not change from here on.
    for (auto &s : envStore) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore(argv);
    std::vector<char *> args;
    for (auto &s : argStore) args.push_back(s.data());
    args.push_back(nullptr);

    // Everything the child needs is prepared above: between fork and exec it
    // only makes system calls. The child dies with the benchmark (parent
    // death signal), so an interrupted run leaves no daemon behind.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        if (err) *err = "cannot fork: " + std::string(strerror(errno));
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl took effect would never trigger the signal; the changed
        // parent pid reveals it.
        if (getppid() != parent) _exit(127);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            // The duplicates lack close-on-exec, so they outlive execve while null itself closes.
            dup2(null, 1);
            dup2(null, 2);
        }
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    mPid = pid;
    return true;
}

bool ChildProcess::running() {
    if (mPid < 0) return false;
    int status = 0;
    const pid_t r = waitpid(mPid, &status, WNOHANG);
    if (r == mPid) {
        // Once reaped, the pid may be reused, and stop() must not kill a stranger.
        mPid = -1;
        return false;
    }
    return true;
}

void ChildProcess::stop() {
    if (mPid < 0) return;
    kill(mPid, SIGKILL);
    int status = 0;
    while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
    mPid = -1;
}

long ChildProcess::statusKiB(pid_t pid, const char *name) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
    OwnedFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return -1;
    char buf[8192];
    ssize_t n = read(fd.get(), buf, sizeof(buf) - 1);
    if (n <= 0) return -1;
    buf[n] = '\0';
    const size_t len = strlen(name);
    for (char *line = buf; line && *line;) {
        char *next = strchr(line, '\n');
        // The colon demands a whole-name match: VmHWM finds "VmHWM: 1234 kB" and yields 1234,
        // while Vm does not.
        if (strncmp(line, name, len) == 0 && line[len] == ':')
            return strtol(line + len + 1, nullptr, 10);
        line = next ? next + 1 : nullptr;
    }
    return -1;
}

int ChildProcess::threadCount(pid_t pid) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/task", static_cast<int>(pid));
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(path), closedir);
    if (!dir) return -1;
    int count = 0;
    while (dirent *e = readdir(dir.get())) {
        if (e->d_name[0] != '.') ++count;
    }
    return count;
}
