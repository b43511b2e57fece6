#pragma once
// The replies of the daemon's commands: every text sent in more than one
// place, written once, and the final reply of a command path that either
// worked or failed. Each command path sends exactly one final reply (2xx,
// 4xx or 5xx), after any 1xx lines.

class SocketClient;

class Reply {
  public:
    // 200 text.
    static void ok(SocketClient *cli, const char *text);
    // 200 okText when ok, else 400 failedText.
    static void okOrFailed(SocketClient *cli, bool ok, const char *okText, const char *failedText);
    // 400 text.
    static void failed(SocketClient *cli, const char *text);
    // 501 text.
    static void badParameter(SocketClient *cli, const char *text);
    // One line of a list (a 1xx code); the final reply follows.
    static void line(SocketClient *cli, int code, const char *text);

    // The texts used by several commands.
    static void missingArgument(SocketClient *cli);  // 500 "Missing argument"
    static void unknownCommand(SocketClient *cli);   // 500 "Unkown command"
    static void missingIface(SocketClient *cli);     // 501 "Missing iface"
    static void missingDisplay(SocketClient *cli);   // 400 "Missing display node"
};
