#pragma once
// Sends display uevents the way an emulated driver does: a text uevent
// unicast over a NETLINK_KOBJECT_UEVENT socket to the port id of one
// process (its pid). Needs root on the receiving side's rules.

#include <sys/types.h>

#include "OwnedFd.h"

class UeventPoster {
  public:
    enum class Action { Add, Remove, Change };

    // Opens the sending socket; false (errno set) on failure.
    bool open();
    // Sends "change@/devices/virtual/display/hdmi0" with its KEY=VALUE
    // pairs to port id pid. False (errno set) when the send fails.
    bool sendChange(pid_t pid) { return send(pid, Action::Change); }
    // add or remove of hdmi0 on display 0 (INTERFACE=HDMI, SCREEN=0), as
    // lumenard-sim plug and unplug send them.
    bool sendPlug(pid_t pid) { return send(pid, Action::Add); }
    bool sendUnplug(pid_t pid) { return send(pid, Action::Remove); }
    // One event; with dontWait a receiver whose buffer is full is not waited
    // for: the send fails with EAGAIN and the kernel counts the message as
    // dropped at the receiver, as it does for its own uevents.
    bool send(pid_t pid, Action action, bool dontWait = false);

  private:
    OwnedFd mFd;
    unsigned mSeqnum = 0;
};
