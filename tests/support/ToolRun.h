#pragma once
// A program started by a test, with its standard output and error captured.
// A child still running when the object goes is killed (by its pid) and reaped.

#include <sys/types.h>

#include <string>
#include <vector>

struct ProgramResult {
    int exitCode = -1;  // -1 when it did not exit normally (killed, timed out)
    std::string out;
    std::string err;
};

class ToolRun {
  public:
    // argv[0] is the program's path.
    explicit ToolRun(const std::vector<std::string> &argv);
    ~ToolRun();
    ToolRun(const ToolRun &) = delete;
    ToolRun &operator=(const ToolRun &) = delete;

    pid_t pid() const { return mPid; }
    // Collects the output until the child exits; kills it after timeoutMs.
    ProgramResult wait(int timeoutMs = 30000);
    // Starts argv and waits for it.
    static ProgramResult run(const std::vector<std::string> &argv, int timeoutMs = 30000);

  private:
    pid_t mPid = -1;
    int mOut = -1;
    int mErr = -1;
};
