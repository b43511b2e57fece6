#pragma once
// A command socket client for display tests that keeps every reply it is
// sent, as "CODE TEXT" texts in order, instead of writing to a socket.

#include <mutex>
#include <string>
#include <vector>

#include "framework/SocketClient.h"

class DisplayReplyClient : public SocketClient {
  public:
    DisplayReplyClient();
    int sendData(const void *data, size_t len) override;
    std::vector<std::string> replies() const;
    void clear();

  private:
    mutable std::mutex mMutex;
    std::vector<std::string> mReplies;
};
