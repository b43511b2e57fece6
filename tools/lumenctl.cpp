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

// The command reference in short; the README has every reply and an example.
void commandList(FILE *out) {
    fputs(
        "Commands of the daemon (1xx a list line, 200 done, 400 failed, 5xx refused):\n"
        "  interface list DISPLAY             110 IFACE lines, then 200\n"
        "  interface getcur DISPLAY           200 IFACE: the interface that is on\n"
        "  interface set DISPLAY IFACE true|false   switch an interface on or off\n"
        "  interface switch DISPLAY           on to the display's next interface\n"
        "  mode list DISPLAY IFACE            111 MODE lines, then 200\n"
        "  mode get DISPLAY IFACE             200 MODE\n"
        "  mode set DISPLAY IFACE MODE        set a mode (200 also if not offered)\n"
        "  mode try DISPLAY IFACE MODE SECS   set a mode, back by itself after SECS\n"
        "  mode confirm DISPLAY               keep the mode under trial\n"
        "  mode revert DISPLAY                end the trial now, mode as before\n"
        "  mode get3dmodes DISPLAY HDMI       200 the 3D modes\n"
        "  mode get3dmode DISPLAY HDMI        200 the current 3D mode\n"
        "  mode set3dmode DISPLAY HDMI VALUE  set the 3D mode\n"
        "  utils scaleset DISPLAY EDGE RATE   overscan; EDGE 0 left+right, 1 top+bottom,\n"
        "                                     2 left, 3 right, 4 top, 5 bottom, 6 all\n"
        "  utils switchfb DISPLAY XRES YRES   framebuffer resolution\n"
        "  utils brightness DISPLAY VALUE     -32 to 31\n"
        "  utils contrast DISPLAY VALUE       0 to 1.992\n"
        "  utils saturation DISPLAY VALUE     0 to 1.992\n"
        "  utils hue DISPLAY VALUE            -30 to 30 degrees\n"
        "  utils save                         keep interfaces and modes for next start\n"
        "  utils switch                       answers 200 \"true\", does nothing else\n"
        "  dump                               the daemon's state: 112 lines, then 200\n"
        "DISPLAY is 0 (main) or 1 (auxiliary); IFACE is TV, YPbPr, VGA, HDMI or LCD.\n"
        "\n"
        "Broadcasts: 600 \"Iface changed triggered by TRIGGER\" for each change event of\n"
        "the display driver (plugging and unplugging are not broadcast); 610 \"Mode trial\n"
        "...\" when a trial starts, is confirmed or reverted, or ends.\n",
        out);
}

void usage(FILE *out) {
    fprintf(out,
            "usage: %s [--socket PATH] [--] WORD...  send one command, print replies\n"
            "       %s [--socket PATH] monitor       print broadcasts until interrupted\n"
            "       %s [--socket PATH] trial DISPLAY IFACE MODE [SECONDS]\n"
            "       %s [--socket PATH] status [--raw]\n"
            "       %s -h | --help | help\n"
            "\n"
            "Talks to lumenard %s over its control socket and prints each reply line\n"
            "as \"CODE TEXT\". trial tries a mode for SECONDS (default 15) and asks\n"
            "whether to keep it; status shows the daemon's state for a person (--raw:\n"
            "as CODE TEXT lines).\n"
            "\n",
            kProgram, kProgram, kProgram, kProgram, kProgram, kLumenardVersion);
    commandList(out);
    fprintf(out,
            "\n"
            "  --socket PATH   socket path (default $LUMENARD_ROOT/dev/socket/lumenard)\n"
            "  -h, --help      this text\n"
            "\n"
            "Exit status: 0 final reply 2xx, 1 any other final reply, 2 usage error,\n"
            "no connection, or connection closed by the daemon. trial: 0 kept, 1\n"
            "reverted; status: 0 no problem found, 1 a problem.\n");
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

// Says why the socket could not be reached and how to reach another one.
int cannotConnect(const std::string &path, bool pathGiven, int err) {
    fprintf(stderr, "%s: cannot connect to %s: %s\n", kProgram, path.c_str(), strerror(err));
    if (err == ENOENT)
        fprintf(stderr, "%s: no socket there: lumenard is not running, or listens elsewhere\n",
                kProgram);
    else if (err == ECONNREFUSED)
        fprintf(stderr,
                "%s: nothing listens on it: the daemon that made it is gone (lumenard-launch\n"
                "  replaces it when it starts the daemon again)\n",
                kProgram);
    else if (err == EACCES)
        fprintf(stderr, "%s: no permission: run as root or as a member of the socket's group\n",
                kProgram);
    const char *root = getenv("LUMENARD_ROOT");
    if (pathGiven)
        fprintf(stderr, "%s: the path was given with --socket\n", kProgram);
    else if (root == nullptr || root[0] == '\0')
        fprintf(stderr, "%s: that is the default path; LUMENARD_ROOT is not set\n", kProgram);
    else
        fprintf(stderr, "%s: that is the default path under LUMENARD_ROOT=%s\n", kProgram, root);
    fprintf(stderr,
            "%s: point it elsewhere with --socket PATH, or with LUMENARD_ROOT=ROOT for\n"
            "  ROOT/dev/socket/lumenard\n",
            kProgram);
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
        if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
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
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            fprintf(stderr, "%s: unknown option '%s'\n", kProgram, argv[i]);
            return usageError("use -- before a word that starts with -");
        }
        break;
    }
    if (i >= argc) return usageError("no command given");
    // Help is the tool's own: it is never sent to the daemon.
    if (strcmp(argv[i], "help") == 0) {
        usage(stdout);
        return 0;
    }
    const bool pathGiven = !path.empty();
    if (!pathGiven) path = LocalSocket::defaultPath("lumenard");

    UniqueFd fd = LocalSocket::connectTo(path.c_str());
    if (!fd.ok()) return cannotConnect(path, pathGiven, errno);
    if (argc - i == 1 && strcmp(argv[i], "monitor") == 0) return monitor(fd.get());
    return runCommand(fd.get(), argc - i, argv + i);
}
