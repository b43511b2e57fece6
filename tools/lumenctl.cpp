// lumenctl: the command socket's client. Sends one command and prints its
// replies, or with "monitor" prints every broadcast until interrupted.
//
// Exit status: 0 when the final reply is 2xx, 1 for any other final reply,
// 2 for a usage error, when the daemon cannot be reached or when it closes
// the connection before the final reply.

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/CommandParser.h"
#include "platform/LocalSocket.h"
#include "platform/ResponseCode.h"
#include "platform/UniqueFd.h"
#include "platform/Version.h"

namespace {

const char kProgram[] = "lumenctl";

void usage(FILE *out) {
    fprintf(out,
            "usage: %s [--socket PATH] [--] WORD...\n"
            "       %s [--socket PATH] monitor\n"
            "\n"
            "Sends the command WORD... to lumenard %s and prints each reply line as\n"
            "\"CODE TEXT\"; \"monitor\" prints every broadcast as \"600 TEXT\" until\n"
            "interrupted.\n"
            "\n"
            "  --socket PATH   socket path (default $LUMENARD_ROOT/dev/socket/lumenard)\n"
            "  --help          this text\n"
            "\n"
            "Exit status: 0 final reply 2xx, 1 any other final reply, 2 usage error,\n"
            "no connection, or connection closed by the daemon.\n",
            kProgram, kProgram, kLumenardVersion);
}

int usageError(const char *msg) {
    fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, msg, kProgram);
    return 2;
}

// Appends word so that the daemon splits it back into exactly this word.
void appendWord(std::string &line, const char *word) {
    if (word[0] != '\0' && strpbrk(word, " \"\\") == nullptr) {
        line += word;
        return;
    }
    line += '"';
    for (const char *p = word; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\') line += '\\';
        line += *p;
    }
    line += '"';
}

bool sendAll(int fd, const std::string &data) {
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Reads NUL-framed messages from the daemon.
class MessageReader {
  public:
    explicit MessageReader(int fd) : mFd(fd) {}
    // The next message without its NUL; false at end of stream or on error.
    bool next(std::string *msg) {
        for (;;) {
            const size_t nul = mBuf.find('\0');
            if (nul != std::string::npos) {
                msg->assign(mBuf, 0, nul);
                mBuf.erase(0, nul + 1);
                return true;
            }
            char chunk[4096];
            const ssize_t n = recv(mFd, chunk, sizeof(chunk), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            mBuf.append(chunk, static_cast<size_t>(n));
        }
    }

  private:
    int mFd;
    std::string mBuf;
};

// Splits "CODE REST" at its first blank; false when CODE is not three digits.
bool splitCode(const std::string &msg, int *code, std::string *rest) {
    if (msg.size() < 3 || !isdigit(static_cast<unsigned char>(msg[0])) ||
        !isdigit(static_cast<unsigned char>(msg[1])) ||
        !isdigit(static_cast<unsigned char>(msg[2])))
        return false;
    if (msg.size() > 3 && msg[3] != ' ') return false;
    *code = (msg[0] - '0') * 100 + (msg[1] - '0') * 10 + (msg[2] - '0');
    *rest = msg.size() > 4 ? msg.substr(4) : std::string();
    return true;
}

int monitor(int fd) {
    MessageReader reader(fd);
    std::string msg;
    while (reader.next(&msg)) {
        int code;
        std::string text;
        if (!splitCode(msg, &code, &text) || !ResponseCode::isBroadcast(code)) continue;
        printf("%d %s\n", code, text.c_str());
        fflush(stdout);
    }
    fprintf(stderr, "%s: the daemon closed the connection\n", kProgram);
    return 2;
}

int runCommand(int fd, int wordCount, char **words) {
    // Our own sequence number; every reply to this connection's one command carries it.
    const int seq = static_cast<int>(getpid() % 1000000) + 1;
    std::string line = std::to_string(seq);
    for (int i = 0; i < wordCount; ++i) {
        line += ' ';
        appendWord(line, words[i]);
    }
    if (line.size() > CommandParser::kMaxCommand)
        fprintf(stderr, "%s: warning: the command is longer than %zu bytes\n", kProgram,
                CommandParser::kMaxCommand);
    line += '\0';
    if (!sendAll(fd, line)) {
        fprintf(stderr, "%s: cannot send the command: %s\n", kProgram, strerror(errno));
        return 2;
    }
    MessageReader reader(fd);
    std::string msg;
    while (reader.next(&msg)) {
        int code;
        std::string rest;
        if (!splitCode(msg, &code, &rest)) {
            fprintf(stderr, "%s: malformed reply from the daemon: %s\n", kProgram, msg.c_str());
            return 2;
        }
        if (ResponseCode::isBroadcast(code)) continue;  // not ours to print here
        // Drop the sequence number: "SEQ TEXT".
        const size_t blank = rest.find(' ');
        const std::string text =
            blank == std::string::npos ? std::string() : rest.substr(blank + 1);
        printf("%d %s\n", code, text.c_str());
        if (!ResponseCode::isContinuation(code)) {
            fflush(stdout);
            return ResponseCode::isSuccess(code) ? 0 : 1;
        }
    }
    fflush(stdout);
    fprintf(stderr, "%s: the daemon closed the connection before its final reply\n", kProgram);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string path;
    int i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0) {
            usage(stdout);
            return 0;
        }
        if (strcmp(argv[i], "--socket") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') return usageError("--socket needs a path");
            path = argv[++i];
            continue;
        }
        if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (strncmp(argv[i], "--", 2) == 0) {
            fprintf(stderr, "%s: unknown option '%s'\n", kProgram, argv[i]);
            return usageError("use -- before a word that starts with --");
        }
        break;
    }
    if (i >= argc) return usageError("no command given");
    if (path.empty()) path = LocalSocket::defaultPath("lumenard");

    UniqueFd fd = LocalSocket::connectTo(path.c_str());
    if (!fd.ok()) {
        fprintf(stderr, "%s: cannot connect to %s: %s\n", kProgram, path.c_str(), strerror(errno));
        return 2;
    }
    if (argc - i == 1 && strcmp(argv[i], "monitor") == 0) return monitor(fd.get());
    return runCommand(fd.get(), argc - i, argv + i);
}
