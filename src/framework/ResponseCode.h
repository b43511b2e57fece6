#pragma once
// The numbers of the command socket's protocol: every reply code, grouped by
// series, and the series tests used by the listener and the client.

class ResponseCode {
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
    static constexpr int CommandSyntaxError = 500;
    static constexpr int CommandParameterError = 501;

    // 6xx: broadcast, not a reply: sent unasked to every client.
    static constexpr int InterfaceChange = 600;
    static constexpr int ModeTrialChange = 610;  // a mode trial started or ended

    static constexpr bool isContinuation(int code) { return code >= 100 && code < 200; }
    static constexpr bool isSuccess(int code) { return code >= 200 && code < 300; }
    static constexpr bool isBroadcast(int code) { return code >= 600 && code < 700; }
};
