// lumenard-sim: the emulated display device. Builds a device tree under a
// root folder, plugs and unplugs sinks by rewriting an interface's `connect`
// attribute, and unicasts the matching uevent to one daemon by its pid.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/Version.h"
#include "sim/EmulatedDevice.h"
#include "sim/UeventSender.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kSynopsis[] =
    "usage: lumenard-sim create ROOT [--profile stb|dual] [--force] [--sink FILE [--display N]]\n"
    "       lumenard-sim plug ROOT IFACE [--display N] [--screen TEXT | --no-screen] --pid PID\n"
    "       lumenard-sim plug ROOT [HDMI] --sink FILE [--display N] [--screen TEXT | --no-screen] --pid PID\n"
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
    "\n"
    "The events carry SUBSYSTEM=display, INTERFACE=IFACE and SCREEN=N, unless --screen\n"
    "gives another text or --no-screen leaves SCREEN out. The daemon accepts them when it\n"
    "runs with LUMENARD_UEVENT_ALLOW_ROOT=1 and this tool runs as root; otherwise it drops\n"
    "them although this tool succeeds, and `lumenctl status` reports them as dropped.\n";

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
    bool help = false;
};

int usageError(const std::string &why) {
    fprintf(stderr, "lumenard-sim: %s\n%s", why.c_str(), kSynopsis);
    return kExitUsage;
}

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
        if (v > max) return false;
    }
    *out = v;
    return true;
}

// Parses argv into opts; returns 0, or the exit status of a usage error.
int parse(int argc, char **argv, Options *opts) {
    if (argc < 2) return usageError("missing command");
    opts->command = argv[1];
    if (opts->command == "--help" || opts->command == "-h" || opts->command == "help") {
        opts->help = true;
        return 0;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // The word after an option, or null at the end.
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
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
            const char *v = value();
            if (v == nullptr) return usageError("--screen needs a text");
            opts->screen = v;
            opts->screenGiven = true;
        } else if (a == "--sink") {
            const char *v = value();
            if (v == nullptr || *v == '\0') return usageError("--sink needs a file");
            opts->sink = v;
            opts->sinkGiven = true;
        } else if (a == "--force") {
            opts->force = true;
        } else if (a == "--no-screen") {
            opts->noScreen = true;
        } else if (a == "--pid") {
            const char *v = value();
            long n = 0;
            if (v == nullptr || !parseNumber(v, 2147483647L, &n) || n == 0)
                return usageError(std::string("bad pid: ") + (v ? v : "(missing)"));
            opts->pid = n;
        } else if (a.size() > 1 && a[0] == '-') {
            return usageError("unknown option: " + a);
        } else {
            opts->args.push_back(a);
        }
    }
    if (opts->help) return 0;

    const std::string &c = opts->command;
    if (c == "create") {
        if (opts->args.size() != 1) return usageError("create takes one ROOT");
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
    if (opts->pid < 0) return usageError("missing --pid PID");
    return 0;
}

// A file's content before a change, to put back when the change cannot be
// completed. Only a regular file is kept; a pipe or device there is neither
// read nor put back.
struct SavedFile {
    std::string path;
    bool restorable = false;
    std::string content;
};

SavedFile saveFile(const std::string &path) {
    SavedFile saved;
    saved.path = path;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        saved.restorable = EmulatedDevice::readFile(path, &saved.content);
    return saved;
}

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
    const std::string &root = opts.args[0];
    std::string err;
    UeventSender sender;
    if (!sender.open(0, 0, &err)) return failure(action + " event not sent: " + err);
    const unsigned long long seq = EmulatedDevice::peekSeqnum(root);
    pairs.push_back("SEQNUM=" + std::to_string(seq));

    std::vector<SavedFile> saved;
    auto restoreAll = [&saved] {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) restoreFile(*it);
    };
    for (const EmulatedDevice::AttrWrite &w : writes) {
        saved.push_back(saveFile(w.path));
        if (!EmulatedDevice::writeExisting(w.path, w.content, &err)) {
            restoreAll();
            return failure(err);
        }
    }
    if (!sender.sendTo(static_cast<uint32_t>(opts.pid), UeventSender::build(action, devpath, pairs),
                       &err)) {
        restoreAll();
        return failure(action + " event not sent: " + err);
    }
    if (!EmulatedDevice::storeSeqnum(root, seq, &err))
        return failure(action + " event sent, but its sequence number not kept: " + err);
    return 0;
}

int runCreate(const Options &opts) {
    std::vector<EmulatedDevice::Interface> ifaces;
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
    const bool created = opts.sinkGiven
                             ? EmulatedDevice::create(root, opts.profile, sink, opts.display, &err)
                             : EmulatedDevice::create(root, opts.profile, &err);
    if (!created) return failure(err);
    printf("lumenard-sim: %s\n", EmulatedDevice::describe(root, opts.profile).c_str());
    return 0;
}

int runPlug(const Options &opts, bool plug) {
    const std::string &root = opts.args[0];
    const std::string &iface = opts.args[1];
    std::string entry, err;
    EmulatedDevice::Sink sink;
    if (opts.sinkGiven && !EmulatedDevice::readSink(opts.sink, &sink, &err)) return failure(err);
    // The error names the root (or the folder under it that could not be read).
    if (!EmulatedDevice::findInterface(root, iface, opts.display, &entry, &err))
        return failure(err);
    const std::string dir = root + "/sys/class/display/" + entry;
    std::vector<std::string> pairs = {"SUBSYSTEM=display", "INTERFACE=" + iface};
    if (!opts.noScreen)
        pairs.push_back("SCREEN=" +
                        (opts.screenGiven ? opts.screen : std::to_string(opts.display)));
    // The attributes change before the event goes, as a driver changes them:
    // a plug shows the sink's audio (and modes) before `connect`, an unplug
    // empties the audio after it.
    const auto writes =
        plug ? EmulatedDevice::plugWrites(dir, opts.sinkGiven ? sink : EmulatedDevice::defaultSink(iface))
             : EmulatedDevice::unplugWrites(dir);
    return sendEvent(opts, plug ? "add" : "remove", "/devices/virtual/display/" + entry, pairs,
                     writes);
}

int runChange(const Options &opts) {
    std::vector<std::string> entries;
    std::string err;
    if (!EmulatedDevice::listInterfaces(opts.args[0], &entries, &err)) return failure(err);
    if (entries.empty()) return failure("no display interface under " + opts.args[0]);
    return sendEvent(opts, "change", "/devices/virtual/display/" + entries[0],
                     {"SUBSYSTEM=display"});
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("lumenard-sim %s\n", kLumenardVersion);
        return 0;
    }
    Options opts;
    const int rc = parse(argc, argv, &opts);
    if (rc != 0) return rc;
    if (opts.help) {
        fputs(kSynopsis, stdout);
        fputs(kDetails, stdout);
        return 0;
    }
    if (opts.command == "create") return runCreate(opts);
    if (opts.command == "plug") return runPlug(opts, true);
    if (opts.command == "unplug") return runPlug(opts, false);
    return runChange(opts);
}
