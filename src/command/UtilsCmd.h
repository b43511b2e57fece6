#pragma once
// The "utils" command of the command socket.

#include "command/DisplayCommand.h"

class UtilsCmd : public DisplayCommand {
  public:
    UtilsCmd();
    ~UtilsCmd() override = default;
    int runCommand(SocketClient *cli, int argc, char **argv) override;
};
