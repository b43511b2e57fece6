#pragma once
// Starts the access trace (base/AccessTrace.h) where the build records one:
// a host build appends to the file that LUMENARD_ACCESS_TRACE names, for the
// tests that keep the access table true; a device build records nothing.

class AccessRecording {
  public:
    // Called once, before the daemon touches anything.
    static void begin();
};
