#pragma once
// Who hears of a mode trial's changes: given to the display manager by the
// room above it, which turns each change into its log line and broadcast.
// The display room names no text and no reply code of these.

class TrialObserver {
  public:
    // What happened to the display's trial.
    enum Kind {
        Started,       // mode is under trial for seconds
        Confirmed,     // mode is kept
        Reverted,      // mode (the revert target) was written back
        RevertFailed,  // mode (the revert target) could not be written back
        Ended,         // another mode set on the interface ended the trial; mode stands
    };
    struct Change {
        Kind kind;
        int display;
        const char *iface;
        const char *mode;
        int seconds;  // Started only
    };

    virtual ~TrialObserver() = default;
    // Called with the display guard held: quick, and never back into the manager.
    virtual void trialChanged(const Change &change) = 0;
};
