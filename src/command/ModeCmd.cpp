#include "command/ModeCmd.h"

#include <cstring>

#include "base/DecimalText.h"
#include "base/TextUtil.h"
#include "command/CommandListener.h"
#include "display/DisplayManager.h"
#include "display/ModeTrial.h"
#include "framework/ResponseCode.h"
#include "framework/SocketClient.h"
#include "platform/Log.h"

namespace {

// The seconds of a trial: decimal digits only, else -1. A value past the
// longest trial stays past it, however many digits follow.
int trialSeconds(const char *word) {
    unsigned long long value = 0;
    switch (DecimalText::strict(word, ModeTrial::kMaxSeconds, &value)) {
        case DecimalText::kValue:
            return static_cast<int>(value);
        case DecimalText::kTooLarge:
            return ModeTrial::kMaxSeconds + 1;
        case DecimalText::kNotDecimal:
            break;
    }
    return -1;
}

// Replies to the outcome of a trial operation.
void replyTrial(SocketClient *cli, DisplayManager::TrialResult result) {
    switch (result) {
        case DisplayManager::TrialStarted:
            cli->sendMsg(ResponseCode::CommandOkay, "Mode trial started", false);
            break;
        case DisplayManager::TrialConfirmed:
            cli->sendMsg(ResponseCode::CommandOkay, "Mode trial confirmed", false);
            break;
        case DisplayManager::TrialReverted:
            cli->sendMsg(ResponseCode::CommandOkay, "Mode trial reverted", false);
            break;
        case DisplayManager::TrialNoIface:
            cli->sendMsg(ResponseCode::CommandParameterError, "Missing iface", false);
            break;
        case DisplayManager::TrialOtherIface:
            cli->sendMsg(ResponseCode::CommandParameterError, "Mode trial running", false);
            break;
        case DisplayManager::TrialModeNotSupported:
            cli->sendMsg(ResponseCode::CommandParameterError, "Mode not supported", false);
            break;
        case DisplayManager::TrialInvalidTime:
            cli->sendMsg(ResponseCode::CommandParameterError, "Invalid trial time", false);
            break;
        case DisplayManager::TrialRevertFailed:
            cli->sendMsg(ResponseCode::OperationFailed, "Mode trial revert failed", false);
            break;
        case DisplayManager::TrialNone:
            cli->sendMsg(ResponseCode::CommandParameterError, "No mode trial", false);
            break;
        case DisplayManager::TrialFailed:
        default:
            cli->sendMsg(ResponseCode::OperationFailed, "Mode trial failed", false);
            break;
    }
}

}  // namespace

ModeCmd::ModeCmd() : DisplayCommand("mode") {}

int ModeCmd::runCommand(SocketClient *cli, int argc, char **argv) {
    // confirm and revert are the only sub-commands of three words.
    const bool endsTrial =
        argc == 3 && (!strcmp(argv[1], "confirm") || !strcmp(argv[1], "revert"));
    if (argc <= 3 && !endsTrial) {
        cli->sendMsg(ResponseCode::CommandSyntaxError, "Missing argument", false);
        return 0;
    }
    __android_log_print(ANDROID_LOG_DEBUG, "CommandListener", ":ModeCmd::runCommand argv[1] = %s", argv[1]);
    const int display = TextUtil::leadingInt(argv[2]);
    const char *iface = argc > 3 ? argv[3] : nullptr;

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
        if (gDisplayManager->setMode(display, iface, argv[4]) == DisplayManager::kWriteFailed)
            cli->sendMsg(ResponseCode::OperationFailed, "Mode set failed", false);
        else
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
    } else if (!strcmp(argv[1], "try")) {
        // mode try <display> <iface> <mode> <seconds>
        if (argc != 6) {
            cli->sendMsg(ResponseCode::CommandSyntaxError, "Missing argument", false);
            return 0;
        }
        replyTrial(cli, gDisplayManager->tryMode(display, iface, argv[4], trialSeconds(argv[5])));
    } else if (!strcmp(argv[1], "confirm")) {
        // mode confirm <display>
        if (!endsTrial) {
            cli->sendMsg(ResponseCode::CommandSyntaxError, "Missing argument", false);
            return 0;
        }
        replyTrial(cli, gDisplayManager->confirmTrial(display));
    } else if (!strcmp(argv[1], "revert")) {
        // mode revert <display>
        if (!endsTrial) {
            cli->sendMsg(ResponseCode::CommandSyntaxError, "Missing argument", false);
            return 0;
        }
        replyTrial(cli, gDisplayManager->revertTrial(display));
    } else {
        cli->sendMsg(ResponseCode::CommandSyntaxError, "Unkown command", false);
    }
    return 0;
}
