#pragma once
// The bare reference server: the same NUL-framed protocol served by one
// thread with poll. "SEQ mode ..." is answered with the first line of one
// attribute file, read afresh each time; every other command with the fixed
// text "true". With parsing on, every command is first split into words
// (blanks, quotes, escapes), its sequence number converted and its command
// and sub-command words looked up, as a command server must, and the reply
// formatted from them. Its uevent socket (bound to its pid, with lumenard's
// receive buffer) takes each change message as one broadcast to every
// connection and, with a plug tree set, each add message as the three driver
// writes of a plug (TV enable 0, HDMI mode, HDMI enable 1) in that tree.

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
    // Answer each command after splitting and dispatching it (off: fixed reply).
    void setParsing(bool on) { mParsing = on; }
    // Device root whose hdmi0 and tv0 attributes a plug event writes.
    void setPlugRoot(const std::string &root) { mPlugRoot = root; }
    // A plug makes every access lumenard's reaction makes up to the HDMI
    // enable write instead: the connect and modes reads, the LED write and
    // its five log lines (appended to logPath), not only the three writes.
    void setPlugSameWork(const std::string &logPath) {
        mPlugLog = logPath;
        mLogPath = logPath;
    }
    // Appends one log line per command to logPath, as the daemon logs one.
    void setCommandLog(const std::string &logPath) {
        mLogPath = logPath;
        mLogCommands = true;
    }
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
    // The same command, split, converted and dispatched before it is answered.
    void handleParsed(Client &client, std::string_view command);
    void onUevent(const char *msg, size_t len);
    void plugWrites();
    void plugSameWork();
    void logLine(const char *text);
    void broadcast();

    OwnedFd mListen;
    OwnedFd mUevent;
    std::string mAttrPath;
    std::string mPlugRoot;
    std::string mPlugLog;  // non-empty: the plug makes the same accesses as lumenard
    std::string mLogPath;  // where logLine writes
    bool mLogCommands = false;
    OwnedFd mLog;
    bool mParsing = false;
    std::vector<std::unique_ptr<Client>> mClients;
};
