#pragma once
// Turns an absolute path as the daemon forms it ("/sys/class/display/hdmi0/mode")
// into the path opened: the build's root prefix + path, in a PATH_MAX buffer.

#include <limits.h>

class RootedPath {
  public:
    explicit RootedPath(const char *path);

    // The host path; empty when root + path does not fit (ok() is then false,
    // and opening the empty path fails as a missing file would).
    const char *c_str() const { return mPath; }
    bool ok() const { return mOk; }

    // The root prefix in force (RootPrefix: LUMENARD_ROOT on a host), "" for none.
    static const char *root();

  private:
    char mPath[PATH_MAX];
    bool mOk;
};
