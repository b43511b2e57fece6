#pragma once
// Many idle clients connected to one server, watched together with epoll:
// measures how long one broadcast takes to reach the last of them.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "FrameClient.h"
#include "OwnedFd.h"
#include "UeventPoster.h"

class FanoutGroup {
  public:
    // Connects count clients to path and makes sure the server has taken
    // each of them (one "utils switch" round trip per client).
    bool connect(const std::string &path, int count, std::string *err);
    size_t size() const { return mClients.size(); }
    // Whether client i's server has not closed its end (whatever it still holds unread).
    bool connectedAt(size_t i) const;
    void clear();

    // Sends one change uevent to pid and waits until every client has one
    // more broadcast; *ns is the time from just before the send until the
    // last client had it. False after timeoutMs or a lost connection.
    bool deliverOnce(UeventPoster &poster, pid_t pid, int timeoutMs, int64_t *ns, std::string *err);

  private:
    std::vector<std::unique_ptr<FrameClient>> mClients;
    OwnedFd mEpoll;
};
