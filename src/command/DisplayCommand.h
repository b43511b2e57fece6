#pragma once
// Common base of the display daemon's commands; adds nothing to the
// framework's command but the grouping.

#include "framework/FrameworkCommand.h"

class DisplayCommand : public FrameworkCommand {
  public:
    explicit DisplayCommand(const char *cmd);
    ~DisplayCommand() override = default;
    int runCommand(SocketClient *cli, int argc, char **argv) override = 0;
};
