#pragma once
// The daemon's command line: it takes no arguments, but answers --help and
// --version on its own, before anything of the daemon runs or any path is
// touched.

#include <cstdio>

class DaemonArguments {
  public:
    // Returned by handle when the daemon is to start as usual.
    static constexpr int kStart = -1;

    // No arguments: kStart. Exactly "--help" or "--version": the text on out
    // and 0. Anything else: a message on err and 2.
    static int handle(int argc, char **argv, FILE *out, FILE *err);
};
