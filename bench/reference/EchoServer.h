#pragma once
// The bare reference server: the same NUL-framed protocol served by one
// thread with poll. "SEQ mode ..." is answered with the first line of one
// attribute file, read afresh each time; every other command with the fixed
// text "true". Any message on its uevent socket (bound to its pid) makes it
// write one broadcast to each connection.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../OwnedFd.h"

class EchoServer {
  public:
    // Binds and listens on socketPath, opens the uevent socket; attrPath is
    // the attribute that "mode" commands read.
    bool open(const std::string &socketPath, const std::string &attrPath, std::string *err);
    // Serves until the process is killed.
    void run();

  private:
    struct Client {
        OwnedFd fd;
        std::string in;   // bytes of an incomplete command
        std::string out;  // replies not yet written
        size_t outPos = 0;
    };

    void acceptClients();
    // False when the client is gone.
    bool onReadable(Client &client);
    bool flush(Client &client);
    void handleCommand(Client &client, std::string_view command);
    void broadcast();

    OwnedFd mListen;
    OwnedFd mUevent;
    std::string mAttrPath;
    std::vector<std::unique_ptr<Client>> mClients;
};
