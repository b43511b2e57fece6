#pragma once
// The "interface" command of the command socket.

#include "command/DisplayCommand.h"

class InterfaceCmd : public DisplayCommand {
public:
    InterfaceCmd();
    ~InterfaceCmd() override = default;
    int runCommand(SocketClient *cli, int argc, char **argv) override;
};
