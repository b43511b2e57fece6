#pragma once
// The "mode" command of the command socket.

#include "command/DisplayCommand.h"

class ModeCmd : public DisplayCommand {
public:
    ModeCmd();
    ~ModeCmd() override = default;
    int runCommand(SocketClient *cli, int argc, char **argv) override;
};
