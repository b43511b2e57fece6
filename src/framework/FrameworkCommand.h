#pragma once
// One command word of a FrameworkListener and the handler of its lines.

#include <string>

class SocketClient;

class FrameworkCommand {
  public:
    explicit FrameworkCommand(const char *cmd);
    virtual ~FrameworkCommand();
    FrameworkCommand(const FrameworkCommand &) = delete;
    FrameworkCommand &operator=(const FrameworkCommand &) = delete;

    // Handles one line whose first word is this command's word: argc counts
    // the words including that word, argv[argc] is null. Runs on the
    // listener thread and sends its replies through c. Returns 0.
    virtual int runCommand(SocketClient *c, int argc, char **argv) = 0;

    const char *getCommand() const { return mCommand.c_str(); }

  private:
    std::string mCommand;
};
