#pragma once
// What a netlink intake took and dropped, as its readers see it: the counts,
// the last accepted events and the run of drops since the last accepted one.
// The daemon's uevent journal implements it; the dump command reads it only
// through this interface. Read from any thread.

#include <cstddef>

class IntakeHistory {
  public:
    static constexpr int kKept = 16;
    // Each text of an entry, terminator included; a longer value is cut.
    static constexpr size_t kFieldMax = 64;

    // One accepted event. A field is empty when the event lacks the key (or
    // carries it with an empty value).
    struct Entry {
        long long atMs;  // monotonic milliseconds when it was accepted
        char action[kFieldMax];
        char subsystem[kFieldMax];
        char iface[kFieldMax];
        char screen[kFieldMax];
    };

    virtual unsigned long long acceptedCount() const = 0;
    virtual unsigned long long droppedCount() const = 0;
    virtual unsigned long long supersededCount() const = 0;
    // Accepted messages of a subsystem the daemon does not act on: counted
    // among the accepted ones, never kept as an entry.
    virtual unsigned long long otherCount() const = 0;
    // Copies the kept entries, oldest first, into out (room for kKept);
    // returns how many there are.
    virtual int recent(Entry *out) const = 0;
    // The messages dropped since the last accepted one (all of them when none
    // was accepted) and the reason of the last; 0 and nullptr when the last
    // message was accepted or none came. Read together, in one hold.
    virtual unsigned long long dropsSinceAccepted(const char **lastReason) const = 0;

  protected:
    ~IntakeHistory() = default;
};
