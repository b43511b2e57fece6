#pragma once
// The command socket's server: frames each client's byte stream into commands,
// splits each command into its words and hands it to the registered command
// of its first word. Refusals are answered with 500 here; every other reply
// comes from the command.

#include <cstddef>
#include <memory>
#include <vector>

#include "framework/CommandParser.h"
#include "framework/FrameworkCommand.h"
#include "framework/SocketListener.h"

class FrameworkListener : public SocketListener {
  public:
    // Serves the control socket init passed as ANDROID_SOCKET_<socketName>;
    // withSeq: each command starts with a sequence number that its replies carry.
    FrameworkListener(const char *socketName, bool withSeq);
    // Serves a listening socket that stays the caller's (tests).
    FrameworkListener(int listeningFd, bool withSeq);
    ~FrameworkListener() override;

    // Adds a command and takes ownership of it. Lines are matched against the
    // commands in the order they were registered.
    void registerCmd(FrameworkCommand *cmd);

    // Frames and runs the commands in data[0..len) for c, stopping early when
    // c's queue holds too much (back-pressure), c is closed, or a command set
    // its work aside (the rest waits until that work has run). Returns the
    // count of bytes taken; the rest is to be offered again later.
    size_t takeInput(SocketClient *c, const char *data, size_t len);
    // Splits and runs one complete command (the bytes before its NUL) for c.
    void dispatchCommand(SocketClient *c, const char *data, size_t len);
    // Puts the command's words (argc 0: one that did not parse) and the
    // final reply the calling thread sent for it into the history.
    static void recordCommand(int argc, char **argv);

  protected:
    bool onDataAvailable(SocketClient *c) override;

  private:
    bool mWithSeq;
    std::vector<std::unique_ptr<FrameworkCommand>> mCommands;
    CommandParser mParser;  // one command at a time, on the listener thread
};
