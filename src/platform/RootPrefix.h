#pragma once
// What is put before every absolute path the daemon opens. One implementation
// per build: host/RootPrefix.cpp (LUMENARD_ROOT, so that an emulated device
// tree stands in for the real one) and android/RootPrefix.cpp (nothing).

class RootPrefix {
  public:
    // The prefix, "" for the real paths; never null.
    static const char *get();
};
