#pragma once
// The numbers of the command socket's protocol as its clients see them: every
// code the daemon sends, grouped by series, and the series tests a client
// reads a reply by. Header-only and free of any layer, so that the command
// room and the tools share it.

class ReplyCode {
  public:
    // 1xx: one line of a list; more lines follow.
    static constexpr int InterfaceListResult = 110;  // one interface name
    static constexpr int ModeListResult = 111;       // one mode
    static constexpr int DumpResult = 112;           // one fact of the state report

    // 2xx: done; the end of a list, or the value asked for.
    static constexpr int CommandOkay = 200;

    // 4xx: accepted, but the operation failed.
    static constexpr int OperationFailed = 400;

    // 5xx: refused: a malformed line, a wrong word count, an unknown word.
    // The socket framework sends 500 for a line it cannot parse or route.
    static constexpr int CommandSyntaxError = 500;
    static constexpr int CommandParameterError = 501;

    // 6xx: broadcast, not a reply: sent unasked to every client.
    static constexpr int InterfaceChange = 600;
    static constexpr int ModeTrialChange = 610;  // a mode trial started or ended

    static constexpr bool isContinuation(int code) { return code >= 100 && code < 200; }
    static constexpr bool isSuccess(int code) { return code >= 200 && code < 300; }
    static constexpr bool isBroadcast(int code) { return code >= 600 && code < 700; }
};
