#pragma once
// The daemon's server on the command socket "lumenard": registers the
// interface, mode and utils commands and publishes the managers they drive.

#include <memory>

#include "framework/FrameworkListener.h"

class BcshManger;
class DisplayManager;
class DumpCmd;
class ScreenScaleManager;
class IntakeHistory;
class TrialBroadcast;

// Set by the CommandListener constructor, read by the command handlers.
extern DisplayManager *gDisplayManager;
extern ScreenScaleManager *gScreenScaleManager;
extern BcshManger *gBcshManger;

class CommandListener : public FrameworkListener {
  public:
    CommandListener(DisplayManager *displayManager, ScreenScaleManager *screenScaleManager);
    ~CommandListener() override;

    // Hands the uevent intake's journal to the dump command. Set before
    // startListener.
    void setUeventJournal(const IntakeHistory *journal);

  private:
    // The daemon never destroys the listener; owning it keeps tests leak-free.
    std::unique_ptr<BcshManger> mBcsh;
    DisplayManager *mDisplayManager;  // told of the trial broadcast; outlives the listener
    std::unique_ptr<TrialBroadcast> mTrialBroadcast;
    DumpCmd *mDump;  // registered, so owned by the listener
};
