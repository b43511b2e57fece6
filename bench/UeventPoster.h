#pragma once
// Sends display uevents the way an emulated driver does: a text uevent
// unicast over a NETLINK_KOBJECT_UEVENT socket to the port id of one
// process (its pid). Needs root on the receiving side's rules.

#include <sys/types.h>

#include "OwnedFd.h"

class UeventPoster {
  public:
    // Opens the sending socket; false (errno set) on failure.
    bool open();
    // Sends "change@/devices/virtual/display/hdmi0" with its KEY=VALUE
    // pairs to port id pid. False (errno set) when the send fails.
    bool sendChange(pid_t pid);

  private:
    OwnedFd mFd;
    unsigned mSeqnum = 0;
};
