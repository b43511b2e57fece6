#pragma once
// The reaction to HDMI plugs and unplugs on the uevent thread: which
// interface takes or gives back the display, the sink audio refresh a while
// after a plug, and the connect polls that tell an unplug from a wobble.
//
// Each step holds the display manager's guard; every pause is taken without
// it, so that commands are served meanwhile. Nodes are never freed while the
// manager lives, so a node found under the guard stays valid after it is
// released.

#include <functional>
#include <mutex>

class InterfaceRegistry;
struct DisplayNode;
class TrialController;

class HotplugReaction {
  public:
    // Pause, in microseconds; usleep unless replaced.
    using SleepFn = std::function<void(unsigned usec)>;

    // guard: the display manager's, over registry, trials and *initialized
    // (nothing is done until it is 1).
    HotplugReaction(std::mutex &guard, InterfaceRegistry &registry, TrialController &trials,
                    const int &initialized);

    void plugged(int display);
    // laterEvent (may be empty) is asked before each connect poll whether a
    // later plug or unplug of the display waits; true ends the polls at once
    // with nothing changed, and unplugged returns true: the event waiting is
    // to be reacted to in this one's place. False: the reaction ran to its end.
    bool unplugged(int display, const std::function<bool()> &laterEvent);
    // Set it before any thread runs.
    void setSleep(SleepFn sleep) { mSleep = std::move(sleep); }

  private:
    void sleepFor(unsigned usec);
    // Writes node's chosen mode (NodeAttributes::writeChosenMode); a trial
    // on node that the write overtakes ends. The guard held.
    void writeChosenMode(int display, DisplayNode *node);

    std::mutex &mGuard;
    InterfaceRegistry &mRegistry;
    TrialController &mTrials;
    const int &mInitialized;
    SleepFn mSleep;  // empty: usleep
};
