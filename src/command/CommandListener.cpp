#include "command/CommandListener.h"

#include "command/InterfaceCmd.h"
#include "command/ModeCmd.h"
#include "command/UtilsCmd.h"
#include "picture/BcshManger.h"
#include "platform/Log.h"

DisplayManager *gDisplayManager = nullptr;
ScreenScaleManager *gScreenScaleManager = nullptr;
BcshManger *gBcshManger = nullptr;

CommandListener::CommandListener(DisplayManager *displayManager, ScreenScaleManager *screenScaleManager)
    : FrameworkListener("lumenard", true) {
    __android_log_print(ANDROID_LOG_DEBUG, "CommandListener", " FrameworkListener lumenard start");
    // The listener owns the commands it is given.
    registerCmd(new InterfaceCmd());
    registerCmd(new ModeCmd());
    registerCmd(new UtilsCmd());
    gDisplayManager = displayManager;
    gScreenScaleManager = screenScaleManager;
    // Restores the saved picture adjustment, before any client can connect.
    mBcsh = std::make_unique<BcshManger>();
    gBcshManger = mBcsh.get();
}

CommandListener::~CommandListener() {
    if (gBcshManger == mBcsh.get()) gBcshManger = nullptr;
}
