#include "command/CommandListener.h"

#include "command/DumpCmd.h"
#include "command/InterfaceCmd.h"
#include "command/ModeCmd.h"
#include "command/TrialBroadcast.h"
#include "command/UtilsCmd.h"
#include "display/DisplayManager.h"
#include "picture/BcshManger.h"
#include "platform/Log.h"

namespace {
// Descriptors no client may take: what one command, a save set aside and one
// hot-plug reaction hold at once (an attribute, a temporary file, a device),
// with room to spare.
constexpr int kReservedDescriptors = 16;
}  // namespace

DisplayManager *gDisplayManager = nullptr;
ScreenScaleManager *gScreenScaleManager = nullptr;
BcshManger *gBcshManger = nullptr;

CommandListener::CommandListener(DisplayManager *displayManager,
                                 ScreenScaleManager *screenScaleManager)
    : FrameworkListener("lumenard", true), mDisplayManager(displayManager) {
    setDescriptorReserve(kReservedDescriptors);
    __android_log_print(ANDROID_LOG_DEBUG, "CommandListener", " FrameworkListener lumenard start");
    // The listener owns the commands it is given.
    registerCmd(new InterfaceCmd());
    registerCmd(new ModeCmd());
    registerCmd(new UtilsCmd());
    mDump = new DumpCmd(this);
    registerCmd(mDump);
    gDisplayManager = displayManager;
    // Trial changes are logged and broadcast to this listener's clients.
    mTrialBroadcast = std::make_unique<TrialBroadcast>(this);
    if (displayManager != nullptr) displayManager->setTrialObserver(mTrialBroadcast.get());
    gScreenScaleManager = screenScaleManager;
    // Restores the saved picture adjustment, before any client can connect.
    mBcsh = std::make_unique<BcshManger>();
    gBcshManger = mBcsh.get();
}

void CommandListener::setUeventJournal(const IntakeHistory *journal) {
    mDump->setUeventJournal(journal);
}

CommandListener::~CommandListener() {
    // The thread calls back into this object, and work set aside (a save)
    // reaches its managers: both end before any of it goes.
    stopListener();
    // The manager may outlive the listener: it tells nobody from now on.
    if (mDisplayManager != nullptr) mDisplayManager->setTrialObserver(nullptr);
    if (gBcshManger == mBcsh.get()) gBcshManger = nullptr;
}
