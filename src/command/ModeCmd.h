#pragma once
// The "mode" command of the command socket.

#include "command/DisplayCommand.h"

class DisplayManager;

class ModeCmd : public DisplayCommand {
  public:
    ModeCmd();
    ~ModeCmd() override = default;
    int runCommand(SocketClient *cli, int argc, char **argv) override;

    // The replies of "mode list" (111 per mode, then 200), "mode get",
    // "mode get3dmodes" and "mode get3dmode" (200 with the value); 501 when
    // there is no such interface.
    static void replyList(SocketClient *cli, DisplayManager &dm, int display, const char *iface);
    static void replyGet(SocketClient *cli, DisplayManager &dm, int display, const char *iface);
    static void reply3DModes(SocketClient *cli, DisplayManager &dm, int display, const char *iface);
    static void reply3DMode(SocketClient *cli, DisplayManager &dm, int display, const char *iface);
};
