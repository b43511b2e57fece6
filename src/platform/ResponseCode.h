#pragma once
// The reply codes of the command socket, by series.

class ResponseCode {
public:
    // 1xx: a list goes on.
    static constexpr int InterfaceListResult = 110;  // one interface name
    static constexpr int ModeListResult = 111;       // one mode

    // 2xx: done (end of a list, success, or the value asked for).
    static constexpr int CommandOkay = 200;

    // 4xx: accepted but failed, or the display has no interface.
    static constexpr int OperationFailed = 400;

    // 5xx: refused: too few words, unrecognised sub-command, no such interface.
    static constexpr int CommandSyntaxError = 500;
    static constexpr int CommandParameterError = 501;

    // 6xx: broadcast of a display change reported by the kernel.
    static constexpr int InterfaceChange = 600;
};
