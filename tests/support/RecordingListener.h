#pragma once
// A netlink listener for tests: keeps a copy of every event it is handed, and
// optionally of a probe taken at the moment the event arrives.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/NetlinkListener.h"

struct RecordedEvent {
    int action = NetlinkEvent::NlActionUnknown;
    std::optional<std::string> subsystem;
    std::string path;                 // empty when the event has none
    std::vector<std::string> params;  // "KEY=VALUE" texts, in order
    std::string probe;                // the probe's result on arrival
    // Value of a parameter, or nothing.
    std::optional<std::string> param(const std::string &key) const;
};

class RecordingListener : public NetlinkListener {
  public:
    RecordingListener(int socket, int format);
    ~RecordingListener() override;

    // Called on the listener thread for each event; set before starting.
    void setProbe(std::function<std::string()> probe) { mProbe = std::move(probe); }
    // Waits until at least count events arrived (false after timeoutMs).
    bool waitForEvents(size_t count, int timeoutMs = 10000);
    std::vector<RecordedEvent> events() const;

  protected:
    void handleEvent(NetlinkEvent *evt) override;

  private:
    std::function<std::string()> mProbe;
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<RecordedEvent> mEvents;
};
