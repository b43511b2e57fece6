// Feeds arbitrary bytes, in reads of varying size, through the command framing,
// splitting and dispatch of the command socket, with a client that records
// the replies. Checks: every complete non-empty command gets exactly one final
// reply, every reply is well-formed and carries the command's sequence number
// (0 when its first word is not one), over-long commands are refused as such,
// and handlers only ever see bounded, terminated word lists. Also splits the
// bytes into words, quotes them as a client does and checks that parsing the
// line gives back exactly those words, or the refusal their count calls for.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/CommandParser.h"
#include "framework/FrameworkListener.h"
#include "framework/SocketClient.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

class RecordingClient : public SocketClient {
  public:
    RecordingClient() : SocketClient(-1, false, true) {}
    int sendData(const void *data, size_t len) override {
        const char *p = static_cast<const char *>(data);
        // One message per call, ending in its only NUL.
        check(len > 0 && p[len - 1] == '\0' && memchr(p, '\0', len - 1) == nullptr);
        replies.emplace_back(p, len - 1);
        return 0;
    }
    std::vector<std::string> replies;
};

class EchoCmd : public FrameworkCommand {
  public:
    EchoCmd() : FrameworkCommand("echo") {}
    int runCommand(SocketClient *c, int argc, char **argv) override {
        check(argc >= 1 && argc <= 26 && argv[argc] == nullptr && strcmp(argv[0], "echo") == 0);
        size_t total = 0;
        for (int i = 0; i < argc; ++i) total += strlen(argv[i]);
        check(total <= 4096);
        c->sendMsg(200, "echoed", false);
        return 0;
    }
};

// "list": a few continuation lines, then the final reply.
class ListCmd : public FrameworkCommand {
  public:
    ListCmd() : FrameworkCommand("list") {}
    int runCommand(SocketClient *c, int argc, char **) override {
        for (int i = 1; i < argc; ++i) c->sendMsg(110, "item", false);
        c->sendMsg(200, "done", false);
        return 0;
    }
};

// The sequence number a reply must carry: the first word's value when it is
// an optional sign and digits within int32, else 0.
long long expectedSeq(const std::string &cmd) {
    const std::string word = cmd.substr(0, cmd.find(' '));
    size_t i = word[0] == '+' || word[0] == '-' ? 1 : 0;
    if (i == word.size()) return 0;
    long long value = 0;
    for (; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9') return 0;
        value = value * 10 + (word[i] - '0');
        if (value > 2147483648LL) return 0;
    }
    if (word[0] == '-') return -value;
    return value > 2147483647LL ? 0 : value;
}

// Parses "CODE SEQ TEXT"; false when malformed.
bool parseReply(const std::string &r, int *code, long long *seq, std::string *text) {
    if (r.size() < 6 || r[3] != ' ') return false;
    for (int i = 0; i < 3; ++i)
        if (r[i] < '0' || r[i] > '9') return false;
    *code = atoi(r.substr(0, 3).c_str());
    const size_t blank = r.find(' ', 4);
    if (blank == std::string::npos) return false;
    const std::string seqText = r.substr(4, blank - 4);
    char *end = nullptr;
    *seq = strtoll(seqText.c_str(), &end, 10);
    if (seqText.empty() || *end != '\0' || std::to_string(*seq) != seqText) return false;
    *text = r.substr(blank + 1);
    return true;
}

// Quotes word the way a client must for the daemon to split it back unchanged.
std::string quote(const std::string &word) {
    if (!word.empty() && word.find_first_of(" \"\\") == std::string::npos) return word;
    std::string out = "\"";
    for (char ch : word) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "\"";
}

void checkRoundTrip(const char *data, size_t len) {
    std::vector<std::string> words(1);
    for (size_t i = 0; i < len; ++i) {
        if (data[i] == '\n')
            words.emplace_back();
        else if (data[i] != '\0')
            words.back() += data[i];
    }
    std::string line = "-17";
    for (const auto &w : words) line += " " + quote(w);
    static CommandParser parser;
    const bool ok = parser.parse(line.data(), line.size(), true);
    if (line.size() > CommandParser::kMaxCommand || words.size() > 26) {
        check(!ok && parser.error() == CommandParser::TooLong);
        return;
    }
    check(ok && parser.seq() == -17 && parser.argc() == static_cast<int>(words.size()));
    for (size_t i = 0; i < words.size(); ++i) check(parser.argv()[i] == words[i]);
    check(parser.argv()[words.size()] == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t chunk = 1 + data[0];
    const char *stream = reinterpret_cast<const char *>(data + 1);
    const size_t len = size - 1;

    static FrameworkListener *listener = [] {
        auto *l = new FrameworkListener(-1, true);
        l->registerCmd(new EchoCmd());
        l->registerCmd(new ListCmd());
        return l;
    }();
    RecordingClient client;
    for (size_t off = 0; off < len; off += chunk) {
        const size_t n = len - off < chunk ? len - off : chunk;
        check(listener->takeInput(&client, stream + off, n) == n);
    }

    // The commands the stream holds, worked out independently of the framing code.
    std::vector<std::string> commands;
    size_t start = 0;
    for (size_t i = 0; i < len; ++i) {
        if (stream[i] != '\0') continue;
        if (i > start) commands.emplace_back(stream + start, i - start);
        start = i + 1;
    }

    size_t next = 0;
    for (const auto &cmd : commands) {
        const long long seq = expectedSeq(cmd);
        // Continuation lines, then exactly one final reply, all with the command's number.
        for (;;) {
            check(next < client.replies.size());
            int code;
            long long replySeq;
            std::string text;
            check(parseReply(client.replies[next++], &code, &replySeq, &text));
            check(replySeq == seq);
            if (cmd.size() > 4096) check(code == 500 && text == "Command too long");
            if (code >= 100 && code < 200) continue;
            check(code == 200 || code == 500);
            break;
        }
    }
    check(next == client.replies.size());

    checkRoundTrip(stream, len);
    return 0;
}
