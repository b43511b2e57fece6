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
#include <string_view>
#include <vector>

#include "framework/CommandParser.h"
#include "framework/FrameworkListener.h"
#include "support/FuzzFixture.h"
#include "support/RecordingClient.h"

namespace {

using fuzz::check;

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

// Continuation lines, then one final reply; a command past the length limit
// is refused as such.
bool dispatchReply(const std::string &command, int code, std::string_view text) {
    if (command.size() > 4096) check(code == 500 && text == "Command too long");
    if (code >= 100 && code < 200) return false;
    check(code == 200 || code == 500);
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
    RecordingClient client(true);
    for (size_t off = 0; off < len; off += chunk) {
        const size_t n = len - off < chunk ? len - off : chunk;
        check(listener->takeInput(&client, stream + off, n) == n);
    }

    client.checkReplies(stream, len, dispatchReply);

    checkRoundTrip(stream, len);
    return 0;
}
