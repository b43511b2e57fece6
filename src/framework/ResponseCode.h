#pragma once
// The reply codes the socket framework sends itself: 500 for a line it cannot
// parse or route to a command. The daemon's own codes are the protocol's
// (protocol/ReplyCode.h).

class ResponseCode {
  public:
    static constexpr int CommandSyntaxError = 500;
};
