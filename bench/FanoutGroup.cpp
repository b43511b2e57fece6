/*
 * Times how long one uevent takes to show up as a broadcast on a whole set of connections. connect
 * opens the clients and registers each socket with epoll under its index in mClients; deliverOnce
 * uses that index to find the client an event belongs to. It must therefore run after a successful
 * connect.
 */
#include "FanoutGroup.h"

#include <poll.h>
#include <sys/epoll.h>

#include <cerrno>
#include <cstring>

#include "Clock.h"

bool FanoutGroup::connect(const std::string &path, int count, std::string *err) {
    clear();
    mEpoll.reset(epoll_create1(EPOLL_CLOEXEC));
    if (!mEpoll.valid()) {
        *err = std::string("epoll: ") + strerror(errno);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        auto c = std::make_unique<FrameClient>();
        if (!c->connectTo(path)) {
            *err = "connect client " + std::to_string(i) + ": " + strerror(errno);
            return false;
        }
        int code = 0;
        if (!c->roundTrip(1, "utils switch", &code, nullptr) || code != 200) {
            *err = "client " + std::to_string(i) + " got no reply";
            return false;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The index this client gets from the push_back below; the two must stay equal.
        ev.data.u64 = static_cast<uint64_t>(i);
        if (epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, c->fd(), &ev) != 0) {
            *err = std::string("epoll_ctl: ") + strerror(errno);
            return false;
        }
        mClients.push_back(std::move(c));
    }
    return true;
}

bool FanoutGroup::connectedAt(size_t i) const {
    if (i >= mClients.size() || !mClients[i]->connected()) return false;
    struct pollfd p = {mClients[i]->fd(), POLLRDHUP, 0};
    // Unread data is not asked for, so it does not count; a hang-up or an error makes poll return
    // 1.
    return poll(&p, 1, 0) == 0;
}

void FanoutGroup::clear() {
    mClients.clear();
    mEpoll.reset();
}

bool FanoutGroup::deliverOnce(UeventPoster &poster, pid_t pid, int timeoutMs, int64_t *ns,
                              std::string *err) {
    std::vector<bool> have(mClients.size(), false);
    size_t remaining = mClients.size();
    const int64_t t0 = Clock::nowNs();
    if (!poster.sendChange(pid)) {
        *err = std::string("uevent send: ") + strerror(errno);
        return false;
    }
    const int64_t deadline = t0 + static_cast<int64_t>(timeoutMs) * 1000000;
    epoll_event events[256];
    while (remaining > 0) {
        // Whole milliseconds, rounded toward zero: with 0.4 ms to go this is 0, and the + 1 below
        // makes epoll_wait sleep up to 1 ms instead of spinning. The time-out is thus declared
        // once the deadline is at least 1 ms past.
        const int64_t left = (deadline - Clock::nowNs()) / 1000000;
        if (left < 0) {
            *err = std::to_string(remaining) + " of " + std::to_string(mClients.size()) +
                   " clients got no broadcast within " + std::to_string(timeoutMs) + " ms";
            return false;
        }
        const int n = epoll_wait(mEpoll.get(), events, 256, static_cast<int>(left) + 1);
        if (n < 0 && errno != EINTR) {
            *err = std::string("epoll_wait: ") + strerror(errno);
            return false;
        }
        // After an interrupted wait n is -1, so this loop is skipped and the deadline is checked
        // again.
        for (int k = 0; k < n; ++k) {
            const size_t i = events[k].data.u64;
            FrameClient &c = *mClients[i];
            if (!c.fillNonBlocking()) {
                *err = "client " + std::to_string(i) + " lost its connection";
                return false;
            }
            std::string_view frame;
            while (c.takeBuffered(&frame)) {
                // have[i] lets a client count once, so a second broadcast to it cannot stand in
                // for one that another client still lacks.
                if (FrameClient::isBroadcast(frame) && !have[i]) {
                    have[i] = true;
                    --remaining;
                }
            }
        }
    }
    *ns = Clock::nowNs() - t0;
    return true;
}
