/*
 * Answers the mode command: listing, reading and setting an interface's mode and 3D mode, and
 * starting, confirming or reverting a timed mode trial. runCommand checks the word count in two
 * steps, first the minimum shared by the sub-commands, then in the branches that need more or an
 * exact number. The display manager does the work, and the helpers here map its result codes to a
 * final reply. Buffers for the values read live on the stack of the reply methods and are sent
 * before these return.
 */
#include "command/ModeCmd.h"

#include <cstring>

#include "base/DecimalText.h"
#include "base/TextUtil.h"
#include "command/CommandListener.h"
#include "command/Reply.h"
#include "display/DisplayManager.h"
#include "display/DisplayNode.h"
#include "display/ModeTrial.h"
#include "platform/Log.h"
#include "protocol/ReplyCode.h"

namespace {

// The seconds of a trial: decimal digits only, else -1. A value past the
// longest trial stays past it, however many digits follow.
int trialSeconds(const char *word) {
    unsigned long long value = 0;
    // kMaxSeconds is passed as the limit, so a value accepted here fits the cast to int.
    switch (DecimalText::strict(word, ModeTrial::kMaxSeconds, &value)) {
        case DecimalText::kValue:
            return static_cast<int>(value);
        case DecimalText::kTooLarge:
            // One past the limit stands for every larger number, so a long row of digits cannot
            // overflow the int and still counts as too long. Words that are not plain decimal,
            // such as "10s", leave the switch and give -1, which is outside the range at the other
            // end.
            return ModeTrial::kMaxSeconds + 1;
        case DecimalText::kNotDecimal:
            break;
    }
    return -1;
}

// Replies to the outcome of a trial operation.
void replyTrial(SocketClient *cli, DisplayManager::TrialResult result) {
    // Outcomes that turn the request down as given, such as an unsupported mode or no running
    // trial, get 501; a trial or revert that was attempted and failed gets 400.
    switch (result) {
        case DisplayManager::TrialStarted:
            Reply::ok(cli, "Mode trial started");
            break;
        case DisplayManager::TrialConfirmed:
            Reply::ok(cli, "Mode trial confirmed");
            break;
        case DisplayManager::TrialReverted:
            Reply::ok(cli, "Mode trial reverted");
            break;
        case DisplayManager::TrialNoIface:
            Reply::missingIface(cli);
            break;
        case DisplayManager::TrialOtherIface:
            Reply::badParameter(cli, "Mode trial running");
            break;
        case DisplayManager::TrialModeNotSupported:
            Reply::badParameter(cli, "Mode not supported");
            break;
        case DisplayManager::TrialInvalidTime:
            Reply::badParameter(cli, "Invalid trial time");
            break;
        case DisplayManager::TrialRevertFailed:
            Reply::failed(cli, "Mode trial revert failed");
            break;
        case DisplayManager::TrialNone:
            Reply::badParameter(cli, "No mode trial");
            break;
        case DisplayManager::TrialFailed:
        // Shares the general failure, so an outcome without a case of its own still gets its one
        // final reply.
        default:
            Reply::failed(cli, "Mode trial failed");
            break;
    }
}

// Replies to a 3D query: the value, or fallback when the attribute holds none.
void reply3D(SocketClient *cli, DisplayManager::Query3D result, const char *value,
             const char *fallback) {
    // value is read only for Found3D. In the other cases the caller's buffer may never have been
    // filled, so it must not be sent.
    switch (result) {
        case DisplayManager::Found3D:
            Reply::ok(cli, value);
            break;
        case DisplayManager::NotHdmi3D:
            Reply::badParameter(cli, "Wrong HDMI iface");
            break;
        case DisplayManager::NoIface3D:
            Reply::missingIface(cli);
            break;
        case DisplayManager::None3D:
        // An attribute that holds nothing is still a success: the client gets 200 with the
        // fallback, not an error.
        default:
            Reply::ok(cli, fallback);
            break;
    }
}

}  // namespace

ModeCmd::ModeCmd() : DisplayCommand("mode") {}

void ModeCmd::replyList(SocketClient *cli, DisplayManager &dm, int display, const char *iface) {
    // Modes are sent one by one during the walk, so the 200 or 501 comes after whatever lines went
    // out.
    const int found = dm.listModes(display, iface, [cli](const char *mode) {
        Reply::line(cli, ReplyCode::ModeListResult, mode);
    });
    if (found != 0)
        Reply::missingIface(cli);
    else
        Reply::ok(cli, "Mode list completed");
}

void ModeCmd::replyGet(SocketClient *cli, DisplayManager &dm, int display, const char *iface) {
    // Left uninitialised: it is sent only when getMode returned 0.
    char mode[kModeMax];
    if (dm.getMode(display, iface, mode) != 0)
        Reply::missingIface(cli);
    else
        Reply::ok(cli, mode);
}

void ModeCmd::reply3DModes(SocketClient *cli, DisplayManager &dm, int display, const char *iface) {
    char value[kDisplayPathMax];
    // None to be had answers "0".
    reply3D(cli, dm.get3DModes(display, iface, value), value, "0");
}

void ModeCmd::reply3DMode(SocketClient *cli, DisplayManager &dm, int display, const char *iface) {
    char value[kDisplayPathMax];
    // None to be had answers "-1".
    reply3D(cli, dm.get3DMode(display, iface, value), value, "-1");
}

int ModeCmd::runCommand(SocketClient *cli, int argc, char **argv) {
    // confirm and revert are the only sub-commands of three words.
    const bool endsTrial = argc == 3 && (!strcmp(argv[1], "confirm") || !strcmp(argv[1], "revert"));
    // "mode list 0" has three words and stops here, while "mode confirm 0" goes on. argc is tested
    // before argv[1] in endsTrial, so a shorter command never has its missing words compared.
    if (argc <= 3 && !endsTrial) {
        Reply::missingArgument(cli);
        return 0;
    }
    __android_log_print(ANDROID_LOG_DEBUG, "CommandListener", ":ModeCmd::runCommand argv[1] = %s",
                        argv[1]);
    const int display = TextUtil::leadingInt(argv[2]);
    // Null only for a three-word confirm or revert, which do not use it; every branch that passes
    // iface on has at least four words.
    const char *iface = argc > 3 ? argv[3] : nullptr;

    if (!strcmp(argv[1], "list")) {
        // mode list <display> <iface>
        replyList(cli, *gDisplayManager, display, iface);
    } else if (!strcmp(argv[1], "get")) {
        // mode get <display> <iface>
        replyGet(cli, *gDisplayManager, display, iface);
    } else if (!strcmp(argv[1], "set")) {
        // mode set <display> <iface> <mode>
        if (argc < 5) {
            Reply::missingArgument(cli);
            return 0;
        }
        // kNoIface and kNotOffered are told apart from other failures so that the client learns
        // whether the interface, the mode or the setting itself was the trouble.
        switch (gDisplayManager->setMode(display, iface, argv[4])) {
            case 0:
                Reply::ok(cli, "Mode set completed");
                break;
            case DisplayManager::kNoIface:
                Reply::missingIface(cli);
                break;
            case DisplayManager::kNotOffered:
                Reply::badParameter(cli, "Mode not supported");
                break;
            default:
                Reply::failed(cli, "Mode set failed");
                break;
        }
    } else if (!strcmp(argv[1], "get3dmodes")) {
        // mode get3dmodes <display> <iface>
        reply3DModes(cli, *gDisplayManager, display, iface);
    } else if (!strcmp(argv[1], "get3dmode")) {
        // mode get3dmode <display> <iface>
        reply3DMode(cli, *gDisplayManager, display, iface);
    } else if (!strcmp(argv[1], "set3dmode")) {
        // mode set3dmode <display> <iface> <value>
        if (argc < 5) {
            Reply::missingArgument(cli);
            return 0;
        }
        Reply::okOrFailed(cli, gDisplayManager->set3DMode(display, iface, argv[4]) == 0,
                          "Set 3D Mode completed", "Set 3D Mode failed");
    } else if (!strcmp(argv[1], "try")) {
        // mode try <display> <iface> <mode> <seconds>
        if (argc != 6) {
            // Exactly six words, unlike set, which ignores extra ones: "mode try 0 HDMI
            // 1280x720p-60 15" passes, and one more word is refused.
            Reply::missingArgument(cli);
            return 0;
        }
        replyTrial(cli, gDisplayManager->tryMode(display, iface, argv[4], trialSeconds(argv[5])));
    } else if (!strcmp(argv[1], "confirm")) {
        // mode confirm <display>
        if (!endsTrial) {
            // Reached with four or more words: "mode confirm 0 HDMI" passes the first check
            // because argc is 4, but endsTrial is false, so it is refused here.
            Reply::missingArgument(cli);
            return 0;
        }
        replyTrial(cli, gDisplayManager->confirmTrial(display));
    } else if (!strcmp(argv[1], "revert")) {
        // mode revert <display>
        if (!endsTrial) {
            Reply::missingArgument(cli);
            return 0;
        }
        replyTrial(cli, gDisplayManager->revertTrial(display));
    } else {
        Reply::unknownCommand(cli);
    }
    // Failures reach the client through the reply; the return value is 0 on every path.
    return 0;
}
