#pragma once
// The "interface" command of the command socket.

#include "command/DisplayCommand.h"

class DisplayManager;

class InterfaceCmd : public DisplayCommand {
  public:
    InterfaceCmd();
    ~InterfaceCmd() override = default;
    int runCommand(SocketClient *cli, int argc, char **argv) override;

    // The replies of "interface list" (110 per interface, then 200) and
    // "interface getcur" (200 with the name); 400 when the display has none.
    static void replyList(SocketClient *cli, DisplayManager &dm, int display);
    static void replyCurrent(SocketClient *cli, DisplayManager &dm, int display);
};
