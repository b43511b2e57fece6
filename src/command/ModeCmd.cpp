#include "command/ModeCmd.h"

#include <cstring>

#include "command/CommandListener.h"
#include "display/DisplayManager.h"
#include "platform/Log.h"
#include "platform/ResponseCode.h"
#include "platform/SocketClient.h"
#include "platform/TextUtil.h"

ModeCmd::ModeCmd() : DisplayCommand("mode") {}

int ModeCmd::runCommand(SocketClient *cli, int argc, char **argv) {
    if (argc <= 3) {
        cli->sendMsg(ResponseCode::CommandSyntaxError, "Missing argument", false);
        return 0;
    }
    __android_log_print(ANDROID_LOG_DEBUG, "CommandListener", ":ModeCmd::runCommand argv[1] = %s", argv[1]);
    const int display = TextUtil::leadingInt(argv[2]);
    const char *iface = argv[3];

    if (!strcmp(argv[1], "list")) {
        // mode list <display> <iface>
        gDisplayManager->listModes(cli, display, iface);
    } else if (!strcmp(argv[1], "get")) {
        // mode get <display> <iface>
        gDisplayManager->getMode(cli, display, iface);
    } else if (!strcmp(argv[1], "set")) {
        // mode set <display> <iface> <mode>
        if (argc < 5) {
            cli->sendMsg(ResponseCode::CommandSyntaxError, "Missing argument", false);
            return 0;
        }
        gDisplayManager->setMode(display, iface, argv[4]);
        cli->sendMsg(ResponseCode::CommandOkay, "Mode set completed", false);
    } else if (!strcmp(argv[1], "get3dmodes")) {
        // mode get3dmodes <display> <iface>
        gDisplayManager->get3DModes(cli, display, iface);
    } else if (!strcmp(argv[1], "get3dmode")) {
        // mode get3dmode <display> <iface>
        gDisplayManager->get3DMode(cli, display, iface);
    } else if (!strcmp(argv[1], "set3dmode")) {
        // mode set3dmode <display> <iface> <value>
        if (argc < 5) {
            cli->sendMsg(ResponseCode::CommandSyntaxError, "Missing argument", false);
            return 0;
        }
        if (gDisplayManager->set3DMode(display, iface, argv[4]) == 0)
            cli->sendMsg(ResponseCode::CommandOkay, "Set 3D Mode completed", false);
        else
            cli->sendMsg(ResponseCode::OperationFailed, "Set 3D Mode failed", false);
    } else {
        cli->sendMsg(ResponseCode::CommandSyntaxError, "Unkown command", false);
    }
    return 0;
}
