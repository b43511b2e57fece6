/*
 * Fills the option fields from the command line and prints the help text. parse() works through
 * the arguments in order and stops at the first unknown one, with the earlier ones already
 * applied.
 */
#include "BenchOptions.h"

#include <cstring>

bool BenchOptions::parse(int argc, char **argv, std::string *err) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (strcmp(argv[i], "--self-check") == 0) {
            selfCheck = true;
        } else if (strcmp(argv[i], "--no-pin") == 0) {
            pin = false;
        } else if (strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            // A last --only without a word fails the i + 1 test and ends as an unknown argument.
            // When it is given twice, the later word counts.
            only = argv[++i];
        } else if (strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            // Just a flag: parsing goes on, so an unknown argument after --help still fails.
            help = true;
        } else {
            *err = std::string("unknown argument: ") + argv[i];
            return false;
        }
    }
    // Done after the loop, so --quick works the same wherever it stands. Sizes not listed here,
    // such as throughputRuns (5) and fanoutClients (1000), stay at full size.
    if (quick) {
        rttPairs = 12000;
        pipelineCount = 300000;
        concurrentPerClient = 1000;
        fanoutTrials = 10;
        startupTrials = 5;
        stallRounds = 2;
        stallPairs = 5000;
        // Below 100 plugs, plugToPicture() labels its p99 row as the maximum.
        plugTrials = 8;
        eventTrials = 300;
        stormRounds = 10;
        stormEvents = 3000;
        flapPairs = 5;
        hotplugStormPairs = 200;
        trialCount = 4;
        dumpTrips = 30;
    }
    return true;
}

// The words under --only must match those BenchSuite::run() passes to wants(). That looks for a
// substring, so "storm" also selects hotplug-storm and "trial" also slow-trial.
void BenchOptions::usage(FILE *out, const char *prog) {
    fprintf(out,
            "usage: %s [--quick] [--self-check] [--no-pin] [--only WORD] [--keep] [--help]\n"
            "\n"
            "Starts lumenard on an emulated device on /dev/shm next to a bare reference\n"
            "server (one thread, poll, same NUL-framed protocol), drives both with the\n"
            "same client code and prints one row per figure: lumenard's value, the\n"
            "reference's, their ratio and whether the target is met. Must run as root\n"
            "(the daemon's netlink sockets and the uevents sent to it need it).\n"
            "\n"
            "  --quick       reduced run (well under a minute)\n"
            "  --self-check  A/A run: a second reference server takes lumenard's place\n"
            "                (start-up, flapping cable, mode trial and dump skipped);\n"
            "                every ratio should be near 1,\n"
            "                which shows the noise floor of the harness on this machine\n"
            "  --no-pin      leave the latency figures unpinned (by default the client\n"
            "                thread and the server measured share one CPU, since a\n"
            "                wake-up across CPUs is slow and erratic on virtual machines)\n"
            "  --only WORD   only the figures whose group holds WORD: memory, fanout,\n"
            "                roundtrip, pipelined, concurrent, stalled, event, storm,\n"
            "                plug, flapping, hotplug-storm, trial, startup, dump,\n"
            "                wakeups, budget, readers, slow-save, slow-trial\n"
            "  --keep        keep the work folder (trees, logs) and print its path\n"
            "  --help        this text\n"
            "\n"
            "Exit status: 0 when every target is met, 1 when one is missed or could not\n"
            "be measured, 2 for a usage or set-up error.\n",
            prog);
}
