#pragma once
// What a netlink listener tells about its intake: each message it passes on
// and each one it refuses; its handler tells which of those passed on were
// superseded. The daemon's uevent journal is one; the listener knows it only
// through this interface. Called on the listener thread.

class NetlinkEvent;

class IntakeRecorder {
  public:
    // A decoded message passed on to the handler, at monotonic time nowMs.
    virtual void accepted(const NetlinkEvent &evt, long long nowMs) = 0;
    // A message refused, with a short reason ("sender not trusted",
    // "malformed", ...), a static text.
    virtual void dropped(const char *reason) = 0;
    // An accepted message whose work was folded into that of a later one.
    virtual void superseded() = 0;

  protected:
    ~IntakeRecorder() = default;
};
