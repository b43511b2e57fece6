#pragma once
// Keeps idle CPUs from their deep sleep states while it lives, by writing 0
// to /dev/cpu_dma_latency and holding it open (the kernel keeps the request
// as long as the descriptor is open). On a virtual machine an idle CPU halts,
// and waking it costs up to a millisecond, varying from one wake to the next:
// a figure whose server and clients sleep between messages would mostly
// measure that. Needs root; without it nothing is held and held() says so.

#include "OwnedFd.h"

class WakeLatency {
  public:
    WakeLatency();
    WakeLatency(const WakeLatency &) = delete;
    WakeLatency &operator=(const WakeLatency &) = delete;

    bool held() const { return mFd.valid(); }

  private:
    OwnedFd mFd;
};
