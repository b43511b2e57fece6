#include "command/UtilsCmd.h"

#include <cstring>

#include "base/HistoryRing.h"
#include "base/TextUtil.h"
#include "command/CommandListener.h"
#include "command/Reply.h"
#include "display/DisplayManager.h"
#include "picture/BcshManger.h"
#include "picture/ScreenScaleManager.h"
#include "platform/Log.h"

namespace {

// Directions above this are refused; everything at or below goes to SSMCtrl.
constexpr int kMaxScaleDirection = 6;

int intArg(const char *word) {
    return TextUtil::leadingInt(word);
}
float fractionArg(const char *word) {
    return TextUtil::leadingFloat(word);
}

// Replies to a picture setter's result: 200 done, 501 outside the range, 400
// when the bcsh node did not take it.
void replyPicture(SocketClient *cli, int result, const char *okText, const char *failedText) {
    if (result == BcshManger::kOutOfRange)
        Reply::badParameter(cli, "Value out of range");
    else
        Reply::okOrFailed(cli, result == 0, okText, failedText);
}

}  // namespace

UtilsCmd::UtilsCmd() : DisplayCommand("utils") {}

int UtilsCmd::runCommand(SocketClient *cli, int argc, char **argv) {
    if (argc <= 1) {
        __android_log_print(ANDROID_LOG_DEBUG, "CommandListener", "argc = %d", argc);
        Reply::missingArgument(cli);
        return 0;
    }
    const char *sub = argv[1];
    // Each sub-command demands an exact word count (utils switch: any).
    auto wrongCount = [&](int want) {
        if (argc == want) return false;
        Reply::missingArgument(cli);
        return true;
    };

    if (!strcmp(sub, "switch")) {
        // utils switch [...]
        Reply::ok(cli, "true");
    } else if (!strcmp(sub, "scaleset")) {
        // utils scaleset <display> <direction> <rate>
        if (wrongCount(5)) return 0;
        const int direction = intArg(argv[3]);
        if (direction > kMaxScaleDirection) {
            Reply::badParameter(cli, "Unkown direction");
            return 0;
        }
        Reply::okOrFailed(cli,
                          gScreenScaleManager->SSMCtrl(intArg(argv[2]), direction, intArg(argv[4])),
                          "Screen scale set ok", "Screen scale set failed");
    } else if (!strcmp(sub, "switchfb")) {
        // utils switchfb <display> <xres> <yres>
        if (wrongCount(5)) return 0;
        Reply::okOrFailed(cli,
                          gDisplayManager->switchFramebuffer(intArg(argv[2]), intArg(argv[3]),
                                                             intArg(argv[4])) == 0,
                          "switch fb ok", "switch fb failed");
    } else if (!strcmp(sub, "brightness")) {
        // utils brightness <display> <value>
        if (wrongCount(4)) return 0;
        replyPicture(cli, gBcshManger->setBrightness(intArg(argv[2]), intArg(argv[3])),
                     "set brightness ok", "set brightness failed");
    } else if (!strcmp(sub, "contrast")) {
        // utils contrast <display> <value>
        if (wrongCount(4)) return 0;
        replyPicture(cli, gBcshManger->setContrast(intArg(argv[2]), fractionArg(argv[3])),
                     "set contrast ok", "set contrast failed");
    } else if (!strcmp(sub, "saturation")) {
        // utils saturation <display> <value>
        if (wrongCount(4)) return 0;
        replyPicture(cli, gBcshManger->setSaturation(intArg(argv[2]), fractionArg(argv[3])),
                     "set sta_con ok", "set sta_con failed");
    } else if (!strcmp(sub, "hue")) {
        // utils hue <display> <value>
        if (wrongCount(4)) return 0;
        replyPicture(cli, gBcshManger->setHue(intArg(argv[2]), fractionArg(argv[3])), "set hue ok",
                     "set hue failed");
    } else if (!strcmp(sub, "save")) {
        // utils save
        if (wrongCount(2)) return 0;
        // The file work may take seconds on slow flash: it runs aside, and
        // only this client's next commands wait for its reply.
        DisplayManager *displays = gDisplayManager;
        cli->runAside([displays](SocketClient &c) {
            const bool saved = displays->saveConfig() == 0;
            HistoryRing::Text result;
            result.word(saved ? "ok" : "failed");
            HistoryRing::record(HistoryRing::Save, result.data(), result.size());
            Reply::okOrFailed(&c, saved, "set save ok", "set save failed");
        });
    } else {
        Reply::unknownCommand(cli);
    }
    return 0;
}
