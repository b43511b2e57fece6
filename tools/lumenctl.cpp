// lumenctl: the command socket's client. Sends one command and prints its
// replies, or with "monitor" prints every broadcast until interrupted, with
// "trial" tries a mode and asks whether to keep it, with "status" shows the
// daemon's dump for a person.
//
// Exit status: 0 when the final reply is 2xx, 1 for any other final reply,
// 2 for a usage error (words refused before connecting among them), when
// the daemon cannot be reached or when it closes the connection before the
// final reply, 3 when no final reply came within --timeout seconds. "trial": 0 when the mode was
// kept, 1 when it was reverted or refused, or its revert failed. "status": 0 when the dump found no
// problem, 1 when it found one.

#include <errno.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/TextUtil.h"
#include "base/UniqueFd.h"
#include "base/Version.h"
#include "framework/CommandParser.h"
#include "framework/LocalSocket.h"
#include "platform/RootPrefix.h"
#include "protocol/ReplyCode.h"
#include "sim/DumpJson.h"
#include "sim/FieldCapture.h"

namespace {

const char kProgram[] = "lumenctl";

// The interface names the daemon knows, exactly as it matches them, in the
// order of the type numbers of the saved configuration (1 to 5).
const char *const kInterfaceNames[] = {"TV", "YPbPr", "VGA", "HDMI", "LCD"};

// The command reference in short; docs/commands.md has every reply and an example.
void commandList(FILE *out) {
    fputs(
        "Commands of the daemon (1xx a list line, 200 done, 400 failed, 5xx refused):\n"
        "  interface list DISPLAY             110 IFACE lines, then 200\n"
        "  interface getcur DISPLAY           200 IFACE: the interface in use, the first\n"
        "                                     that is on and connected, else the first\n"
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
        "  dump history                       112 \"history AGE KIND TEXT\" lines, oldest\n"
        "                                     first: what the daemon learned and did\n"
        "DISPLAY is 0 (main) or 1 (auxiliary); IFACE is TV, YPbPr, VGA, HDMI or LCD,\n"
        "exactly so (the daemon matches interface names case for case).\n"
        "\n"
        "Broadcasts: 600 \"Iface changed triggered by TRIGGER\" for each change event of\n"
        "the display driver (plugging and unplugging are not broadcast); 610 \"Mode trial\n"
        "...\" when a trial starts, is confirmed or reverted, or ends, and \"Mode trial\n"
        "revert failed DISPLAY IFACE MODE\" when the old mode could not be set back.\n",
        out);
}

void usage(FILE *out) {
    fprintf(out,
            "usage: %s [OPTIONS] [--] WORD...  send one command, print replies\n"
            "       %s [OPTIONS] monitor       print broadcasts until interrupted\n"
            "       %s [OPTIONS] trial DISPLAY IFACE MODE [SECONDS]\n"
            "       %s [OPTIONS] status [--raw | --json]\n"
            "       %s [OPTIONS] capture [FILE]\n"
            "       %s -h | --help | help | --version\n"
            "\n"
            "Talks to lumenard %s over its control socket and prints each reply line\n"
            "as \"CODE TEXT\". trial sets MODE for SECONDS (15 by default) and keeps\n"
            "it when you answer y; anything else, or no answer in time, sets the old\n"
            "one back. status shows the daemon's state for a person (--raw: as CODE\n"
            "TEXT lines, --json: as one JSON document). capture writes a field report,\n"
            "one JSON document of the display files, properties, dump and history, to\n"
            "FILE or standard output.\n"
            "\n",
            kProgram, kProgram, kProgram, kProgram, kProgram, kProgram, kLumenardVersion);
    commandList(out);
    fprintf(out,
            "\n"
            "  --socket PATH      socket path (default $LUMENARD_ROOT/dev/socket/lumenard)\n"
            "  --timeout SECONDS  wait at most this long for a final reply (default 20)\n"
            "  -h, --help         this text\n"
            "  --version          the version, then exit\n"
            "\n"
            "Before connecting, lumenctl refuses a DISPLAY other than 0 or 1, an\n"
            "interface set value other than true or false, a utils value that is not a\n"
            "number or lies outside the range above, and a trial time outside 1 to 600.\n"
            "\n"
            "Exit status: 0 final reply 2xx, 1 any other final reply, 2 usage error or\n"
            "refused words, no connection, or connection closed by the daemon, 3 no\n"
            "final reply in time. trial: 0 kept, 1 reverted, refused, or the old mode\n"
            "could not be set back; status: 0 no problem found, 1 a problem; capture: 0\n"
            "written (also when the daemon could not be asked: the document says so),\n"
            "1 when FILE cannot be written.\n");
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

long long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Reads NUL-framed messages from the daemon.
class MessageReader {
  public:
    explicit MessageReader(int fd) : mFd(fd) {}
    // From now on, fill gives up (timedOut() then true) when nothing arrives
    // within ms milliseconds of this call; a negative ms waits forever.
    void setDeadline(long long ms) { mDeadline = ms < 0 ? -1 : nowMs() + ms; }
    bool timedOut() const { return mTimedOut; }
    // The next message without its NUL; false at end of stream or on error.
    bool next(std::string *msg) {
        while (!take(msg))
            if (!fill()) return false;
        return true;
    }
    // A message already read whole, if there is one.
    bool take(std::string *msg) {
        const size_t nul = mBuf.find('\0');
        if (nul == std::string::npos) return false;
        msg->assign(mBuf, 0, nul);
        mBuf.erase(0, nul + 1);
        return true;
    }
    // One read from the socket; false at end of stream, on error or when the
    // deadline passed.
    bool fill() {
        for (;;) {
            if (mDeadline >= 0) {
                const long long left = mDeadline - nowMs();
                struct pollfd pfd = {mFd, POLLIN, 0};
                const int ready = left <= 0 ? 0 : poll(&pfd, 1, static_cast<int>(left));
                if (ready < 0 && errno == EINTR) continue;
                if (ready == 0) {
                    mTimedOut = true;
                    return false;
                }
            }
            char chunk[4096];
            const ssize_t n = recv(mFd, chunk, sizeof(chunk), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            mBuf.append(chunk, static_cast<size_t>(n));
            return true;
        }
    }

  private:
    int mFd;
    std::string mBuf;
    long long mDeadline = -1;
    bool mTimedOut = false;
};

// How long a command waits for its final reply (--timeout), in milliseconds.
long long gTimeoutMs = 20000;

// The exit status and line of a final reply that did not come in time.
constexpr int kTimedOut = 3;
int timedOut() {
    fprintf(stderr, "%s: no final reply from the daemon within %g s\n", kProgram,
            static_cast<double>(gTimeoutMs) / 1000.0);
    return kTimedOut;
}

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
        if (!splitCode(msg, &code, &text) || !ReplyCode::isBroadcast(code)) continue;
        printf("%d %s\n", code, text.c_str());
        fflush(stdout);
    }
    fprintf(stderr, "%s: the daemon closed the connection\n", kProgram);
    return 2;
}

// Says why the socket could not be reached and how to reach another one.
int cannotConnect(const std::string &path, bool pathGiven, int err) {
    fprintf(stderr, "%s: cannot connect to %s: %s\n", kProgram, path.c_str(), strerror(err));
    // A folder or an ordinary file refuses a connection as a stale socket does.
    struct stat st;
    const bool notSocket =
        err == ECONNREFUSED && stat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode);
    if (notSocket)
        fprintf(stderr, "%s: that is not a socket but a %s: the daemon's socket is elsewhere\n",
                kProgram, S_ISDIR(st.st_mode) ? "folder" : "file");
    else if (err == ENOENT)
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

// Sends one command with our own sequence number; false (reported) on failure.
bool sendCommand(int fd, int wordCount, char **words) {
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
        return false;
    }
    return true;
}

// Reads the reply to our command, passing each line (code and text without
// the sequence number) to onLine; broadcasts are skipped. The final code, or
// -1 (reported) on a malformed reply or a closed connection.
template <typename OnLine>
int readReply(int fd, OnLine onLine) {
    MessageReader reader(fd);
    reader.setDeadline(gTimeoutMs);
    std::string msg;
    while (reader.next(&msg)) {
        int code;
        std::string rest;
        if (!splitCode(msg, &code, &rest)) {
            fprintf(stderr, "%s: malformed reply from the daemon: %s\n", kProgram, msg.c_str());
            return -1;
        }
        if (ReplyCode::isBroadcast(code)) continue;  // not ours to print here
        // Drop the sequence number: "SEQ TEXT".
        const size_t blank = rest.find(' ');
        const std::string text =
            blank == std::string::npos ? std::string() : rest.substr(blank + 1);
        onLine(code, text);
        if (!ReplyCode::isContinuation(code)) return code;
    }
    if (reader.timedOut()) return -kTimedOut;
    fprintf(stderr, "%s: the daemon closed the connection before its final reply\n", kProgram);
    return -1;
}

int runCommand(int fd, int wordCount, char **words) {
    if (!sendCommand(fd, wordCount, words)) return 2;
    std::string finalText;
    const int code = readReply(fd, [&finalText](int lineCode, const std::string &text) {
        printf("%d %s\n", lineCode, text.c_str());
        finalText = text;
    });
    fflush(stdout);
    if (code == -kTimedOut) return timedOut();
    if (code < 0) return 2;
    if (code == ReplyCode::CommandSyntaxError && finalText == "Command not recognized")
        fprintf(stderr, "%s: '%s' is not a command of the daemon; '%s help' lists them\n", kProgram,
                words[0], kProgram);
    return ReplyCode::isSuccess(code) ? 0 : 1;
}

// Warns, without refusing, when the word at the interface's place of a
// command is a known interface name in another case: the daemon would not
// find that interface.
void warnInterfaceCase(int wordCount, char **words) {
    int at = -1;
    if (wordCount >= 4 && strcmp(words[0], "mode") == 0)
        at = 3;  // mode SUB DISPLAY IFACE ...
    else if (wordCount >= 4 && strcmp(words[0], "interface") == 0 && strcmp(words[1], "set") == 0)
        at = 3;  // interface set DISPLAY IFACE ...
    else if (wordCount >= 3 && strcmp(words[0], "trial") == 0)
        at = 2;  // trial DISPLAY IFACE MODE ...
    if (at < 0) return;
    const char *word = words[at];
    for (const char *name : kInterfaceNames) {
        if (strcmp(word, name) != 0 && strcasecmp(word, name) == 0) {
            fprintf(stderr, "%s: warning: interface names are matched exactly: '%s' is not '%s'\n",
                    kProgram, word, name);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// status: the daemon's dump, shown for a person.

// What follows the first n words of text ("" when there is nothing).
std::string afterWords(const std::string &text, int n) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = text.find(' ', at);
        if (at == std::string::npos) return std::string();
        ++at;
    }
    return text.substr(at);
}

bool startsWith(const std::string &text, const char *prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// The interface type numbers the saved configuration uses.
int typeNumber(const std::string &name) {
    for (int i = 0; i < 5; ++i)
        if (name == kInterfaceNames[i]) return i + 1;
    return 0;
}

struct StatusIface {
    int display = 0;
    std::string name, enable, connect, mode, modes, saved;
    std::string chosen;  // the chosen mode when the mode written differs from it
};

// True for a word of digits only.
bool allDigits(const std::string &word) {
    return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
}

// The dump's lines, sorted by kind.
struct StatusReport {
    std::string header;
    std::vector<StatusIface> ifaces;
    std::vector<std::string> saved;  // each saved line; "missing" alone when there is no file
    std::string bootrecord, overscan, bcsh, audio, clients, uevents;
    std::vector<std::string> events, trials, checks, other;

    void take(const std::string &text) {
        if (startsWith(text, "lumenard ")) {
            header = text;
        } else if (startsWith(text, "iface ")) {
            // iface D NAME enable E connect C mode MODE... modes N [chosen MODE...]
            const std::vector<std::string> w = DumpJson::words(text);
            // Where "modes N" stands: last, or before "chosen".
            size_t at = 0;
            for (size_t k = 9; k + 1 < w.size() && at == 0; ++k)
                if (w[k] == "modes" && allDigits(w[k + 1]) &&
                    (k + 2 == w.size() || (k + 3 < w.size() && w[k + 2] == "chosen")))
                    at = k;
            if (w.size() < 11 || at == 0) {
                other.push_back(text);
                return;
            }
            StatusIface iface;
            iface.display = atoi(w[1].c_str());
            iface.name = w[2];
            iface.enable = w[4];
            iface.connect = w[6];
            for (size_t i = 8; i < at; ++i) iface.mode += (i > 8 ? " " : "") + w[i];
            iface.modes = w[at + 1];
            for (size_t i = at + 3; i < w.size(); ++i)
                iface.chosen += (i > at + 3 ? " " : "") + w[i];
            ifaces.push_back(iface);
        } else if (startsWith(text, "saved display.cfg ")) {
            saved.push_back(afterWords(text, 2));
        } else if (startsWith(text, "bootrecord ")) {
            bootrecord = afterWords(text, 1);
        } else if (startsWith(text, "overscan ")) {
            overscan = afterWords(text, 1);
        } else if (startsWith(text, "bcsh ")) {
            bcsh = afterWords(text, 1);
        } else if (startsWith(text, "audio ")) {
            audio = afterWords(text, 1);
        } else if (startsWith(text, "clients ")) {
            clients = afterWords(text, 1);
        } else if (startsWith(text, "uevents ")) {
            uevents = afterWords(text, 1);
        } else if (startsWith(text, "event ")) {
            events.push_back(afterWords(text, 1));
        } else if (startsWith(text, "trial ")) {
            trials.push_back(afterWords(text, 1));
        } else if (startsWith(text, "check ")) {
            checks.push_back(afterWords(text, 1));
        } else {
            other.push_back(text);
        }
    }

    bool problems() const { return !(checks.size() == 1 && checks[0] == "ok"); }

    // The saved choice of each interface: its display's first line of its type.
    void matchSaved() {
        if (saved.size() == 1 && saved[0] == "missing") return;
        for (StatusIface &iface : ifaces) {
            for (const std::string &line : saved) {
                int display = 0, type = 0, enable = 0, used = 0;
                if (sscanf(line.c_str(), "display=%d,iface=%d,enable=%d,mode=%n", &display, &type,
                           &enable, &used) != 3 ||
                    used == 0)
                    continue;
                if ((display == 0 ? 0 : 1) != iface.display || type != typeNumber(iface.name))
                    continue;
                const std::string mode = line.substr(static_cast<size_t>(used));
                iface.saved =
                    std::string(enable != 0 ? "on" : "off") + " " + (mode.empty() ? "-" : mode);
                break;
            }
        }
    }
};

// "850 ms", "12.3 s", "4 min 2 s" from milliseconds.
std::string showAge(const std::string &ms) {
    const long long v = atoll(ms.c_str());
    char text[64];
    if (v < 1000)
        snprintf(text, sizeof(text), "%lld ms", v);
    else if (v < 60000)
        snprintf(text, sizeof(text), "%lld.%lld s", v / 1000, (v % 1000) / 100);
    else
        snprintf(text, sizeof(text), "%lld min %lld s", v / 60000, (v % 60000) / 1000);
    return text;
}

void printTable(const std::vector<std::vector<std::string>> &rows) {
    std::vector<size_t> widths;
    for (const auto &row : rows)
        for (size_t i = 0; i < row.size(); ++i) {
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    for (const auto &row : rows) {
        std::string line = "  ";
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        printf("%s\n", line.c_str());
    }
}

// The "on" column: the interface's enable state, and whether it is on
// without a sink (the start-up and hot-plug rules leave HDMI on when none is
// plugged).
std::string showOn(const StatusIface &iface) {
    if (iface.enable == "0") return "off";
    if (iface.enable != "1") return iface.enable;
    return iface.connect == "0" ? "on, no sink" : "on";
}

// A hint for a problem lumenctl knows a likely cause of; "" for none.
std::string hintFor(const std::string &check) {
    if (!startsWith(check, "uevents dropped ")) return std::string();
    if (check.find("last: sender not trusted") != std::string::npos)
        return "the daemon takes uevents from the kernel only; events of the emulated device\n"
               "    (lumenard-sim) need the daemon started with LUMENARD_UEVENT_ALLOW_ROOT=1";
    return "plugs and changes after the last uevent taken were not acted on";
}

void printStatus(StatusReport &r) {
    r.matchSaved();
    printf("%s\n", r.header.c_str());
    for (int display : {0, 1}) {
        std::vector<std::vector<std::string>> rows = {
            {"interface", "on", "connected", "mode", "modes", "saved"}};
        for (const StatusIface &iface : r.ifaces)
            if (iface.display == display)
                rows.push_back({iface.name, showOn(iface), iface.connect,
                                iface.chosen.empty()
                                    ? iface.mode
                                    : iface.mode + " (chosen " + iface.chosen + ")",
                                iface.modes, iface.saved.empty() ? "-" : iface.saved});
        printf("\ndisplay %d%s\n", display, rows.size() == 1 ? ": no interfaces" : "");
        if (rows.size() > 1) printTable(rows);
    }
    printf("\nsaved display.cfg:%s\n", r.saved.empty() ? " empty" : "");
    for (const std::string &line : r.saved) printf("  %s\n", line.c_str());
    printf("boot record: %s\n", r.bootrecord.c_str());
    printf("overscan: %s\n", r.overscan.c_str());
    printf("picture: %s\n", r.bcsh.c_str());
    printf("sink audio: %s\n", r.audio.c_str());
    printf("clients: %s; uevents: %s\n", r.clients.c_str(), r.uevents.c_str());
    if (!r.trials.empty()) {
        printf("\nmode trials:\n");
        for (const std::string &t : r.trials) printf("  %s\n", t.c_str());
    }
    printf("\nlast events (action subsystem interface screen):%s\n",
           r.events.empty() ? " none" : "");
    for (const std::string &e : r.events) {
        const size_t blank = e.find(' ');
        const std::string age = e.substr(0, blank);
        const std::string rest = blank == std::string::npos ? std::string() : e.substr(blank + 1);
        printf("  %10s ago  %s\n", showAge(age).c_str(), rest.c_str());
    }
    for (const std::string &o : r.other) printf("%s\n", o.c_str());
    if (!r.problems()) {
        printf("\nno problems found\n");
        return;
    }
    printf("\nproblems:\n");
    for (const std::string &c : r.checks) {
        printf("  %s\n", c.c_str());
        const std::string hint = hintFor(c);
        if (!hint.empty()) printf("    hint: %s\n", hint.c_str());
    }
}

// Sends one command on fd and gathers the texts of its 1xx lines; the final
// code, or -1 on a failed exchange (reported).
int gather(int fd, const char *command, const char *word, std::vector<std::string> *texts,
           std::string *final) {
    char w0[16];
    char w1[16];
    snprintf(w0, sizeof(w0), "%s", command);
    snprintf(w1, sizeof(w1), "%s", word != nullptr ? word : "");
    char *words[] = {w0, w1};
    if (!sendCommand(fd, word != nullptr ? 2 : 1, words)) return -1;
    return readReply(fd, [&](int lineCode, const std::string &text) {
        if (ReplyCode::isContinuation(lineCode))
            texts->push_back(text);
        else
            *final = std::to_string(lineCode) + " " + text;
    });
}

// lumenctl status --json: the dump as one JSON document.
int statusJson(int fd) {
    std::vector<std::string> texts;
    std::string final;
    const int code = gather(fd, "dump", nullptr, &texts, &final);
    if (code < 0) return 2;
    if (!ReplyCode::isSuccess(code)) {
        fprintf(stderr, "%s: the daemon refused the dump: %s\n", kProgram, final.c_str());
        return 1;
    }
    const auto doc = DumpJson::convert(texts);
    printf("%s\n", doc.dump(2).c_str());
    fflush(stdout);
    return doc["problems"].get<bool>() ? 1 : 0;
}

// lumenctl capture [FILE]: the field report. The files are read whether or
// not the daemon answers.
int capture(const std::string &path, const char *file) {
    FieldCapture::DaemonAnswers answers;
    UniqueFd fd = LocalSocket::connectTo(path.c_str());
    if (!fd.ok()) {
        answers.why = "cannot connect to " + path + ": " + strerror(errno);
    } else {
        std::string final;
        const int code = gather(fd.get(), "dump", nullptr, &answers.dump, &final);
        UniqueFd second = code >= 0 ? LocalSocket::connectTo(path.c_str()) : UniqueFd();
        const int historyCode =
            second.ok() ? gather(second.get(), "dump", "history", &answers.history, &final) : -1;
        if (code < 0 || historyCode < 0)
            answers.why = "the daemon closed the connection";
        else if (!ReplyCode::isSuccess(code) || !ReplyCode::isSuccess(historyCode))
            answers.why = "the daemon refused: " + final;
        else
            answers.asked = true;
        if (!answers.asked) {
            answers.dump.clear();
            answers.history.clear();
        }
    }
    if (!answers.asked)
        fprintf(stderr, "%s: %s; the files are captured without it\n", kProgram,
                answers.why.c_str());
    const std::string text = FieldCapture::collect(RootPrefix::get(), answers).dump(1) + "\n";
    if (file == nullptr) {
        fwrite(text.data(), 1, text.size(), stdout);
        fflush(stdout);
        return 0;
    }
    FILE *out = fopen(file, "we");
    if (out == nullptr) {
        fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, file, strerror(errno));
        return 1;
    }
    const bool ok = fwrite(text.data(), 1, text.size(), out) == text.size();
    if (fclose(out) != 0 || !ok) {
        fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, file, strerror(errno));
        return 1;
    }
    return 0;
}

// lumenctl status [--raw]: 0 when the dump found no problem, 1 when it found
// one (or the daemon refused the dump), 2 on a failed exchange.
int status(int fd, bool raw) {
    char word[] = "dump";
    char *words[] = {word};
    if (!sendCommand(fd, 1, words)) return 2;
    StatusReport report;
    std::string final;
    const int code = readReply(fd, [&](int lineCode, const std::string &text) {
        if (raw) printf("%d %s\n", lineCode, text.c_str());
        if (lineCode == ReplyCode::DumpResult)
            report.take(text);
        else if (!ReplyCode::isContinuation(lineCode))
            final = std::to_string(lineCode) + " " + text;
    });
    if (code < 0) {
        fflush(stdout);
        return code == -kTimedOut ? timedOut() : 2;
    }
    if (!ReplyCode::isSuccess(code)) {
        if (!raw) printf("%s\n", final.c_str());
        fflush(stdout);
        return 1;
    }
    if (!raw) printStatus(report);
    fflush(stdout);
    return report.problems() ? 1 : 0;
}

// One mode trial from the terminal: "trial DISPLAY IFACE MODE [SECONDS]".
class TrialSession {
  public:
    enum Outcome { Kept = 0, Reverted = 1, Failed = 2, TimedOut = kTimedOut };

    TrialSession(int fd, char **words, int count)
        : mFd(fd),
          mReader(fd),
          mDisplay(words[0]),
          mIface(words[1]),
          mMode(words[2]),
          mSeconds(count > 3 ? words[3] : "15"),
          mDisplayIndex(TextUtil::leadingInt(words[0]) == 0 ? 0 : 1),
          mSeq(static_cast<int>(getpid() % 1000000) + 1) {}

    int run() {
        int code = 0;
        std::string text;
        const char *tryWords[] = {"mode", "try", mDisplay, mIface, mMode, mSeconds};
        if (!request(tryWords, 6, &code, &text)) return mRequestFailure;
        if (code != ReplyCode::CommandOkay) {
            printf("%d %s\n", code, text.c_str());
            return Reverted;
        }
        mStarted = true;
        // The daemon reverts by itself at the deadline; its broadcast is
        // awaited a little longer before the revert is asked for here.
        const long long deadline = nowMs() + 1000LL * TextUtil::leadingInt(mSeconds);
        const long long giveUp = deadline + kGraceMs;
        int shown = -1;
        bool inputOpen = true;
        std::string input;
        while (!mDone) {
            const long long now = nowMs();
            if (now >= giveUp) return finish("revert");
            const int left = now >= deadline ? 0 : static_cast<int>((deadline - now + 999) / 1000);
            if (left != shown) {
                shown = left;
                prompt(left);
            }
            struct pollfd fds[2] = {{mFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            long long wait = now >= deadline ? giveUp - now : (deadline - now) % 1000;
            if (wait <= 0) wait = 1000;
            const int ready = poll(fds, inputOpen ? 2 : 1, static_cast<int>(wait));
            if (ready < 0 && errno != EINTR) return lost();
            if (ready <= 0) continue;
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                if (!mReader.fill()) return lost();
                if (!drain()) return Failed;
            }
            if (mDone) break;
            if (inputOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char chunk[256];
                const ssize_t n = read(STDIN_FILENO, chunk, sizeof(chunk));
                if (n < 0 && errno == EINTR) continue;
                if (n > 0) input.append(chunk, static_cast<size_t>(n));
                const size_t newline = input.find('\n');
                if (newline != std::string::npos || n <= 0) {
                    endPrompt();
                    inputOpen = false;
                    const bool yes = !input.empty() && (input[0] == 'y' || input[0] == 'Y');
                    return finish(yes ? "confirm" : "revert");
                }
            }
        }
        endPrompt();
        return mOutcome;
    }

  private:
    static constexpr long long kGraceMs = 3000;

    void prompt(int left) {
        if (isatty(STDOUT_FILENO))
            printf("\r\033[KKeep %s on %s? y/N, reverting in %d s", mMode, mIface, left);
        else
            printf("Keep %s on %s? y/N, reverting in %d s\n", mMode, mIface, left);
        fflush(stdout);
        mPrompted = true;
    }
    void endPrompt() {
        if (mPrompted && isatty(STDOUT_FILENO)) printf("\n");
        mPrompted = false;
    }

    int lost() {
        endPrompt();
        fprintf(stderr, "%s: the daemon closed the connection\n", kProgram);
        return Failed;
    }

    // Confirms or reverts, unless a broadcast settled the trial meanwhile.
    int finish(const char *word) {
        int code = 0;
        std::string text;
        const char *words[] = {"mode", word, mDisplay};
        mAsked = true;
        if (!request(words, 3, &code, &text)) return mRequestFailure;
        if (mDone) return mOutcome;
        // Refused: the trial had already ended without a broadcast seen.
        printf("%d %s\n", code, text.c_str());
        return Reverted;
    }

    // Sends one command and reads up to its final reply, taking the
    // broadcasts met on the way; false (after a message) when that fails.
    bool request(const char **words, int count, int *code, std::string *text) {
        const int seq = mSeq++;
        std::string line = std::to_string(seq);
        for (int i = 0; i < count; ++i) {
            line += ' ';
            appendWord(line, words[i]);
        }
        line += '\0';
        if (!sendAll(mFd, line)) {
            fprintf(stderr, "%s: cannot send the command: %s\n", kProgram, strerror(errno));
            return false;
        }
        std::string msg;
        mRequestFailure = Failed;
        mReader.setDeadline(gTimeoutMs);
        while (mReader.next(&msg)) {
            std::string rest;
            if (!splitCode(msg, code, &rest)) {
                fprintf(stderr, "%s: malformed reply from the daemon: %s\n", kProgram, msg.c_str());
                return false;
            }
            if (ReplyCode::isBroadcast(*code)) {
                noteBroadcast(*code, rest);
                continue;
            }
            const size_t blank = rest.find(' ');
            if (ReplyCode::isContinuation(*code) || rest.substr(0, blank) != std::to_string(seq))
                continue;
            *text = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
            mReader.setDeadline(-1);
            return true;
        }
        if (mReader.timedOut()) {
            endPrompt();
            mRequestFailure = static_cast<Outcome>(timedOut());
            return false;
        }
        lost();
        return false;
    }

    // Takes every whole message read so far; false on a malformed one.
    bool drain() {
        std::string msg;
        while (mReader.take(&msg)) {
            int code = 0;
            std::string rest;
            if (!splitCode(msg, &code, &rest)) {
                fprintf(stderr, "%s: malformed reply from the daemon: %s\n", kProgram, msg.c_str());
                return false;
            }
            if (ReplyCode::isBroadcast(code)) noteBroadcast(code, rest);
        }
        return true;
    }

    // A trial change of our display settles the outcome: "Mode trial WHAT
    // DISPLAY IFACE MODE".
    void noteBroadcast(int code, const std::string &text) {
        // Broadcasts before our trial started belong to earlier ones.
        if (code != ReplyCode::ModeTrialChange || !mStarted || mDone) return;
        char what[16] = {}, iface[64] = {}, mode[64] = {};
        int display = -1;
        // "revert failed" is the one change of two words.
        const bool revertFailed = sscanf(text.c_str(), "Mode trial revert failed %d %63s %63s",
                                         &display, iface, mode) == 3;
        if (!revertFailed &&
            sscanf(text.c_str(), "Mode trial %15s %d %63s %63s", what, &display, iface, mode) != 4)
            return;
        if (display != mDisplayIndex) return;
        if (revertFailed) {
            endPrompt();
            printf("Could not set %s back to %s: the driver refused the write\n", iface, mode);
            settle(Reverted);
        } else if (strcmp(what, "confirmed") == 0) {
            endPrompt();
            printf("Kept %s on %s\n", mode, iface);
            settle(Kept);
        } else if (strcmp(what, "reverted") == 0) {
            endPrompt();
            printf("%s %s back to %s\n", mAsked ? "Set" : "The daemon set", iface, mode);
            settle(Reverted);
        } else if (strcmp(what, "ended") == 0) {
            endPrompt();
            printf("Another client set %s on %s; the trial ended\n", mode, iface);
            settle(Reverted);
        }
    }
    void settle(Outcome outcome) {
        fflush(stdout);
        mOutcome = outcome;
        mDone = true;
    }

    int mFd;
    MessageReader mReader;
    const char *mDisplay;
    const char *mIface;
    const char *mMode;
    const char *mSeconds;
    int mDisplayIndex;
    int mSeq;
    bool mStarted = false;  // set once the daemon started our trial
    bool mAsked = false;    // set once confirm or revert was sent
    bool mPrompted = false;
    bool mDone = false;
    Outcome mOutcome = Failed;
    Outcome mRequestFailure = Failed;  // what a failed request ends the session with
};

// ---------------------------------------------------------------------------
// Words refused before connecting. The daemon takes any display number but 0
// as the auxiliary display, any interface set value but "true" as false and
// reads numbers the C way, and callers rely on that; a person typing a
// command gets a hint instead of a reply that did something else.

// [+-]digits.
bool isInteger(const char *word) {
    const char *p = word;
    if (*p == '+' || *p == '-') ++p;
    if (*p == '\0') return false;
    for (; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// [+-]digits[.digits] or [+-].digits: a decimal number, nothing else.
bool isDecimal(const char *word) {
    const char *p = word;
    if (*p == '+' || *p == '-') ++p;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; ++p) digits = true;
    if (*p == '.') {
        ++p;
        for (; *p >= '0' && *p <= '9'; ++p) digits = true;
    }
    return digits && *p == '\0';
}

// Digits only, 1 to 600: what mode try takes as its time.
bool isTrialTime(const char *word) {
    size_t n = strlen(word);
    if (n == 0 || n > 3 || strspn(word, "0123456789") != n) return false;
    const int seconds = atoi(word);
    return seconds >= 1 && seconds <= 600;
}

std::string quoted(const char *what, const char *word) {
    return std::string(what) + ", not '" + word + "'";
}

// Why the words of a command are refused, or "" when they may be sent. Only
// words that are present are looked at: a missing one is the daemon's to
// answer ("Missing argument").
std::string refusal(int n, char **w) {
    auto has = [n](int at) { return at < n; };
    auto display = [&](int at) -> std::string {
        if (!has(at) || strcmp(w[at], "0") == 0 || strcmp(w[at], "1") == 0) return "";
        return quoted("DISPLAY is 0 (main) or 1 (auxiliary)", w[at]);
    };
    auto number = [&](int at, const char *name, double lo, double hi, bool integer,
                      const char *range) -> std::string {
        if (!has(at)) return "";
        const bool ok = integer ? isInteger(w[at]) : isDecimal(w[at]);
        if (ok) {
            const double v = strtod(w[at], nullptr);
            if (v >= lo && v <= hi) return "";
        }
        return quoted((std::string(name) + " is " + range).c_str(), w[at]);
    };
    const std::string family = w[0];
    const std::string sub = n > 1 ? w[1] : "";
    std::string why;
    if (family == "trial") {
        why = display(1);
        if (why.empty() && has(4) && !isTrialTime(w[4]))
            why = quoted("a trial lasts 1 to 600 seconds", w[4]);
        return why;
    }
    if (family == "interface") {
        if (sub != "list" && sub != "getcur" && sub != "set" && sub != "switch") return "";
        why = display(2);
        if (why.empty() && sub == "set" && has(4) && strcmp(w[4], "true") != 0 &&
            strcmp(w[4], "false") != 0)
            why = quoted("interface set takes true or false", w[4]);
        return why;
    }
    if (family == "mode") {
        static const char *const subs[] = {"list",       "get",       "set",
                                           "try",        "confirm",   "revert",
                                           "get3dmodes", "get3dmode", "set3dmode"};
        if (std::none_of(std::begin(subs), std::end(subs),
                         [&sub](const char *s) { return sub == s; }))
            return "";
        why = display(2);
        if (why.empty() && sub == "try" && has(5) && !isTrialTime(w[5]))
            why = quoted("a trial lasts 1 to 600 seconds", w[5]);
        return why;
    }
    if (family != "utils") return "";
    constexpr double kAny = 1e18;
    if (sub == "scaleset") {
        why = display(2);
        if (why.empty()) why = number(3, "EDGE", 0, 6, true, "an integer from 0 to 6");
        if (why.empty()) why = number(4, "RATE", -kAny, kAny, true, "an integer");
    } else if (sub == "switchfb") {
        why = display(2);
        if (why.empty()) why = number(3, "XRES", 1, kAny, true, "a positive integer");
        if (why.empty()) why = number(4, "YRES", 1, kAny, true, "a positive integer");
    } else if (sub == "brightness") {
        why = display(2);
        if (why.empty()) why = number(3, "brightness", -32, 31, true, "an integer from -32 to 31");
    } else if (sub == "contrast" || sub == "saturation") {
        why = display(2);
        if (why.empty()) why = number(3, sub.c_str(), 0, 1.992, false, "a number from 0 to 1.992");
    } else if (sub == "hue") {
        why = display(2);
        if (why.empty()) why = number(3, "hue", -30, 30, false, "a number from -30 to 30 degrees");
    }
    return why;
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
        if (strcmp(argv[i], "--version") == 0) {
            printf("%s %s\n", kProgram, kLumenardVersion);
            return 0;
        }
        if (strcmp(argv[i], "--timeout") == 0) {
            const char *v = i + 1 < argc ? argv[i + 1] : "";
            const double seconds = isDecimal(v) ? strtod(v, nullptr) : 0;
            if (seconds <= 0 || seconds > 86400)
                return usageError("--timeout needs a number of seconds, above 0 and at most 86400");
            gTimeoutMs = std::max(1LL, static_cast<long long>(seconds * 1000.0));
            ++i;
            continue;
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
    const bool trial = strcmp(argv[i], "trial") == 0;
    if (trial && (argc - i < 4 || argc - i > 5))
        return usageError("trial needs DISPLAY IFACE MODE [SECONDS]");
    const bool pathGiven = !path.empty();
    if (!pathGiven) path = LocalSocket::defaultPath("lumenard");
    const bool isStatus = strcmp(argv[i], "status") == 0;
    const bool statusRaw = isStatus && argc - i == 2 && strcmp(argv[i + 1], "--raw") == 0;
    const bool statusJsonAsked = isStatus && argc - i == 2 && strcmp(argv[i + 1], "--json") == 0;
    if (isStatus && argc - i != 1 && !statusRaw && !statusJsonAsked)
        return usageError("status takes only --raw or --json");
    if (strcmp(argv[i], "capture") == 0) {
        if (argc - i > 2) return usageError("capture takes at most one FILE");
        return capture(path, argc - i == 2 ? argv[i + 1] : nullptr);
    }
    const bool isMonitor = strcmp(argv[i], "monitor") == 0;
    if (isMonitor && argc - i != 1) return usageError("monitor takes no further word");
    const std::string why = refusal(argc - i, argv + i);
    if (!why.empty()) {
        fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
        return 2;
    }
    warnInterfaceCase(argc - i, argv + i);

    UniqueFd fd = LocalSocket::connectTo(path.c_str());
    if (!fd.ok()) return cannotConnect(path, pathGiven, errno);
    if (isMonitor) return monitor(fd.get());
    if (trial) {
        TrialSession session(fd.get(), argv + i + 1, argc - i - 1);
        return session.run();
    }
    if (statusJsonAsked) return statusJson(fd.get());
    if (isStatus) return status(fd.get(), statusRaw);
    return runCommand(fd.get(), argc - i, argv + i);
}
