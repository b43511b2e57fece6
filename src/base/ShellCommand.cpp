/*
 * Records a command, then hands it to the installed runner or to a spawned /bin/sh, whose wait
 * status is folded into one int. run() copies the runner under the mutex and calls it unlocked, so
 * a slow command does not hold up setRunner(), and a run already under way keeps the runner it
 * copied.
 */
#include "base/ShellCommand.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>

#include "base/AccessTrace.h"
#include "base/IoTrace.h"

extern char **environ;

namespace {

std::mutex gRunnerMutex;
ShellCommand::Runner gRunner;

int spawnShell(const char *cmd) {
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return -1;
    // The child starts with every signal at its default and none blocked,
    // whatever the daemon ignores or masks for itself.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    char sh[] = "sh";
    char dashC[] = "-c";
    // posix_spawn takes a non-const argument vector but does not change it.
    char *argv[] = {sh, dashC, const_cast<char *>(cmd), nullptr};
    pid_t pid = -1;
    AccessTrace::file("/bin/sh", "exec");
    const int rc = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so any nonzero value means that there is no
    // child to wait for.
    if (rc != 0) return -1;

    int status = 0;
    pid_t waited;
    do {
        // A signal handler can interrupt the wait; without the retry the child would be left
        // unreaped.
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Follows the shell's own convention: death by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

int ShellCommand::run(const char *cmd) {
    if (cmd == nullptr) return -1;
    IoTrace::record(IoTrace::Command, cmd);
    Runner runner;
    {
        std::lock_guard<std::mutex> lock(gRunnerMutex);
        runner = gRunner;
    }
    if (runner) return runner(cmd);
    return spawnShell(cmd);
}

void ShellCommand::setRunner(Runner runner) {
    std::lock_guard<std::mutex> lock(gRunnerMutex);
    gRunner = std::move(runner);
}
