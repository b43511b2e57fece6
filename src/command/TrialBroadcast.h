#pragma once
// Tells every client of the command socket of a mode trial's changes: each
// change is logged and broadcast as one 610 line.

#include "display/TrialObserver.h"

class SocketListener;

class TrialBroadcast : public TrialObserver {
  public:
    // listener: whose clients hear the broadcasts; null: logged only.
    explicit TrialBroadcast(SocketListener *listener) : mListener(listener) {}
    void trialChanged(const Change &change) override;

  private:
    SocketListener *mListener;
};
