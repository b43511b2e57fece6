#pragma once
// Start-up cost against the number of interfaces: device trees of many
// interfaces, the daemon's time from start to its first reply, and a bare
// loop reading the same attributes.

#include <cstdint>
#include <string>

class StartupProbe {
  public:
    // Writes an emulated device with count interfaces (HDMI and TV in turn,
    // spread over both displays) and the base attributes under root.
    static bool writeTree(const std::string &root, int count, std::string *err);
    // Starts the daemon on root and times it until it answers its first
    // command; the daemon is stopped again.
    static bool timeDaemon(const std::string &binDir, const std::string &root,
                           const std::string &socketPath, const std::string &logPath, int64_t *ns,
                           std::string *err);
    // Reads, in a plain loop, the attributes the daemon reads of every
    // interface at start-up; *ifaces gets the number of interfaces seen.
    static bool timeBareScan(const std::string &root, int64_t *ns, int *ifaces, std::string *err);
    // A plain loop making the driver accesses the start-up makes per
    // interface, writes included: the reads above, the LED, mode and enable
    // writes and, per main interface, one property file replaced atomically.
    static bool timeBareAccesses(const std::string &root, int64_t *ns, std::string *err);
};
