/*
 * Command handlers that each provoke one reply or broadcast pattern, so a test can judge the
 * framework by what reaches the wire. registerAll creates them and passes them to the listener;
 * each then works through the SocketClient it gets and returns 0, even after an error reply. Those
 * that broadcast keep a plain pointer to the listener, which must outlive their use.
 */
#include "support/TestCommands.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "framework/SocketClient.h"

namespace {

class EchoCmd : public FrameworkCommand {
  public:
    EchoCmd() : FrameworkCommand("echo") {}
    int runCommand(SocketClient *c, int argc, char **argv) override {
        std::string text = "argc=" + std::to_string(argc);
        for (int i = 0; i < argc; ++i) text += " [" + std::string(argv[i]) + "]";
        // Needs argc + 1 readable slots in argv.
        if (argv[argc] != nullptr) text += " (argv not terminated)";
        c->sendMsg(200, text.c_str(), false);
        return 0;
    }
};

class ListCmd : public FrameworkCommand {
  public:
    explicit ListCmd(FrameworkListener *listener) : FrameworkCommand("list"), mListener(listener) {}
    int runCommand(SocketClient *c, int argc, char **argv) override {
        if (argc < 3) {
            c->sendMsg(500, "Missing argument", false);
            return 0;
        }
        const int count = atoi(argv[1]);
        const std::string line(static_cast<size_t>(atoi(argv[2])), 'x');
        for (int i = 0; i < count; ++i) {
            c->sendMsg(110, line.c_str(), false);
            // Any fourth word turns this on; with COUNT 2 the broadcast falls between the two 110
            // lines.
            if (i == 0 && argc > 3) mListener->sendBroadcast(600, "noise", false);
        }
        c->sendMsg(200, "done", false);
        return 0;
    }

  private:
    FrameworkListener *mListener;
};

class FailCmd : public FrameworkCommand {
  public:
    FailCmd() : FrameworkCommand("fail") {}
    int runCommand(SocketClient *c, int, char **) override {
        // The true below has the text of errno appended, so errno is set right before the call.
        errno = ENOENT;
        c->sendMsg(400, "failed", true);
        return 0;
    }
};

class ShoutCmd : public FrameworkCommand {
  public:
    explicit ShoutCmd(FrameworkListener *listener)
        : FrameworkCommand("shout"), mListener(listener) {}
    int runCommand(SocketClient *c, int argc, char **argv) override {
        // Goes out ahead of the reply; only the first word is taken, so a text with spaces must be
        // quoted.
        mListener->sendBroadcast(600, argc > 1 ? argv[1] : "", false);
        c->sendMsg(200, "shouted", false);
        return 0;
    }

  private:
    FrameworkListener *mListener;
};

class HangupCmd : public FrameworkCommand {
  public:
    HangupCmd() : FrameworkCommand("hangup") {}
    int runCommand(SocketClient *c, int, char **) override {
        c->close();
        return 0;
    }
};

}  // namespace

void TestCommands::registerAll(FrameworkListener *listener) {
    listener->registerCmd(new EchoCmd());
    listener->registerCmd(new ListCmd(listener));
    listener->registerCmd(new FailCmd());
    listener->registerCmd(new ShoutCmd(listener));
    listener->registerCmd(new HangupCmd());
}
