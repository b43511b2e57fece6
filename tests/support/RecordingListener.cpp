/*
 * Copies events on the listener thread into a list that the test thread waits on and reads, both
 * under mMutex.
 */
#include "support/RecordingListener.h"

#include <chrono>

std::optional<std::string> RecordedEvent::param(const std::string &key) const {
    // Comparing the "=" too keeps key "A" from matching "AB=1"; the first match wins.
    for (const auto &p : params)
        if (p.compare(0, key.size() + 1, key + "=") == 0) return p.substr(key.size() + 1);
    return std::nullopt;
}

RecordingListener::RecordingListener(int socket, int format) : NetlinkListener(socket, format) {}

RecordingListener::~RecordingListener() {
    // Stopping here comes before the members that handleEvent uses are destroyed; the base
    // destructor would be too late.
    stopListener();
}

void RecordingListener::handleEvent(NetlinkEvent *evt) {
    RecordedEvent r;
    r.action = evt->getAction();
    if (evt->getSubsystem() != nullptr) r.subsystem = evt->getSubsystem();
    if (evt->getPath() != nullptr) r.path = evt->getPath();
    for (int i = 0; i < evt->paramCount(); ++i) r.params.push_back(evt->getParam(i));
    // The probe runs before the lock is taken, so it may itself call events().
    if (mProbe) r.probe = mProbe();
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.push_back(std::move(r));
    mChanged.notify_all();
}

bool RecordingListener::waitForEvents(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate is checked first, so events that came before the call count.
    return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return mEvents.size() >= count; });
}

std::vector<RecordedEvent> RecordingListener::events() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
}
