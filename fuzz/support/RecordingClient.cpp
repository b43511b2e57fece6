/*
 * Stores each reply sent to the client, then replays the input stream to work out which replies it
 * should have caused. The stream is cut into commands at NUL bytes, and the stored replies are
 * matched to them strictly in order. Sequence numbers are worked out here separately from the
 * daemon's parser, so the two can disagree and expose an error.
 */
#include "support/RecordingClient.h"

#include <cstdlib>
#include <cstring>

#include "support/FuzzFixture.h"

using fuzz::check;

int RecordingClient::sendData(const void *data, size_t len) {
    const char *p = static_cast<const char *>(data);
    // One message per call, ending in its only NUL.
    check(len > 0 && p[len - 1] == '\0' && memchr(p, '\0', len - 1) == nullptr);
    replies.emplace_back(p, len - 1);
    return 0;
}

long long RecordingClient::expectedSeq(const std::string &command) {
    const std::string word = command.substr(0, command.find(' '));
    // A command starting with a blank gives an empty word; word[0] is then the string's
    // terminator, and the next test returns 0, as it does for a lone sign.
    size_t i = word[0] == '+' || word[0] == '-' ? 1 : 0;
    if (i == word.size()) return 0;
    long long value = 0;
    for (; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9') return 0;
        value = value * 10 + (word[i] - '0');
        // Stopping here keeps value from overflowing on long digit runs. The bound is one above
        // the largest int so that -2147483648 passes; the same digits without a minus give 0
        // below.
        if (value > 2147483648LL) return 0;
    }
    if (word[0] == '-') return -value;
    return value > 2147483647LL ? 0 : value;
}

bool RecordingClient::parseReply(const std::string &r, int *code, long long *seq,
                                 std::string_view *text) {
    // The shortest accepted reply has six characters, such as "200 0 " with empty text.
    if (r.size() < 6 || r[3] != ' ') return false;
    for (int i = 0; i < 3; ++i)
        if (r[i] < '0' || r[i] > '9') return false;
    *code = atoi(r.substr(0, 3).c_str());
    const size_t blank = r.find(' ', 4);
    if (blank == std::string::npos) return false;
    const std::string seqText = r.substr(4, blank - 4);
    char *end = nullptr;
    *seq = strtoll(seqText.c_str(), &end, 10);
    // Converting back and comparing rejects forms such as "+5" or "007", and numbers strtoll had
    // to clamp.
    if (seqText.empty() || *end != '\0' || std::to_string(*seq) != seqText) return false;
    *text = std::string_view(r).substr(blank + 1);
    return true;
}

void RecordingClient::checkReplies(const char *stream, size_t len, ReplyRule rule) const {
    std::vector<std::string> commands;
    size_t start = 0;
    for (size_t i = 0; i < len; ++i) {
        if (stream[i] != '\0') continue;
        // Adjacent NULs yield no command, and bytes after the last NUL are ignored as incomplete.
        if (i > start) commands.emplace_back(stream + start, i - start);
        start = i + 1;
    }
    size_t next = 0;
    for (const std::string &command : commands) {
        const long long seq = expectedSeq(command);
        for (;;) {
            check(next < replies.size());
            int code;
            long long replySeq;
            std::string_view text;
            check(parseReply(replies[next++], &code, &replySeq, &text));
            check(replySeq == seq);
            // The rule returns true on the final reply; until then, further replies belong to the
            // same command.
            if (rule(command, code, text)) break;
        }
    }
    // A leftover reply means some command was answered more than once.
    check(next == replies.size());
}
