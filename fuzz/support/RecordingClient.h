#pragma once
// A client of the command socket that keeps every message sent to it instead
// of writing it anywhere, checks that each is one message ending in its only
// NUL, and checks the replies against the commands of the byte stream the
// client sent.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "framework/SocketClient.h"

class RecordingClient : public SocketClient {
  public:
    // useCmdNum: whether replies carry the command's sequence number.
    explicit RecordingClient(bool useCmdNum) : SocketClient(-1, false, useCmdNum) {}

    int sendData(const void *data, size_t len) override;

    // Tells of one reply to command (its words as sent) with code and text:
    // true when it is the command's final reply, false for a continuation
    // line; a reply the command may not get fails a check.
    using ReplyRule = bool (*)(const std::string &command, int code, std::string_view text);

    // The replies to the commands that the NUL-ended frames of stream hold,
    // found apart from the daemon's framing code (an empty frame is no
    // command): each command gets continuation lines, then one final reply,
    // all "CODE SEQ TEXT" with the command's sequence number, in order, and
    // nothing comes after the last. A failed check traps.
    void checkReplies(const char *stream, size_t len, ReplyRule rule) const;

    // The sequence number a reply to command must carry: the first word's
    // value when it is an optional sign and digits within int32, else 0.
    static long long expectedSeq(const std::string &command);
    // Splits "CODE SEQ TEXT"; false when the reply is not of that form.
    static bool parseReply(const std::string &reply, int *code, long long *seq,
                           std::string_view *text);

    std::vector<std::string> replies;  // every message, without its NUL
};
