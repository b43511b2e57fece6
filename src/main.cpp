// lumenard: creates the daemon's objects in their order, wires them, starts
// the listeners and then sleeps for good. No logic lives here.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/DaemonArguments.h"
#include "base/HistoryRing.h"
#include "base/ProcessSignals.h"
#include "command/CommandListener.h"
#include "display/DisplayManager.h"
#include "display/LeftoverTempFiles.h"
#include "netlink/NetlinkManager.h"
#include "picture/ScreenScaleManager.h"
#include "platform/AccessRecording.h"
#include "platform/Log.h"
#include "platform/RootPrefix.h"

namespace {
const char kTag[] = "LumenarD";
}

int main(int argc, char **argv) {
    // A reader of the log or of a client socket that goes away must not end the daemon.
    ProcessSignals::ignoreBrokenPipe();
    // --help and --version answer before anything is touched; any other argument is refused.
    if (const int rc = DaemonArguments::handle(argc, argv, stdout, stderr);
        rc != DaemonArguments::kStart)
        return rc;
    // On a host the tests may ask for every access to be recorded, from the first.
    AccessRecording::begin();

    __android_log_print(ANDROID_LOG_INFO, kTag, "Lumenar damen 2.1 starting");
    // The history for field reports, from the first write; the start-up's
    // reads of `connect` go into it as a reaction's do.
    HistoryRing::start(RootPrefix::get());
    HistoryRing::recordStart();
    HistoryRing::beginReads();

    // The long-lived objects, in the order they are made; none is ever
    // destroyed. Each one that makes further objects of its own says so here.

    // Overscan is restored before any output interface is switched.
    ScreenScaleManager *screenScaleManager = new ScreenScaleManager();
    // What a crash in the middle of a save left in /cache goes before
    // anything there is read.
    LeftoverTempFiles::removeAll();
    // Scans the interfaces and applies the start-up activation policy. Its
    // parts are its members: the interface registry, the start-up policy (for
    // the constructor's run only), the trial controller with its timer thread
    // (started at the first trial) and the hot-plug reaction.
    DisplayManager *displayManager = new DisplayManager();

    // The uevent intake: its journal is a member; one NetlinkHandler per
    // netlink socket is made by start(), below.
    NetlinkManager *netlinkManager = NetlinkManager::getInstance(displayManager);
    if (netlinkManager == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Unable to create NetlinkManager");
        exit(1);
    }

    // The command socket's server. It makes the interface, mode, utils and
    // dump commands, the BCSH manager (restoring brightness, contrast,
    // saturation, hue) and the TrialBroadcast it gives the display manager,
    // which logs each trial change and broadcasts it to its clients.
    CommandListener *commandListener = new CommandListener(displayManager, screenScaleManager);
    // Hot-plug changes are broadcast to the same clients.
    netlinkManager->setBroadcastListener(commandListener);
    // dump reports what the uevent intake took and dropped.
    commandListener->setUeventJournal(netlinkManager->ueventJournal());
    HistoryRing::endReads();

    if (netlinkManager->start() != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Unable to start NetlinkManager (%s)",
                            strerror(errno));
        exit(1);
    }
    if (commandListener->startListener() != 0) {
        const int err = errno;
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Unable to start CommandListener (%s)",
                            strerror(err));
        // Run by hand, the daemon has no control socket to serve: whoever
        // started it reads this, not the log.
        if (err == ENOENT)
            fprintf(
                stderr,
                "lumenard: no control socket \"lumenard\" was handed over "
                "(ANDROID_SOCKET_lumenard); start the daemon through lumenard-launch or init\n");
        exit(1);
    }

    sleep(1);
    // Nothing wakes this thread again: an idle daemon costs nothing.
    for (;;) pause();
}
