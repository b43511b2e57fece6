// lumenard: creates the daemon's objects in their order, wires them, starts
// the listeners and then sleeps for good. Nothing is ever torn down.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/FrameworkListener.h"
#include "platform/Log.h"

namespace {
const char kTag[] = "LumenarD";
}

int main(int, char **) {
    // The banner is the first line of the daemon's log.
    __android_log_print(ANDROID_LOG_INFO, kTag, "Lumenar damen 2.1 starting");

    // The screen scale manager (restores the overscan) comes here, then the
    // display manager (scans the interfaces and applies the start-up policy),
    // then the netlink manager, which records the display manager.

    // The command listener on the socket init created. Its commands are
    // registered as they land; until then every command is refused.
    FrameworkListener *commandListener = new FrameworkListener("lumenard", true);

    // The command listener becomes the netlink manager's broadcaster here, and
    // the netlink manager is started (exit status 1 when it cannot start).

    if (commandListener->startListener() != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Unable to start CommandListener (%s)",
                            strerror(errno));
        exit(1);
    }

    // All further work happens on the listener threads.
    sleep(1);
    for (;;) sleep(1000);
}
