/*
 * Answers the sub-commands list, getcur, set and switch by calling the display manager and turning
 * its result into replies. runCommand checks the word count, reads the display number and picks
 * the branch by argv[1]. The two queries go through static methods that take the manager as an
 * argument, while set and switch use gDisplayManager directly.
 */
#include "command/InterfaceCmd.h"

#include <cstring>

#include "base/TextUtil.h"
#include "command/CommandListener.h"
#include "command/Reply.h"
#include "display/DisplayManager.h"
#include "protocol/ReplyCode.h"

InterfaceCmd::InterfaceCmd() : DisplayCommand("interface") {}

void InterfaceCmd::replyList(SocketClient *cli, DisplayManager &dm, int display) {
    // Each name is sent from inside the walk; the final reply is chosen from the result
    // afterwards.
    const int found = dm.listInterfaces(display, [cli](const char *name) {
        Reply::line(cli, ReplyCode::InterfaceListResult, name);
    });
    if (found != 0)
        Reply::missingDisplay(cli);
    else
        Reply::ok(cli, "Interface list completed");
}

void InterfaceCmd::replyCurrent(SocketClient *cli, DisplayManager &dm, int display) {
    // Read only when getCurrentInterface returned 0.
    const char *name = nullptr;
    if (dm.getCurrentInterface(display, &name) != 0)
        Reply::missingDisplay(cli);
    else
        Reply::ok(cli, name);
}

int InterfaceCmd::runCommand(SocketClient *cli, int argc, char **argv) {
    // argv[2] is read before the sub-command is known, so even an unknown one needs three words to
    // get past here.
    if (argc <= 2) {
        Reply::missingArgument(cli);
        return 0;
    }
    const int display = TextUtil::leadingInt(argv[2]);

    if (!strcmp(argv[1], "list")) {
        // interface list <display>
        replyList(cli, *gDisplayManager, display);
    } else if (!strcmp(argv[1], "getcur")) {
        // interface getcur <display>
        replyCurrent(cli, *gDisplayManager, display);
    } else if (!strcmp(argv[1], "set")) {
        // interface set <display> <iface> <true|other>
        if (argc < 5) {
            Reply::missingArgument(cli);
            return 0;
        }
        // Only the exact word "true" gives 1; "TRUE" or "1" gives 0.
        const int enable = !strcmp(argv[4], "true") ? 1 : 0;
        const int result = gDisplayManager->enableIface(display, argv[3], enable);
        if (result == DisplayManager::kNoIface)
            Reply::missingIface(cli);
        else
            Reply::okOrFailed(cli, result == 0, "Interface set completed", "Interface set failed");
    } else if (!strcmp(argv[1], "switch")) {
        // interface switch <display>
        Reply::okOrFailed(cli, gDisplayManager->switchInterface(display) == 0,
                          "Switch interface completed", "Switch interface failed");
    } else {
        Reply::unknownCommand(cli);
    }
    return 0;
}
