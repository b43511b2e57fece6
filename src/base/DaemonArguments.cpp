/*
 * Decides from the argument count and the first argument whether the daemon starts, prints its
 * help or version, or refuses. The answer goes to the streams the caller passes, and the result is
 * either kStart or an exit status.
 */
#include "base/DaemonArguments.h"

#include <cstring>

#include "base/Version.h"

namespace {

const char kProgram[] = "lumenard";

void usage(FILE *out) {
    fprintf(out,
            "usage: %s\n"
            "       %s --help | --version\n"
            "\n"
            "The display daemon, version %s. It takes no arguments: it serves the\n"
            "control socket whose descriptor ANDROID_SOCKET_lumenard holds (on a host,\n"
            "start it through lumenard-launch) and runs until it is killed.\n"
            "\n"
            "On a host it reads these settings from the environment:\n"
            "  LUMENARD_ROOT               prefix of every absolute path it opens (default: none)\n"
            "  LUMENARD_PROPERTIES         property store (default $LUMENARD_ROOT/data/property)\n"
            "  LUMENARD_LOG                file the log is appended to (default: standard error)\n"
            "  LUMENARD_UEVENT_ALLOW_ROOT  1: also take uevents a root process unicasts to it\n"
            "\n"
            "Exit status: 1 when a listener cannot start, 2 for any argument but these two.\n",
            kProgram, kProgram, kLumenardVersion);
}

}  // namespace

int DaemonArguments::handle(int argc, char **argv, FILE *out, FILE *err) {
    // An argc of 0 also starts the daemon, and argv is not read.
    if (argc <= 1) return kStart;
    // The count must be exactly 2: "--help now" falls through to the refusal, which quotes the
    // first argument, '--help'.
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        usage(out);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        fprintf(out, "%s %s\n", kProgram, kLumenardVersion);
        return 0;
    }
    // 2 is the status the usage text gives for a refused argument.
    fprintf(err, "%s: takes no arguments (got '%s')\nTry '%s --help'.\n", kProgram, argv[1],
            kProgram);
    return 2;
}
