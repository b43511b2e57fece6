#pragma once
// Runs a command line with the system shell and waits for it to end. Every run
// is recorded in the attribute trace; tests and fuzz targets replace the
// runner so that nothing forks.

#include <functional>

class ShellCommand {
  public:
    // Receives the command text; returns its exit status (or -1).
    using Runner = std::function<int(const char *cmd)>;

    // Records the command, runs "/bin/sh -c cmd" (or the installed runner)
    // and waits. Returns the exit status, 128 + the signal number when the
    // shell was killed, or -1 when it could not be started.
    static int run(const char *cmd);
    // Installs a runner in place of the shell; an empty function restores it.
    static void setRunner(Runner runner);
};
