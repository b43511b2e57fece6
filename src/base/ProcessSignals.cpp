/*
 * Installs SIG_IGN for SIGPIPE through sigaction, with no flags and an empty mask.
 */
#include "base/ProcessSignals.h"

#include <signal.h>

void ProcessSignals::ignoreBrokenPipe() {
    struct sigaction sa = {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
}
