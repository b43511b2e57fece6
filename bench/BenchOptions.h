#pragma once
// Command line of lumenard-bench and the sizes of each measurement, full or
// reduced (--quick).

#include <cstdio>
#include <string>

class BenchOptions {
  public:
    bool quick = false;
    bool help = false;
    bool keep = false;       // keep the work folder on tmpfs to look at afterwards
    bool selfCheck = false;  // a second reference server stands in for lumenard
    bool pin = true;         // latency figures with client and server on one CPU
    std::string only;        // --only WORD: just the figures whose group name holds WORD

    // True when the figure group name is to be measured.
    bool wants(const char *group) const {
        return only.empty() || std::string(group).find(only) != std::string::npos;
    }

    // Round trips, alternating between the two servers one by one.
    int rttPairs = 100000;
    int throughputRuns = 5;  // runs per server, alternating; the median counts
    int pipelineCount = 2000000;
    int pipelineBatch = 256;
    int concurrentClients = 64;
    int concurrentThreads = 4;  // client threads driving them
    int concurrentPerClient = 5000;
    int fanoutClients = 1000;
    int fanoutTrials = 50;
    int startupTrials = 15;
    // Stalled client: rounds, each with a fresh stalled client that first gets
    // stallPrefill broadcasts, then stallPairs round trip pairs while uevents
    // flow every stallBroadcastIntervalUs.
    int stallRounds = 4;
    int stallPairs = 20000;
    int stallPrefill = 2000;
    int stallBroadcastIntervalUs = 200;
    // Hot-plug: plug trials (each ends with an unplug and the daemon's
    // reaction to it, about 0.8 s; 100 of them make the p99 a rank of its
    // own rather than the maximum), uevent-to-client trials, storms of
    // stormEvents change uevents, flapping-cable plug/unplug pairs, and a
    // storm of plug/unplug pairs.
    int plugTrials = 100;
    int eventTrials = 2000;
    int stormRounds = 100;
    int stormEvents = 10000;
    int flapPairs = 20;
    int hotplugStormPairs = 1000;  // plug/unplug pairs sent as fast as they can be
    // Mode trials of one second whose automatic revert is timed, and dump
    // round trips per device size.
    int trialCount = 20;
    int dumpTrips = 200;

    // False with *err for an unknown argument.
    bool parse(int argc, char **argv, std::string *err);
    static void usage(FILE *out, const char *prog);
};
