// lumenard-sim: the emulated display device. Builds a device tree under a
// root folder, plugs and unplugs sinks by rewriting an interface's `connect`
// attribute, and unicasts the matching uevent to one daemon by its pid.

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"
#include "base/Version.h"
#include "framework/LocalSocket.h"
#include "sim/EmulatedDevice.h"
#include "sim/FieldCapture.h"
#include "sim/HistoryText.h"
#include "sim/UeventSender.h"

namespace {

// Runs one command per call. parse fills an Options and refuses combinations the command does not
// take, so the run functions can rely on the arguments and pid they need. A tree is built from a
// profile or, through FieldCapture, from a capture. The uevents of plug, unplug, change and replay
// all go through sendEvent, which rewrites attributes, sends the event and then stores the
// sequence number, putting the attributes back if the event did not go. A replay walks the
// capture's history in order and sends the recorded commands over one ReplayClient connection.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Follows the reason on standard error after a usage error; the help prints it together with
// kDetails on standard output.
const char kSynopsis[] =
    "usage: lumenard-sim create ROOT [--profile stb|dual] [--force] [--sink FILE [--display N]]\n"
    "       lumenard-sim create ROOT --from CAPTURE [--rewind] [--force]\n"
    "       lumenard-sim replay ROOT CAPTURE --pid PID [--speed FACTOR]\n"
    "       lumenard-sim plug ROOT IFACE [--display N] [--screen TEXT | --no-screen] --pid PID\n"
    "       lumenard-sim plug ROOT [HDMI] --sink FILE [--display N] [--screen TEXT | --no-screen] "
    "--pid PID\n"
    "       lumenard-sim unplug ROOT IFACE [--display N] [--screen TEXT | --no-screen] --pid PID\n"
    "       lumenard-sim change ROOT --pid PID\n"
    "       lumenard-sim --help | --version\n";

const char kDetails[] =
    "\n"
    "create  writes the device tree of a profile under ROOT (default profile: stb);\n"
    "        a ROOT that already holds one (sys/class/display) is refused unless\n"
    "        --force is given, which replaces its interface, LED and framebuffer\n"
    "        folders with the profile's; with --sink the first HDMI interface of display N\n"
    "        (default 0) starts connected to that sink\n"
    "plug    attaches a sink to the first interface of type IFACE on display N (default 0)\n"
    "        as a driver does: its `audioinfo` shows the sink's audio (HDMI: PCM 2ch 48kHz),\n"
    "        `connect` becomes 1; then it sends an add uevent to the daemon whose process\n"
    "        id is PID. --sink FILE attaches a real sink instead: FILE holds its modes, one\n"
    "        a line (NAME.modes), written into the HDMI interface's `modes`; a NAME.audio\n"
    "        beside it fills `audioinfo`\n"
    "unplug  sets `connect` to 0 and empties `audioinfo`, then sends a remove uevent;\n"
    "        when an event cannot be sent, plug and unplug leave the tree as it was\n"
    "change  sends a change uevent of the subsystem display\n"
    "create --from CAPTURE  writes the tree of a field report (lumenctl capture): its\n"
    "        attributes, saved file, trial record, boot record and properties as they\n"
    "        were captured; with --rewind as they stood before the history's first\n"
    "        entry (every recorded write wound back, newest first, and `connect` as\n"
    "        first read). A capture that is not JSON, of another format or version, or\n"
    "        with a path outside the daemon's files is refused and nothing is written\n"
    "replay  sends, to the daemon PID on a tree made with --rewind, the capture's\n"
    "        uevents (after setting `connect`, `modes` and `audioinfo` as the box's\n"
    "        reaction read them) and commands (all but dump) in their order, with their\n"
    "        recorded spacing divided by FACTOR (default 1). The daemon's own writes are\n"
    "        not replayed: they are what the replay shows\n"
    "\n"
    "The events carry SUBSYSTEM=display, INTERFACE=IFACE and SCREEN=N, unless --screen\n"
    "gives another text or --no-screen leaves SCREEN out. The daemon accepts them when it\n"
    "runs with LUMENARD_UEVENT_ALLOW_ROOT=1 and this tool runs as root; otherwise it drops\n"
    "them although this tool succeeds, and `lumenctl status` reports them as dropped.\n";

// Filled by parse and then only read or copied. The Given flags tell a typed option from its
// default, so create refuses even --display 0 when --sink is absent. For from an empty string
// means not given, and for pid a negative number does.
struct Options {
    std::string command;
    std::vector<std::string> args;  // positional arguments after the command
    std::string profile = "stb";
    bool profileGiven = false;
    bool force = false;
    int display = 0;
    bool displayGiven = false;
    std::string screen;
    bool screenGiven = false;
    bool noScreen = false;
    long pid = -1;
    std::string sink;  // --sink FILE: a sink's modes file
    bool sinkGiven = false;
    std::string from;  // --from CAPTURE
    bool rewind = false;
    double speed = 1.0;
    bool speedGiven = false;
    bool help = false;
};

int usageError(const std::string &why) {
    fprintf(stderr, "lumenard-sim: %s\n%s", why.c_str(), kSynopsis);
    return kExitUsage;
}

// Functions that return bool call this for its message alone and drop the status.
int failure(const std::string &why) {
    fprintf(stderr, "lumenard-sim: %s\n", why.c_str());
    return kExitFailure;
}

// A decimal number of digits only, at most max; false otherwise.
bool parseNumber(const char *text, long max, long *out) {
    if (text == nullptr || *text == '\0') return false;
    long v = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        // Tested after every digit, so out is written only for a number within max. Leading zeros
        // are accepted: 007 gives 7.
        if (v > max) return false;
    }
    *out = v;
    return true;
}

// Parses argv into opts; returns 0, or the exit status of a usage error.
int parse(int argc, char **argv, Options *opts) {
    if (argc < 2) return usageError("missing command");
    opts->command = argv[1];
    // Help in the command's place ends parsing at once; whatever follows it is not looked at.
    if (opts->command == "--help" || opts->command == "-h" || opts->command == "help") {
        opts->help = true;
        return 0;
    }
    // Options and positional words may be mixed in any order; args keeps the positional ones in
    // their sequence.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // The word after an option, or null at the end.
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        // Only a flag is set and the loop goes on, so an unknown option after --help is still a
        // usage error. The rules for each command further down are skipped.
        if (a == "--help" || a == "-h") {
            opts->help = true;
        } else if (a == "--profile") {
            const char *v = value();
            if (v == nullptr) return usageError("--profile needs a name");
            opts->profile = v;
            opts->profileGiven = true;
        } else if (a == "--display") {
            const char *v = value();
            long n = 0;
            if (v == nullptr || !parseNumber(v, 2147483647L, &n))
                return usageError(std::string("bad display: ") + (v ? v : "(missing)"));
            opts->display = static_cast<int>(n);
            opts->displayGiven = true;
        } else if (a == "--screen") {
            // An empty text is allowed and later gives a bare "SCREEN="; screenGiven tells it from
            // an option that was not typed.
            const char *v = value();
            if (v == nullptr) return usageError("--screen needs a text");
            opts->screen = v;
            opts->screenGiven = true;
        } else if (a == "--sink") {
            const char *v = value();
            if (v == nullptr || *v == '\0') return usageError("--sink needs a file");
            opts->sink = v;
            opts->sinkGiven = true;
        } else if (a == "--from") {
            const char *v = value();
            if (v == nullptr || *v == '\0') return usageError("--from needs a capture file");
            opts->from = v;
        } else if (a == "--rewind") {
            opts->rewind = true;
        } else if (a == "--speed") {
            const char *v = value();
            char *end = nullptr;
            const double f = v != nullptr ? strtod(v, &end) : 0;
            // end == v means that no number was read, and text left after the number is refused
            // too, so 2x fails. !(f > 0) turns away NaN along with zero and negative values, and
            // the upper limit turns away infinity.
            if (v == nullptr || end == v || *end != '\0' || !(f > 0) || f > 1e6)
                return usageError(std::string("bad speed: ") + (v ? v : "(missing)"));
            opts->speed = f;
            opts->speedGiven = true;
        } else if (a == "--force") {
            opts->force = true;
        } else if (a == "--no-screen") {
            opts->noScreen = true;
        } else if (a == "--pid") {
            const char *v = value();
            long n = 0;
            // parseNumber has already refused a minus sign, so with the test for 0 the pid lies
            // between 1 and 2147483647. That leaves -1 free to mean not given.
            if (v == nullptr || !parseNumber(v, 2147483647L, &n) || n == 0)
                return usageError(std::string("bad pid: ") + (v ? v : "(missing)"));
            opts->pid = n;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not come here; it counts as a positional word.
            return usageError("unknown option: " + a);
        } else {
            opts->args.push_back(a);
        }
    }
    if (opts->help) return 0;

    const std::string &c = opts->command;
    // The branches below do not test speedGiven, and only the one for create looks at from and
    // rewind, so other commands must be turned away here.
    if (opts->speedGiven && c != "replay") return usageError("--speed belongs to replay");
    if ((!opts->from.empty() || opts->rewind) && c != "create")
        return usageError("--from and --rewind belong to create");
    if (c == "replay") {
        if (opts->args.size() != 2) return usageError("replay takes ROOT and CAPTURE");
        if (opts->profileGiven || opts->force || opts->displayGiven || opts->screenGiven ||
            opts->noScreen || opts->sinkGiven)
            return usageError("replay takes only --pid and --speed");
        if (opts->pid < 0) return usageError("missing --pid PID");
        return 0;
    }
    if (c == "create") {
        if (opts->args.size() != 1) return usageError("create takes one ROOT");
        if (opts->rewind && opts->from.empty()) return usageError("--rewind needs --from CAPTURE");
        // --force is not in this list: replacing an old tree works the same for a capture as for a
        // profile.
        if (!opts->from.empty() && (opts->profileGiven || opts->sinkGiven))
            return usageError("--from takes the place of --profile and --sink");
        if (opts->displayGiven && !opts->sinkGiven)
            return usageError("create takes --display only with --sink");
        if (opts->screenGiven || opts->noScreen || opts->pid >= 0)
            return usageError("create takes only --profile, --force and --sink");
        return 0;
    }
    if (c == "plug" && opts->sinkGiven) {
        // A sink is an HDMI sink: IFACE may be left out.
        if (opts->args.size() == 1) opts->args.push_back("HDMI");
        if (opts->args.size() != 2) return usageError("plug takes ROOT and IFACE");
        if (opts->args[1] != "HDMI") return usageError("--sink plugs into HDMI only");
    } else if (opts->sinkGiven) {
        return usageError("--sink belongs to create and plug");
    }
    if (c == "plug" || c == "unplug") {
        if (opts->args.size() != 2) return usageError(c + " takes ROOT and IFACE");
        if (opts->profileGiven || opts->force)
            return usageError("--profile and --force belong to create");
        if (opts->screenGiven && opts->noScreen)
            return usageError("--screen and --no-screen exclude each other");
    } else if (c == "change") {
        if (opts->args.size() != 1) return usageError("change takes one ROOT");
        if (opts->profileGiven || opts->force || opts->displayGiven || opts->screenGiven ||
            opts->noScreen)
            return usageError("change takes only --pid");
    } else {
        return usageError("unknown command: " + c);
    }
    // Tested last for plug, unplug and change, so a wrong command or argument is reported before a
    // missing pid.
    if (opts->pid < 0) return usageError("missing --pid PID");
    return 0;
}

// A file's content before a change, to put back when the change cannot be
// completed. Only a regular file is kept; a pipe or device there is neither
// read nor put back.
struct SavedFile {
    std::string path;
    // Stays false when there was no regular file or it could not be read; restoreFile then leaves
    // the path alone.
    bool restorable = false;
    std::string content;
};

SavedFile saveFile(const std::string &path) {
    SavedFile saved;
    saved.path = path;
    struct stat st;
    // lstat does not follow links, so an attribute that is a symbolic link is not kept. The type
    // is tested before reading because opening a pipe could block.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        saved.restorable = EmulatedDevice::readFile(path, &saved.content);
    return saved;
}

// Reports trouble without returning it: the caller is already failing, and the remaining files
// must still get their turn.
void restoreFile(const SavedFile &saved) {
    std::string err;
    if (saved.restorable && !EmulatedDevice::writeExisting(saved.path, saved.content, &err))
        fprintf(stderr, "lumenard-sim: %s not restored: %s\n", saved.path.c_str(), err.c_str());
}

// Sends one event, after the attribute rewrites a driver makes before it.
// The socket is opened before anything changes, the sequence number is taken
// only once the event is sent, and every attribute rewritten is put back when
// the event cannot be sent (or a rewrite fails): a failure leaves the tree as
// it was.
int sendEvent(const Options &opts, const std::string &action, const std::string &devpath,
              std::vector<std::string> pairs,
              const std::vector<EmulatedDevice::AttrWrite> &writes = {}) {
    // Of opts only args[0] and pid are used here, which lets a replay send its events through this
    // function too.
    const std::string &root = opts.args[0];
    std::string err;
    UeventSender sender;
    if (!sender.open(0, 0, &err)) return failure(action + " event not sent: " + err);
    const unsigned long long seq = EmulatedDevice::peekSeqnum(root);
    // pairs was passed by value, so the number is added to this call's list alone. Nothing is
    // stored yet: storeSeqnum runs after the send.
    pairs.push_back("SEQNUM=" + std::to_string(seq));

    std::vector<SavedFile> saved;
    auto restoreAll = [&saved] {
        // Goes from the newest to the oldest: if one path was written twice, its first content is
        // put back last and remains.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) restoreFile(*it);
    };
    for (const EmulatedDevice::AttrWrite &w : writes) {
        // Saved before the write and added to the list at once, so a write that fails halfway is
        // undone as well.
        saved.push_back(saveFile(w.path));
        if (!EmulatedDevice::writeExisting(w.path, w.content, &err)) {
            restoreAll();
            return failure(err);
        }
    }
    // The cast loses nothing, since parse admits no pid outside 1 to 2147483647.
    if (!sender.sendTo(static_cast<uint32_t>(opts.pid), UeventSender::build(action, devpath, pairs),
                       &err)) {
        restoreAll();
        return failure(action + " event not sent: " + err);
    }
    // The event is out by now, so the attributes keep their new values even when this step fails;
    // only the exit status tells of it.
    if (!EmulatedDevice::storeSeqnum(root, seq, &err))
        return failure(action + " event sent, but its sequence number not kept: " + err);
    return 0;
}

int runCreate(const Options &opts) {
    std::vector<EmulatedDevice::Interface> ifaces;
    // Fills ifaces as well, which the test for an HDMI interface below searches.
    if (!EmulatedDevice::profile(opts.profile, &ifaces))
        return usageError("unknown profile: " + opts.profile);
    const std::string &root = opts.args[0];
    std::string err;
    EmulatedDevice::Sink sink;
    if (opts.sinkGiven) {
        if (!EmulatedDevice::readSink(opts.sink, &sink, &err)) return failure(err);
        // Refused before an old tree is removed.
        const bool hasHdmi = std::any_of(ifaces.begin(), ifaces.end(), [&](const auto &i) {
            return i.type == "HDMI" && (i.property == 0) == (opts.display == 0);
        });
        if (!hasHdmi)
            return failure("profile " + opts.profile + " has no HDMI interface on display " +
                           std::to_string(opts.display));
    }
    if (EmulatedDevice::hasTree(root)) {
        if (!opts.force)
            return failure(root + " already holds a device tree (" + root +
                           "/sys/class/display); give --force to replace it");
        if (!EmulatedDevice::removeTree(root, &err)) return failure(err);
    }
    // Only the form with a sink takes a display, in line with parse refusing --display on create
    // without --sink.
    const bool created = opts.sinkGiven
                             ? EmulatedDevice::create(root, opts.profile, sink, opts.display, &err)
                             : EmulatedDevice::create(root, opts.profile, &err);
    if (!created) return failure(err);
    printf("lumenard-sim: %s\n", EmulatedDevice::describe(root, opts.profile).c_str());
    return 0;
}

// Serves both directions: plug selects the action and the attribute writes, while the lookup and
// the pairs are shared. No attribute is written here; the list goes to sendEvent, which can undo
// it.
int runPlug(const Options &opts, bool plug) {
    const std::string &root = opts.args[0];
    const std::string &iface = opts.args[1];
    std::string entry, err;
    EmulatedDevice::Sink sink;
    if (opts.sinkGiven && !EmulatedDevice::readSink(opts.sink, &sink, &err)) return failure(err);
    // The error names the root (or the folder under it that could not be read).
    if (!EmulatedDevice::findInterface(root, iface, opts.display, &entry, &err))
        return failure(err);
    // The same entry names the folder under ROOT and ends the device path in the event, so both
    // speak of one interface.
    const std::string dir = root + "/sys/class/display/" + entry;
    std::vector<std::string> pairs = {"SUBSYSTEM=display", "INTERFACE=" + iface};
    // --no-screen leaves SCREEN out, --screen TEXT sends the text unchecked, and otherwise the
    // display number is sent, so a plain plug carries SCREEN=0. In all three cases --display still
    // picks the interface.
    if (!opts.noScreen)
        pairs.push_back("SCREEN=" +
                        (opts.screenGiven ? opts.screen : std::to_string(opts.display)));
    // The attributes change before the event goes, as a driver changes them:
    // a plug shows the sink's audio (and modes) before `connect`, an unplug
    // empties the audio after it.
    const auto writes = plug ? EmulatedDevice::plugWrites(
                                   dir, opts.sinkGiven ? sink : EmulatedDevice::defaultSink(iface))
                             : EmulatedDevice::unplugWrites(dir);
    return sendEvent(opts, plug ? "add" : "remove", "/devices/virtual/display/" + entry, pairs,
                     writes);
}

// The event carries no INTERFACE or SCREEN. Its device path still needs an entry, so the first one
// listed is used, and a tree without interfaces is an error. No attribute is rewritten.
int runChange(const Options &opts) {
    std::vector<std::string> entries;
    std::string err;
    if (!EmulatedDevice::listInterfaces(opts.args[0], &entries, &err)) return failure(err);
    if (entries.empty()) return failure("no display interface under " + opts.args[0]);
    return sendEvent(opts, "change", "/devices/virtual/display/" + entries[0],
                     {"SUBSYSTEM=display"});
}

// Reads a capture file whole and checks it: false (reported) when it cannot
// be read or is refused.
bool readCapture(const std::string &file, FieldCapture::Capture *capture) {
    std::string text;
    if (!EmulatedDevice::readFile(file, &text)) {
        failure("cannot read capture " + file + ": " + strerror(errno));
        return false;
    }
    std::string why;
    if (!FieldCapture::parse(text, capture, &why)) {
        failure("capture " + file + " refused: " + why);
        return false;
    }
    return true;
}

int runCreateFrom(const Options &opts) {
    const std::string &root = opts.args[0];
    FieldCapture::Capture capture;
    // Everything is checked before anything is written.
    if (!readCapture(opts.from, &capture)) return kExitFailure;
    std::vector<std::string> notes;
    std::string why;
    // Winds back the copy in memory, so a history that cannot be wound back is refused while an
    // old tree still stands. The notes are held until the new tree has been written.
    if (opts.rewind && !FieldCapture::rewind(&capture, &notes, &why))
        return failure("capture " + opts.from + " refused: " + why);
    if (EmulatedDevice::hasTree(root)) {
        if (!opts.force)
            return failure(root + " already holds a device tree (" + root +
                           "/sys/class/display); give --force to replace it");
        if (!EmulatedDevice::removeTree(root, &why)) return failure(why);
    }
    // Makes the folder even if the capture has no file below it. It is the folder by which a ROOT
    // is said to hold a tree, so a later create can ask for --force.
    if (!EmulatedDevice::makeDirs(root + "/sys/class/display", &why) ||
        !FieldCapture::write(capture, root, &why))
        return failure(why);
    for (const std::string &n : notes) fprintf(stderr, "lumenard-sim: note: %s\n", n.c_str());
    // The boot record is kept apart from files in the capture, hence the extra one in the count.
    printf("lumenard-sim: created %zu files of capture %s%s under %s\n",
           capture.files.size() + (capture.bootRecord ? 1 : 0), opts.from.c_str(),
           opts.rewind ? ", wound back to its history's start," : "", root.c_str());
    return 0;
}

// The daemon's command socket, for the replayed commands.
class ReplayClient {
  public:
    explicit ReplayClient(const std::string &path) : mPath(path) {}

    // Sends the words and waits for the final reply; false (reported) when
    // the daemon cannot be reached or closes the connection.
    bool run(const std::vector<std::string> &words, std::string *final) {
        // Connects at the first command and keeps the connection for later ones, so a replay
        // without commands never needs the socket.
        if (!mFd.ok()) {
            mFd = LocalSocket::connectTo(mPath.c_str());
            if (!mFd.ok()) {
                failure("cannot connect to " + mPath + ": " + strerror(errno));
                return false;
            }
        }
        // The first command gets 1 and each later one the next number, which ties a reply to its
        // command.
        const int seq = ++mSeq;
        std::string line = std::to_string(seq);
        for (const std::string &w : words) {
            line += ' ';
            // A plain word is sent as it is. An empty word, or one with a space, quote or
            // backslash, is quoted, with a backslash before each inner quote or backslash: a"b c
            // becomes "a\"b c". Unquoted, an empty word would be lost between two spaces.
            if (!w.empty() && w.find_first_of(" \"\\") == std::string::npos) {
                line += w;
                continue;
            }
            line += '"';
            for (char ch : w) {
                if (ch == '"' || ch == '\\') line += '\\';
                line += ch;
            }
            line += '"';
        }
        // The zero byte ends the command, just as one ends each message read below.
        line += '\0';
        for (size_t off = 0; off < line.size();) {
            // send may take only part of the line, so off moves by what was taken. MSG_NOSIGNAL
            // makes a closed connection come back as an error, where a SIGPIPE would by default
            // end the tool.
            const ssize_t n = send(mFd.get(), line.data() + off, line.size() - off, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failure("cannot send a command: " + std::string(strerror(errno)));
                return false;
            }
            off += static_cast<size_t>(n);
        }
        // The spaces on both sides make the match exact: for command 1 the text " 1 " is found at
        // offset 3 of "200 1 done" but not of "200 12 done".
        std::string prefix = " ";
        prefix += std::to_string(seq);
        prefix += ' ';
        for (;;) {
            // One recv may bring part of a message or several. mBuf gathers bytes until a zero
            // byte completes a message, and what follows stays for the next turn or the next call.
            const size_t nul = mBuf.find('\0');
            if (nul != std::string::npos) {
                const std::string msg = mBuf.substr(0, nul);
                mBuf.erase(0, nul + 1);
                // "CODE SEQ TEXT": the final reply to ours is neither a list
                // line (1xx) nor a broadcast (6xx, without a sequence number).
                if (msg.size() >= 4 && msg[0] >= '2' && msg[0] <= '5' &&
                    msg.compare(3, prefix.size(), prefix) == 0) {
                    *final = msg;
                    return true;
                }
                // Some other message: it is dropped, and the rest of the buffer is searched before
                // more is received.
                continue;
            }
            char chunk[4096];
            const ssize_t n = recv(mFd.get(), chunk, sizeof(chunk), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failure("the daemon closed the connection during a replayed command");
                return false;
            }
            mBuf.append(chunk, static_cast<size_t>(n));
        }
    }

  private:
    std::string mPath;
    UniqueFd mFd;
    std::string mBuf;
    int mSeq = 0;
};

// Gives null both for a field past the end and for one whose state is not Value, so callers need a
// single test. The pointer leads into e and must not outlive it.
const HistoryText::Field *fieldAt(const HistoryText::Entry &e, size_t i) {
    return i < e.fields.size() && e.fields[i].state == HistoryText::Field::Value ? &e.fields[i]
                                                                                 : nullptr;
}

// The content of the capture's file at path, or null.
const std::string *capturedFile(const FieldCapture::Capture &c, const std::string &path) {
    // The first match wins. The pointer leads into c, so the capture must stay alive and unchanged
    // while it is in use.
    for (const FieldCapture::File &f : c.files)
        if (f.path == path) return &f.content;
    return nullptr;
}

// Walks the history once and acts on commands and display uevents; read entries serve only the
// look-ahead that finds attribute values. A failed send or command ends the replay at once, and
// what was sent before stays in effect.
int runReplay(const Options &opts) {
    const std::string &root = opts.args[0];
    FieldCapture::Capture capture;
    if (!readCapture(opts.args[1], &capture)) return kExitFailure;
    if (!capture.daemonAsked)
        return failure("capture " + opts.args[1] +
                       " holds no history: its daemon could not be asked");
    std::vector<HistoryText::Entry> entries;
    std::string why;
    if (!HistoryText::parse(capture.history, &entries, &why)) return failure(why);
    // The daemon's start-up is the new daemon's own: what follows it is replayed.
    size_t begin = 0;
    // The last start entry counts: with starts at 0 and 7 the replay begins at 8, and without one
    // at 0. If the start is the last entry, nothing is replayed.
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind == "start") begin = i + 1;

    ReplayClient client(root + "/dev/socket/lumenard");
    int events = 0;
    int commands = 0;
    // Taken from the first entry of any kind, so the recorded wait before the first command or
    // uevent is kept.
    long long previousAge = begin < entries.size() ? entries[begin].ageMs : 0;
    for (size_t i = begin; i < entries.size(); ++i) {
        const HistoryText::Entry &e = entries[i];
        // Other kinds leave previousAge alone, so the time they cover becomes part of the next
        // gap.
        if (e.kind != "uevent" && e.kind != "command") continue;
        // Ages count backwards, so the earlier entry has the larger one: 5000 followed by 3000 is
        // a gap of 2000 ms, which a speed of 4 turns into a sleep of 500 ms. The sleep comes
        // before the entry is examined, so one that is then skipped still takes its time.
        const long long gap = previousAge - e.ageMs;
        previousAge = e.ageMs;
        if (gap > 0)
            std::this_thread::sleep_for(
                std::chrono::microseconds(static_cast<long long>(gap * 1000.0 / opts.speed)));
        if (e.kind == "command") {
            std::vector<std::string> words;
            // Field 0 is not sent; the command's words begin at field 1.
            for (size_t k = 1; k < e.fields.size(); ++k) words.push_back(e.fields[k].value);
            // Reading commands change nothing; a command that never parsed has no words.
            if (words.empty() || words[0] == "dump") continue;
            // Waiting for the reply keeps the next event from overtaking the command. The reply
            // itself is not examined, so any code from 2xx to 5xx counts as replayed.
            std::string final;
            if (!client.run(words, &final)) return kExitFailure;
            ++commands;
            continue;
        }
        const HistoryText::Field *action = fieldAt(e, 0);
        const HistoryText::Field *subsystem = fieldAt(e, 1);
        // An event skipped here is not counted in the closing message.
        if (action == nullptr || subsystem == nullptr || subsystem->value != "display") continue;
        const HistoryText::Field *iface = fieldAt(e, 2);
        const HistoryText::Field *screen = fieldAt(e, 3);
        std::vector<std::string> pairs = {"SUBSYSTEM=display"};
        if (iface != nullptr) pairs.push_back("INTERFACE=" + iface->value);
        if (screen != nullptr) pairs.push_back("SCREEN=" + screen->value);
        Options sendOpts = opts;
        sendOpts.args = {root};
        if (action->value == "change") {
            std::vector<std::string> names;
            // The device path is taken from the first interface, as in runChange, but the recorded
            // INTERFACE and SCREEN go along when present.
            if (!EmulatedDevice::listInterfaces(root, &names, &why) || names.empty())
                return failure("no display interface under " + root);
            if (sendEvent(sendOpts, "change", "/devices/virtual/display/" + names[0], pairs) != 0)
                return kExitFailure;
            ++events;
            continue;
        }
        const bool plug = action->value == "add";
        // An action other than add, remove or change is passed over.
        if (!plug && action->value != "remove") continue;
        // The interface the daemon's reaction took: the first of its type on the display.
        const int display = screen != nullptr && screen->value == "1" ? 1 : 0;
        std::string entry;
        if (iface == nullptr ||
            !EmulatedDevice::findInterface(root, iface->value, display, &entry, &why)) {
            fprintf(
                stderr,
                "lumenard-sim: note: %s event without an interface of the tree, sent as it is\n",
                action->value.c_str());
        }
        // Leaves root out because the history and the capture are searched by paths without it;
        // host below adds it for the writes.
        const std::string dir = "/sys/class/display/" + entry;
        // What the box's reaction read, up to the next event.
        std::string connect = plug ? "1\n" : "0\n";
        const std::string *audio = nullptr;
        // Stops at the next uevent of any subsystem, since reads after that one may show a later
        // state.
        for (size_t j = i + 1; j < entries.size() && entries[j].kind != "uevent"; ++j) {
            const HistoryText::Field *path = fieldAt(entries[j], 0);
            const HistoryText::Field *read = fieldAt(entries[j], 1);
            if (entries[j].kind != "read" || path == nullptr || read == nullptr) continue;
            // connect starts with the value the action implies and gives way to the first recorded
            // read that differs: for an add, reads of "1\n" and then "0\n" leave "0\n", and later
            // reads are ignored. For audioinfo the very first read is taken.
            if (path->value == dir + "/connect" && connect == (plug ? "1\n" : "0\n"))
                connect = read->value;
            if (path->value == dir + "/audioinfo" && audio == nullptr) audio = &read->value;
        }
        std::vector<EmulatedDevice::AttrWrite> writes;
        // Without an entry there is nothing to rewrite: the event goes out alone, with a device
        // path ending in unknown.
        if (!entry.empty()) {
            const std::string host = root + dir;
            // connect is written last on a plug, so a daemon that sees the new value finds modes
            // and audioinfo already in place. On an unplug it is written first.
            if (plug) {
                const std::string *modes = capturedFile(capture, dir + "/modes");
                if (modes != nullptr) writes.push_back({host + "/modes", *modes});
                // What the reaction read has priority; the captured file fills in only when no
                // read was recorded.
                if (audio == nullptr) audio = capturedFile(capture, dir + "/audioinfo");
                struct stat st;
                // audioinfo is written only where the tree has it. A failed write would make
                // sendEvent give up and so end the replay.
                if (audio != nullptr && stat((host + "/audioinfo").c_str(), &st) == 0)
                    writes.push_back({host + "/audioinfo", *audio});
                writes.push_back({host + "/connect", connect});
            } else {
                writes.push_back({host + "/connect", connect});
                struct stat st;
                // With no recorded read the file is emptied. The captured content is not used as a
                // substitute here, unlike on a plug.
                if (stat((host + "/audioinfo").c_str(), &st) == 0)
                    writes.push_back({host + "/audioinfo", audio != nullptr ? *audio : ""});
            }
        }
        if (sendEvent(sendOpts, action->value,
                      "/devices/virtual/display/" + (entry.empty() ? "unknown" : entry), pairs,
                      writes) != 0)
            return kExitFailure;
        ++events;
    }
    printf("lumenard-sim: replayed %d uevents and %d commands to pid %ld\n", events, commands,
           opts.pid);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Recognized only as the sole argument; after a command, --version is an unknown option.
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("lumenard-sim %s\n", kLumenardVersion);
        return 0;
    }
    Options opts;
    const int rc = parse(argc, argv, &opts);
    // parse has already printed the reason, so only the status is passed on.
    if (rc != 0) return rc;
    if (opts.help) {
        fputs(kSynopsis, stdout);
        fputs(kDetails, stdout);
        return 0;
    }
    if (opts.command == "create") return opts.from.empty() ? runCreate(opts) : runCreateFrom(opts);
    if (opts.command == "replay") return runReplay(opts);
    if (opts.command == "plug") return runPlug(opts, true);
    if (opts.command == "unplug") return runPlug(opts, false);
    // parse has refused unknown commands, so what is left here is change.
    return runChange(opts);
}
