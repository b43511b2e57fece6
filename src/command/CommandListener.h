#pragma once
// The daemon's server on the command socket "lumenard": registers the
// interface, mode and utils commands and publishes the managers they drive.

#include <memory>

#include "platform/FrameworkListener.h"

class BcshManger;
class DisplayManager;
class ScreenScaleManager;

// Set by the CommandListener constructor, read by the command handlers.
extern DisplayManager *gDisplayManager;
extern ScreenScaleManager *gScreenScaleManager;
extern BcshManger *gBcshManger;

class CommandListener : public FrameworkListener {
public:
    CommandListener(DisplayManager *displayManager, ScreenScaleManager *screenScaleManager);
    ~CommandListener() override;

private:
    // The daemon never destroys the listener; owning it keeps tests leak-free.
    std::unique_ptr<BcshManger> mBcsh;
};
