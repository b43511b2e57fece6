// The emulated device tool, run as a program: the trees it creates, and the
// events it sends to a listener bound to this test's pid.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "framework/NetlinkEvent.h"
#include "support/NetlinkSocket.h"
#include "support/RecordingListener.h"
#include "support/TestEnv.h"
#include "support/ToolRun.h"
#include "support/WaitUntil.h"

namespace {

// LUMENARD_BIN_DIR is a macro that none of the code here defines, so the build has to pass it as a
// string. A tool that was not built there shows up as failed runs, not as a compile error.
const std::string kSim = std::string(LUMENARD_BIN_DIR) + "/lumenard-sim";

// Runs the tool to its end and returns exit code, output and error text together. Each argument
// stays a string of its own, so an empty one, as in the `--sink ""` case, is still passed on. A
// test that has to act while the tool is running must hold a ToolRun itself.
ProgramResult sim(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {kSim};
    argv.insert(argv.end(), args.begin(), args.end());
    return ToolRun::run(argv);
}

// The names are sorted because directory_iterator gives them in no set order. The iterator throws
// if the directory is missing, so a tree that was never created ends the test with an exception
// and not with an empty list.
std::vector<std::string> dirEntries(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// What one interface must look like on disk. `entry` is its directory under sys/class/display,
// while `name` also picks its LED directory, and the two can differ (hdmi0 and hdmi). The values
// are held without the newline that the attribute files end in, except `modes`, which is the whole
// file text.
struct Row {
    const char *entry, *type, *property, *name, *connect, *enable, *mode, *modes;
};

// A sink of the corpus: an HD-ready set, and its audio line.
const std::string kSinkModes =
    std::string(LUMENARD_SOURCE_DIR) + "/tests/data/sinks/sam-0180-88f5eacfa72b.modes";
// The full text `modes` must hold after `create --sink` with the file above. It is a copy of that
// file's list, so the two have to change together.
const char kSinkModesText[] =
    "1280x720p-60\n1280x720p-50\n1920x1080i-60\n1920x1080i-50\n720x480p-60\n720x576p-50\n"
    "640x480p-60\n";

const char kHdmiModes[] = "1920x1080p-60\n1280x720p-60\n720x576p-50\n720x480p-60\n";
const char kTvModes[] = "720x576i-50\n720x480i-60\n";

// The rows follow the order in which the tool reports the interfaces; expectTree sorts the names
// itself before it compares directories.
const std::vector<Row> kStb = {
    {"hdmi0", "HDMI", "0", "hdmi", "0", "0", "1920x1080p-60", kHdmiModes},
    {"tv0", "TV", "0", "tv", "1", "1", "720x576i-50", kTvModes},
};
// `property` is the display number: lcd0 and hdmi0 belong to display 0, vga1 and tv1 to display 1.
// tv1 is the one row that is connected but not enabled, so it tells apart code that mixes up the
// two attributes.
const std::vector<Row> kDual = {
    {"lcd0", "LCD", "0", "lcd", "1", "1", "1280x800p-60", "1280x800p-60\n"},
    {"hdmi0", "HDMI", "0", "hdmi", "0", "0", "1920x1080p-60", kHdmiModes},
    {"vga1", "VGA", "1", "vga", "1", "1", "1024x768p-60", "1024x768p-60\n800x600p-60\n"},
    {"tv1", "TV", "1", "tv1", "1", "0", "720x576i-50", kTvModes},
};

// Checks a whole created tree against its rows. The index in `lcdcids` is the framebuffer number:
// {"0", "0", "1"} means that fb0 and fb1 hold 0 and fb2 holds 1. `profile` only labels failures.
// An ASSERT that fails in here leaves this helper alone, and the calling test goes on.
void expectTree(const std::string &root, const std::vector<Row> &rows,
                const std::vector<std::string> &lcdcids, const std::string &profile) {
    SCOPED_TRACE(profile);
    const std::string display = root + "/sys/class/display/";
    std::vector<std::string> want;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.entry);
        const std::string dir = display + r.entry + "/";
        want.push_back(r.entry);
        EXPECT_EQ(readFile(dir + "type"), std::string(r.type) + "\n");
        EXPECT_EQ(readFile(dir + "property"), std::string(r.property) + "\n");
        EXPECT_EQ(readFile(dir + "name"), std::string(r.name) + "\n");
        EXPECT_EQ(readFile(dir + "connect"), std::string(r.connect) + "\n");
        EXPECT_EQ(readFile(dir + "enable"), std::string(r.enable) + "\n");
        EXPECT_EQ(readFile(dir + "mode"), std::string(r.mode) + "\n");
        EXPECT_EQ(readFile(dir + "modes"), r.modes);
        // The LED is found by `name`, not by `entry`, and its brightness repeats `enable`: tv1 is
        // connected yet disabled, so its LED must read 0.
        EXPECT_EQ(readFile(root + "/sys/class/leds/" + r.name + "/brightness"),
                  std::string(r.enable) + "\n");
        const bool hdmi = std::string(r.type) == "HDMI";
        // Every interface has `audioinfo`, empty: no sink is plugged into
        // HDMI, and the other types carry no audio.
        EXPECT_TRUE(fileExists(dir + "audioinfo"));
        EXPECT_EQ(readFile(dir + "audioinfo"), "");
        // Checked in both directions: an HDMI entry must have the file, and any other type must
        // not.
        EXPECT_EQ(fileExists(dir + "3dmode"), hdmi);
        if (hdmi) {
            const std::string threeD = readFile(dir + "3dmode");
            const size_t nl = threeD.find('\n');
            // This has to stop the check: with npos, nl + 1 would wrap to 0 and the `cur=`
            // comparison would look at the first line instead of the second.
            ASSERT_NE(nl, std::string::npos);
            EXPECT_EQ(threeD.compare(0, 8, "3dmodes="), 0) << threeD;
            EXPECT_EQ(threeD.compare(nl + 1, 4, "cur="), 0) << threeD;
            EXPECT_EQ(threeD.back(), '\n');
        }
    }
    std::sort(want.begin(), want.end());
    // The whole listing is compared, so an interface directory too many fails just as a missing
    // one does. That is what shows that `--force` has removed the old profile's entries.
    EXPECT_EQ(dirEntries(display), want);

    const std::string graphics = root + "/sys/class/graphics/";
    std::vector<std::string> fbs;
    for (size_t n = 0; n < lcdcids.size(); ++n) {
        const std::string fb = graphics + "fb" + std::to_string(n) + "/";
        fbs.push_back("fb" + std::to_string(n));
        EXPECT_EQ(readFile(fb + "lcdcid"), lcdcids[n] + "\n") << fb;
        EXPECT_EQ(readFile(fb + "scale"), "\n") << fb;
    }
    // `fbs` is not sorted, as counting up gives the sorted order while the numbers have one digit.
    // With more than ten framebuffers fb10 would sort before fb2, and this list would need a sort
    // too.
    EXPECT_EQ(dirEntries(graphics), fbs);
    EXPECT_EQ(readFile(graphics + "fb0/bcsh"), "\n");
    const std::string screenInfo = readFile(graphics + "fb0/screen_info");
    // The empty test comes first because back() on an empty string is undefined.
    EXPECT_TRUE(!screenInfo.empty() && screenInfo.back() == '\n') << screenInfo;

    EXPECT_TRUE(std::filesystem::is_directory(root + "/cache"));
    EXPECT_TRUE(std::filesystem::is_empty(root + "/cache"));
    EXPECT_TRUE(std::filesystem::is_directory(root + "/data/property"));
    EXPECT_TRUE(std::filesystem::is_empty(root + "/data/property"));
    // The expected value is built by count, since a literal of zero bytes would end at its first
    // one. The file must be exactly 48 bytes long, all of them zero.
    EXPECT_EQ(readFile(root + "/dev/block/platform/1021c000.qvsdmmc/by-name/baseparamer"),
              std::string(48, '\0'));
}

TEST(LumenardSim, CreateWritesTheProfileTrees) {
    TempDir dir;
    // stb is the default; ROOT is created with its parents.
    const std::string stb = dir / "a/stb";
    ProgramResult r = sim({"create", stb});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectTree(stb, kStb, {"0"}, "stb");
    // It says what it made.
    EXPECT_EQ(r.out,
              "lumenard-sim: created profile stb: HDMI (hdmi0, display 0, no sink), "
              "TV (tv0, display 0, connected) under " +
                  stb + "\n");

    const std::string dual = dir / "dual";
    r = sim({"create", dual, "--profile", "dual"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectTree(dual, kDual, {"0", "0", "1"}, "dual");
    // The words in brackets follow `connect`, not `enable`: tv1 is disabled and still reported as
    // connected, while hdmi0 with connect 0 reads "no sink".
    EXPECT_EQ(r.out,
              "lumenard-sim: created profile dual: LCD (lcd0, display 0, connected), "
              "HDMI (hdmi0, display 0, no sink), VGA (vga1, display 1, connected), "
              "TV (tv1, display 1, connected) under " +
                  dual + "\n");
}

// Exit code 2 stands for a command line the tool does not accept, 1 for a well-formed command that
// fails on the tree, the profile or a file. A new row should keep to that split.
TEST(LumenardSim, UsageAndErrors) {
    TempDir dir;
    const std::string root = dir / "root";
    // The rows need a real stb tree: "no interface of type YPbPr on display 0" can only be
    // reported once the tree was found and searched. The check of `connect` after the loop reads
    // the same tree.
    ASSERT_EQ(sim({"create", root}).exitCode, 0);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char *err;  // text the error output holds
    } cases[] = {
        {{}, 2, "missing command"},
        {{"frob", root}, 2, "unknown command: frob"},
        {{"create", root, "--profile", "nope"}, 2, "unknown profile: nope"},
        {{"create"}, 2, "create takes one ROOT"},
        {{"plug", root, "HDMI"}, 2, "missing --pid PID"},
        {{"plug", root, "--pid", "1"}, 2, "plug takes ROOT and IFACE"},
        {{"plug", root, "HDMI", "--pid", "abc"}, 2, "bad pid: abc"},
        {{"plug", root, "HDMI", "--pid", "0"}, 2, "bad pid: 0"},
        {{"plug", root, "HDMI", "--pid", "-5"}, 2, "bad pid: -5"},
        {{"plug", root, "HDMI", "--pid"}, 2, "bad pid: (missing)"},
        {{"plug", root, "HDMI", "--display", "x", "--pid", "1"}, 2, "bad display: x"},
        {{"plug", root, "HDMI", "--screen", "1", "--no-screen", "--pid", "1"},
         2,
         "exclude each other"},
        {{"change", root, "--display", "1", "--pid", "1"}, 2, "change takes only --pid"},
        {{"plug", root, "YPbPr", "--pid", "1"}, 1, "no interface of type YPbPr on display 0"},
        {{"plug", root, "HDMI", "--display", "1", "--pid", "1"},
         1,
         "no interface of type HDMI on display 1"},
        {{"unplug", dir / "none", "HDMI", "--pid", "1"}, 1, "cannot open"},
        {{"plug", root, "TV", "--sink", kSinkModes, "--pid", "1"},
         2,
         "--sink plugs into HDMI only"},
        {{"plug", root, "--sink"}, 2, "--sink needs a file"},
        {{"plug", root, "--sink", "", "--pid", "1"}, 2, "--sink needs a file"},
        {{"unplug", root, "HDMI", "--sink", kSinkModes, "--pid", "1"},
         2,
         "--sink belongs to create and plug"},
        {{"change", root, "--sink", kSinkModes, "--pid", "1"},
         2,
         "--sink belongs to create and plug"},
        {{"create", root, "--display", "1"}, 2, "create takes --display only with --sink"},
        {{"plug", root, "--sink", dir / "none.modes", "--pid", "1"}, 1, "cannot read sink"},
        {{"create", root, "--force", "--sink", dir / "none.modes"}, 1, "cannot read sink"},
        {{"create", root, "--force", "--profile", "dual", "--sink", kSinkModes, "--display", "1"},
         1,
         "profile dual has no HDMI interface on display 1"},
        {{"plug", dir / "none", "HDMI", "--pid", "1"}, 1, "cannot open"},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const auto &a : c.args) line += a + " ";
        const ProgramResult r = sim(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << line << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << line << r.err;
        // A root the message is about is named once.
        if (c.args.size() > 1) {
            // In every row with more than one argument the second one is ROOT. The second search
            // starts behind the first hit, so a message that names the root twice fails, and one
            // that does not name it at all passes.
            const std::string &named = c.args[1];
            const size_t first = r.err.find(named);
            if (first != std::string::npos) {
                EXPECT_EQ(r.err.find(named, first + named.size()), std::string::npos)
                    << line << r.err;
            }
        }
    }
    // Nothing was plugged by the refused commands.
    EXPECT_EQ(readFile(root + "/sys/class/display/hdmi0/connect"), "0\n");
    const std::vector<std::vector<std::string>> helps = {{"--help"},
                                                         {"create", "--help"},
                                                         {"plug", "--help"},
                                                         {"unplug", "--help"},
                                                         {"change", "--help"}};
    // Help asked for at any command ends with 0 and goes to standard output, and the same usage
    // text, with its `create` line, is expected each time.
    for (const auto &args : helps) {
        const ProgramResult r = sim(args);
        EXPECT_EQ(r.exitCode, 0) << args[0];
        EXPECT_NE(r.out.find("usage: lumenard-sim create ROOT"), std::string::npos) << args[0];
    }
}

// An existing device tree is kept unless --force replaces it; --force leaves
// exactly the new profile's interfaces, LEDs and framebuffers.
TEST(LumenardSim, CreateRefusesAnExistingTreeUnlessForced) {
    TempDir dir;
    const std::string root = dir / "root";
    // A ROOT that holds something else than a device tree is fine.
    writeFile(root + "/lumenard.log", "kept\n");
    ASSERT_EQ(sim({"create", root}).exitCode, 0);
    const std::string mode = root + "/sys/class/display/hdmi0/mode";
    // The profile writes 1920x1080p-60 here, so this other value marks the tree. If it is still
    // there after the refused create, that command did not write the file again.
    writeFile(mode, "1280x720p-60\n");

    ProgramResult r = sim({"create", root, "--profile", "dual"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(root + " already holds a device tree"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(mode), "1280x720p-60\n");
    // lcd0 exists only in the dual profile, so its absence shows that the refusal came before any
    // of the new interfaces was made.
    EXPECT_FALSE(fileExists(root + "/sys/class/display/lcd0/type"));

    r = sim({"create", root, "--profile", "dual", "--force"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The rows expect hdmi0 in 1920x1080p-60 again, so this also proves that the marked mode was
    // replaced and not carried over.
    expectTree(root, kDual, {"0", "0", "1"}, "dual over stb");
    EXPECT_EQ(readFile(root + "/lumenard.log"), "kept\n");

    // `--force` belongs to create; with plug it is a usage error, hence 2 and not 1.
    EXPECT_EQ(sim({"plug", root, "HDMI", "--force", "--pid", "1"}).exitCode, 2);
}

// plug and unplug put `connect` and `audioinfo` back and take no sequence
// number when their event cannot be sent (no socket is bound to the port id).
TEST(LumenardSim, PlugThatCannotSendLeavesTheTreeAsItWas) {
    TempDir dir;
    const std::string root = dir / "root";
    ASSERT_EQ(sim({"create", root}).exitCode, 0);
    const std::string display = root + "/sys/class/display/";
    // Each row starts from the state its command would change: plug from 0, unplug from 1. A tool
    // that did not undo its writes would therefore be seen. The AC3 text differs from what a plain
    // plug writes, so it can only come back if the tool kept the old contents.
    const struct {
        const char *command, *iface, *entry;
        const char *connect, *audio;  // before the command, and so after it
    } cases[] = {
        {"plug", "HDMI", "hdmi0", "0\n", ""},
        {"unplug", "HDMI", "hdmi0", "1\n", "AC3 6ch\n"},
        {"unplug", "TV", "tv0", "1\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.iface);
        const std::string folder = display + c.entry + "/";
        writeFile(folder + "connect", c.connect);
        writeFile(folder + "audioinfo", c.audio);
        // The number is a valid pid as far as the option goes, but far above the highest process
        // id Linux hands out, so the command gets as far as sending and fails there with 1.
        const ProgramResult r = sim({c.command, root, c.iface, "--pid", "2147483000"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("event not sent"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(folder + "connect"), c.connect);
        EXPECT_EQ(readFile(folder + "audioinfo"), c.audio);
    }
    // The tree starts without this file, and three failed sends must not have created it.
    EXPECT_FALSE(fileExists(root + "/sys/kernel/uevent_seqnum"));
}

TEST(LumenardSim, EventsReachTheDaemonsPortWithTheScreenRules) {
    ScopedEnv allow("LUMENARD_UEVENT_ALLOW_ROOT", "1");
    TempDir dir;
    const std::string root = dir / "root";
    ASSERT_EQ(sim({"create", root, "--profile", "dual"}).exitCode, 0);
    // Bound like the daemon: port id = our pid.
    NetlinkSocket sock(static_cast<uint32_t>(getpid()), 0);
    ASSERT_TRUE(sock.ok()) << sock.error();
    RecordingListener listener(sock.fd(), NetlinkEvent::kFormatText);
    // What the driver's attributes of HDMI hold when an event arrives.
    const std::string hdmi = root + "/sys/class/display/hdmi0/";
    // The probe's text is stored with each recorded event, so it has to be set before the listener
    // starts or an early event would lack it. For a plugged HDMI it reads "1\naudio:PCM 2ch
    // 48kHz\n".
    listener.setProbe(
        [&] { return readFile(hdmi + "connect") + "audio:" + readFile(hdmi + "audioinfo"); });
    ASSERT_EQ(listener.startListener(), 0);
    const std::string pid = std::to_string(getpid());

    // The rows run in order on one tree and build on each other. The TV and change rows expect the
    // HDMI state that the `--no-screen` plug left, so moving or removing a row changes what later
    // ones must see. SCREEN defaults to the display number (0 for HDMI, 1 for tv1), `--screen`
    // replaces it and `--no-screen` drops it.
    struct Case {
        std::vector<std::string> args;
        int action;
        const char *entry;
        const char *iface;      // null: no INTERFACE expected
        const char *screen;     // null: no SCREEN expected
        const char *hdmiState;  // HDMI's `connect` and `audioinfo` as the event arrives
    } cases[] = {
        {{"plug", root, "HDMI"},
         NetlinkEvent::NlActionAdd,
         "hdmi0",
         "HDMI",
         "0",
         "1\naudio:PCM 2ch 48kHz\n"},
        {{"unplug", root, "HDMI"}, NetlinkEvent::NlActionRemove, "hdmi0", "HDMI", "0", "0\naudio:"},
        {{"plug", root, "HDMI", "--screen", "2"},
         NetlinkEvent::NlActionAdd,
         "hdmi0",
         "HDMI",
         "2",
         "1\naudio:PCM 2ch 48kHz\n"},
        {{"plug", root, "HDMI", "--no-screen"},
         NetlinkEvent::NlActionAdd,
         "hdmi0",
         "HDMI",
         nullptr,
         "1\naudio:PCM 2ch 48kHz\n"},
        {{"plug", root, "TV", "--display", "1"},
         NetlinkEvent::NlActionAdd,
         "tv1",
         "TV",
         "1",
         "1\naudio:PCM 2ch 48kHz\n"},
        {{"change", root},
         NetlinkEvent::NlActionChange,
         nullptr,
         nullptr,
         nullptr,
         "1\naudio:PCM 2ch 48kHz\n"},
    };
    unsigned long long lastSeq = 0;
    size_t n = 0;
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--pid", pid});
        const ProgramResult r = sim(args);
        ASSERT_EQ(r.exitCode, 0) << c.args[0] << ": " << r.err;
        // The listener keeps all events, so the nth command waits for n in total and then reads
        // index n - 1. Going on without the event would index past the end.
        ASSERT_TRUE(listener.waitForEvents(++n)) << c.args[0];
        const RecordedEvent e = listener.events()[n - 1];
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 2 ? c.args[2] : ""));
        EXPECT_EQ(e.action, c.action);
        EXPECT_EQ(e.subsystem, "display");
        // Comparing optionals tells a parameter that is missing from one that is there but empty;
        // a null in the row demands that it is missing.
        EXPECT_EQ(e.param("INTERFACE"),
                  c.iface ? std::optional<std::string>(c.iface) : std::nullopt);
        EXPECT_EQ(e.param("SCREEN"),
                  c.screen ? std::optional<std::string>(c.screen) : std::nullopt);
        EXPECT_EQ(e.probe, c.hdmiState);  // the attributes already written when the event arrives
        if (c.entry != nullptr) {
            const std::string devpath = std::string("/devices/virtual/display/") + c.entry;
            EXPECT_EQ(e.path, devpath);
            EXPECT_EQ(e.param("DEVPATH"), devpath);
        }
        const auto seq = e.param("SEQNUM");
        ASSERT_TRUE(seq.has_value());
        // Numbers must rise from event to event, but need not be consecutive. Since lastSeq begins
        // at 0, the first one has to be at least 1.
        EXPECT_GT(std::stoull(*seq), lastSeq);
        lastSeq = std::stoull(*seq);
        // ACTION has to be the very first parameter, so it is read by position and not looked up
        // by name.
        EXPECT_EQ(e.params[0],
                  "ACTION=" + std::string(c.action == NetlinkEvent::NlActionAdd      ? "add"
                                          : c.action == NetlinkEvent::NlActionRemove ? "remove"
                                                                                     : "change"));
    }
    EXPECT_EQ(readFile(root + "/sys/class/display/tv1/connect"), "1\n");
    // A TV has no audio to show.
    EXPECT_EQ(readFile(root + "/sys/class/display/tv1/audioinfo"), "");
}

// Whether the process is blocked in openat (the tool opening `connect`). Under
// an emulator /proc reports the host's system call numbers, so the kernel's
// wait for a FIFO's other end counts as well.
bool blockedInOpen(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string s = readFile(proc + "/syscall");
    // The file begins with the call number and a space. The space is part of the comparison, so
    // that 257 (openat on x86-64) does not match a longer number such as 2570. A process that is
    // not blocked shows the word "running" there and does not match.
    return s.compare(0, std::to_string(SYS_openat).size() + 1, std::to_string(SYS_openat) + " ") ==
               0 ||
           readFile(proc + "/wchan") == "wait_for_partner";
}

TEST(LumenardSim, PlugWritesConnectBeforeItSends) {
    TempDir dir;
    const std::string root = dir / "root";
    ASSERT_EQ(sim({"create", root}).exitCode, 0);
    // connect as a FIFO: the tool's open blocks until we open the other end,
    // so we can look at the socket while the tool is held in its write.
    const std::string connect = root + "/sys/class/display/hdmi0/connect";
    // mkfifo fails on a path that exists, so the regular file goes first.
    ASSERT_EQ(unlink(connect.c_str()), 0);
    ASSERT_EQ(mkfifo(connect.c_str(), 0600), 0);
    // Port 0 lets the kernel choose a free port id, which the tool is then given through `--pid`.
    NetlinkSocket sock(0, 0);
    ASSERT_TRUE(sock.ok()) << sock.error();

    // Started without waiting for it: sim() would never return here, as the tool is held until
    // this test opens the FIFO.
    ToolRun child({kSim, "plug", root, "HDMI", "--pid", std::to_string(sock.port())});
    ASSERT_GT(child.pid(), 0);
    // Without this wait, an empty socket could just mean that the tool had not got to its write
    // yet.
    ASSERT_TRUE(waitUntil([&] { return blockedInOpen(child.pid()); }, 30000));
    // This must come before the read below, which opens the other end of the FIFO and so lets the
    // tool go on to send.
    EXPECT_FALSE(sock.pending()) << "event sent before connect was written";
    EXPECT_EQ(readFile(connect), "1\n");
    std::string msg;
    ASSERT_TRUE(sock.receive(&msg, 30000));
    NetlinkEvent evt;
    ASSERT_TRUE(evt.decode(msg.data(), msg.size(), NetlinkEvent::kFormatText));
    EXPECT_EQ(evt.getAction(), NetlinkEvent::NlActionAdd);
    const ProgramResult r = child.wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A real sink: create starts with it connected, plug writes its modes and
// audio before the event goes, and a plug that cannot send puts all of them
// back. Without an audio file beside the modes, `audioinfo` is left alone.
TEST(LumenardSim, SinksFromTheirModesFiles) {
    TempDir dir;
    const std::string root = dir / "root";
    const std::string hdmi = root + "/sys/class/display/hdmi0/";
    const std::string audio = readFile(std::string(LUMENARD_SOURCE_DIR) +
                                       "/tests/data/sinks/sam-0180-88f5eacfa72b.audio");
    // With an empty file the checks below could not tell audio that was written or kept from audio
    // that was lost.
    ASSERT_FALSE(audio.empty());

    ProgramResult r = sim({"create", root, "--sink", kSinkModes});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(hdmi + "modes"), kSinkModesText);
    EXPECT_EQ(readFile(hdmi + "audioinfo"), audio);
    EXPECT_EQ(readFile(hdmi + "connect"), "1\n");
    // The sink changes the HDMI interface only; the TV keeps its profile's list.
    EXPECT_EQ(readFile(root + "/sys/class/display/tv0/modes"), kTvModes);

    // A sink without audio file, its last line without a newline and a blank line.
    const std::string mute = dir / "mute.modes";
    writeFile(mute, "3840x2160p-60\n\n1920x1080p-60");
    // At this point this is the sink's audio text, written by the create above, not a default of
    // the profile.
    const std::string profileAudio = readFile(hdmi + "audioinfo");
    // Set back to 0 so that the value to restore differs from the 1 a plug writes.
    writeFile(hdmi + "connect", "0\n");
    // No interface is named here: with `--sink` the plug goes to HDMI by itself. The later plug
    // names it, so both forms are covered.
    r = sim({"plug", root, "--sink", mute, "--pid", "2147483000"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("event not sent"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(hdmi + "modes"), kSinkModesText);
    EXPECT_EQ(readFile(hdmi + "audioinfo"), profileAudio);
    EXPECT_EQ(readFile(hdmi + "connect"), "0\n");

    NetlinkSocket sock(0, 0);
    ASSERT_TRUE(sock.ok()) << sock.error();
    r = sim({"plug", root, "HDMI", "--sink", mute, "--pid", std::to_string(sock.port())});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string msg;
    ASSERT_TRUE(sock.receive(&msg, 30000));
    NetlinkEvent evt;
    ASSERT_TRUE(evt.decode(msg.data(), msg.size(), NetlinkEvent::kFormatText));
    EXPECT_EQ(evt.getAction(), NetlinkEvent::NlActionAdd);
    // The list is written clean: the blank line is gone and the last mode has got its newline.
    EXPECT_EQ(readFile(hdmi + "modes"), "3840x2160p-60\n1920x1080p-60\n");
    // There is no mute.audio beside the modes file, so the earlier sink's text stays even though
    // the plug succeeded.
    EXPECT_EQ(readFile(hdmi + "audioinfo"), profileAudio);
    EXPECT_EQ(readFile(hdmi + "connect"), "1\n");
}

}  // namespace
