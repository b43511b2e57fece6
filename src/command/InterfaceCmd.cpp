#include "command/InterfaceCmd.h"

#include <cstring>

#include "base/TextUtil.h"
#include "command/CommandListener.h"
#include "display/DisplayManager.h"
#include "framework/ResponseCode.h"
#include "framework/SocketClient.h"

InterfaceCmd::InterfaceCmd() : DisplayCommand("interface") {}

int InterfaceCmd::runCommand(SocketClient *cli, int argc, char **argv) {
    if (argc <= 2) {
        cli->sendMsg(ResponseCode::CommandSyntaxError, "Missing argument", false);
        return 0;
    }
    const int display = TextUtil::leadingInt(argv[2]);

    if (!strcmp(argv[1], "list")) {
        // interface list <display>
        gDisplayManager->listInterfaces(cli, display);
    } else if (!strcmp(argv[1], "getcur")) {
        // interface getcur <display>
        gDisplayManager->getCurrentInterface(cli, display);
    } else if (!strcmp(argv[1], "set")) {
        // interface set <display> <iface> <true|other>
        if (argc < 5) {
            cli->sendMsg(ResponseCode::CommandSyntaxError, "Missing argument", false);
            return 0;
        }
        const int enable = !strcmp(argv[4], "true") ? 1 : 0;
        if (gDisplayManager->enableIface(display, argv[3], enable) == 0)
            cli->sendMsg(ResponseCode::CommandOkay, "Interface set completed", false);
        else
            cli->sendMsg(ResponseCode::OperationFailed, "Interface set failed", false);
    } else if (!strcmp(argv[1], "switch")) {
        // interface switch <display>
        if (gDisplayManager->switchInterface(display) == 0)
            cli->sendMsg(ResponseCode::CommandOkay, "Switch interface completed", false);
        else
            cli->sendMsg(ResponseCode::OperationFailed, "Switch interface failed", false);
    } else {
        cli->sendMsg(ResponseCode::CommandSyntaxError, "Unkown command", false);
    }
    return 0;
}
