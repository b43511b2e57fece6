// The dump command and lumenctl status end to end: the daemon of the build
// folder on the emulated device, its state changed behind its back.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "sim/EmulatedDevice.h"
#include "sim/UeventSender.h"
#include "support/ChildProcess.h"
#include "support/ConfigNodes.h"
#include "support/RunningDaemon.h"
#include "support/ToolRun.h"
#include "support/WaitUntil.h"

namespace {

using Lines = std::vector<std::string>;

// The lines of a dump that start with prefix.
Lines linesWith(const Lines &dump, const std::string &prefix) {
    Lines out;
    for (const std::string &l : dump)
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
}

// The first one or two words of each line: its kind, for the order.
Lines kinds(const Lines &dump) {
    Lines out;
    for (const std::string &l : dump) {
        const size_t first = l.find(' ');
        const size_t second = l.find(' ', first + 1);
        out.push_back(l.substr(0, second));
    }
    return out;
}

class DumpEndToEnd : public ::testing::Test {
  protected:
    void start(const std::string &profile, const std::vector<std::string> &env = {}) {
        daemon = std::make_unique<RunningDaemon>(profile);
        ASSERT_TRUE(daemon->start(env)) << daemon->log();
    }
    Lines dump() { return daemon->command("dump"); }
    Lines checks() { return linesWith(dump(), "112 check "); }
    std::string sysPath(const std::string &entry, const std::string &attr) const {
        return daemon->root() + "/sys/class/display/" + entry + "/" + attr;
    }
    ProgramResult lumenctl(const std::vector<std::string> &words) {
        std::vector<std::string> argv = {binPath("lumenctl"), "--socket", daemon->socketPath()};
        argv.insert(argv.end(), words.begin(), words.end());
        return ToolRun::run(argv);
    }
    std::string pid() const { return std::to_string(daemon->pid()); }

    std::unique_ptr<RunningDaemon> daemon;
};

TEST_F(DumpEndToEnd, CleanStartUpOnBothProfiles) {
    const struct {
        const char *profile;
        Lines ifaces;
    } cases[] = {
        {"stb",
         {"112 iface 0 HDMI enable 1 connect 0 mode 1920x1080p-60 modes 4",
          "112 iface 0 TV enable 1 connect 1 mode 720x576i-50 modes 2"}},
        {"dual",
         {"112 iface 0 LCD enable 1 connect 1 mode 1280x800p-60 modes 1",
          "112 iface 0 HDMI enable 1 connect 0 mode 1920x1080p-60 modes 4",
          "112 iface 1 VGA enable 1 connect 1 mode 1024x768p-60 modes 2",
          "112 iface 1 TV enable 0 connect 1 mode 720x576i-50 modes 2"}},
    };
    for (const auto &c : cases) {
        start(c.profile);
        const Lines d = dump();
        ASSERT_GE(d.size(), 10u) << c.profile;
        EXPECT_TRUE(std::regex_match(
            d[0], std::regex("112 lumenard 2\\.1 pid " + pid() + " uptime [0-9]+")))
            << d[0];
        EXPECT_EQ(linesWith(d, "112 iface "), c.ifaces) << c.profile;
        Lines want = {"112 lumenard"};
        want.insert(want.end(), c.ifaces.size(), "112 iface");
        want.insert(want.end(),
                    {"112 saved", "112 bootrecord", "112 overscan", "112 bcsh", "112 audio",
                     "112 clients", "112 uevents", "112 check", "200 Dump"});
        // Uevents the host's kernel sends meanwhile would add event lines.
        Lines got = kinds(d);
        std::erase(got, "112 event");
        EXPECT_EQ(got, want) << c.profile;
        EXPECT_EQ(linesWith(d, "112 saved "), Lines{"112 saved display.cfg missing"});
        EXPECT_EQ(linesWith(d, "112 bootrecord "), Lines{"112 bootrecord hdmi - tv -"});
        EXPECT_EQ(linesWith(d, "112 bcsh "),
                  Lines{"112 bcsh brightness - contrast - saturation - hue -"});
        EXPECT_EQ(linesWith(d, "112 clients "), Lines{"112 clients 1"});
        EXPECT_EQ(d[d.size() - 2], "112 check ok");
        EXPECT_EQ(d.back(), "200 Dump completed");

        const ProgramResult status = lumenctl({"status"});
        EXPECT_EQ(status.exitCode, 0) << status.out << status.err;
        EXPECT_NE(status.out.find("interface  on "), std::string::npos) << status.out;
        // HDMI is switched on at start-up without a sink, and shown so.
        EXPECT_TRUE(
            std::regex_search(status.out, std::regex("\n  HDMI +on, no sink +0 +1920x1080p-60")))
            << status.out;
        EXPECT_NE(status.out.find("no problems found"), std::string::npos) << status.out;
        EXPECT_TRUE(daemon->running());
        daemon->stop();
    }
}

TEST_F(DumpEndToEnd, EachCheckProvoked) {
    start("stb");
    // An attribute changed behind the daemon's back.
    writeFile(sysPath("tv0", "enable"), "0");
    writeFile(sysPath("hdmi0", "connect"), "1\n");
    // In list order: HDMI before TV.
    EXPECT_EQ(checks(), (Lines{"112 check 0 HDMI connect differs: driver 1, daemon 0",
                               "112 check 0 TV enable differs: driver 0, daemon 1"}));
    const ProgramResult status = lumenctl({"status"});
    EXPECT_EQ(status.exitCode, 1);
    const size_t problems = status.out.find("problems:\n");
    ASSERT_NE(problems, std::string::npos) << status.out;
    EXPECT_EQ(status.out.substr(problems),
              "problems:\n  0 HDMI connect differs: driver 1, daemon 0\n"
              "  0 TV enable differs: driver 0, daemon 1\n");
    writeFile(sysPath("tv0", "enable"), "1");
    writeFile(sysPath("hdmi0", "connect"), "0\n");
    writeFile(sysPath("hdmi0", "mode"), "720x480p-60\n");
    EXPECT_EQ(checks(),
              Lines{"112 check 0 HDMI mode differs: driver 720x480p-60, daemon 1920x1080p-60"});
    writeFile(sysPath("hdmi0", "mode"), "1920x1080p-60\n");
    EXPECT_EQ(checks(), Lines{"112 check ok"});

    // A mode saved, then taken out of the interface's list.
    EXPECT_EQ(daemon->command("mode set 0 HDMI 1280x720p-60"), Lines{"200 Mode set completed"});
    EXPECT_EQ(daemon->command("utils save"), Lines{"200 set save ok"});
    EXPECT_EQ(checks(), Lines{"112 check ok"});
    writeFile(sysPath("hdmi0", "modes"), "1920x1080p-60\n720x576p-50\n");
    EXPECT_EQ(checks(), Lines{"112 check 0 HDMI saved mode 1280x720p-60 is not in modes"});
    writeFile(sysPath("hdmi0", "modes"), "1920x1080p-60\n1280x720p-60\n");

    // A boot record that disagrees with the file.
    writeFile(daemon->root() + EmulatedDevice::kBootPartition,
              recordBytes({1920, 1080, 0, 4, 60, 0, 720, 480, 1, 0, 60, 0}));
    EXPECT_EQ(
        checks(),
        (Lines{"112 check bootrecord hdmi 1920x1080p-60 differs from display.cfg 1280x720p-60",
               "112 check bootrecord tv 720x480i-60 differs from display.cfg 720x576i-50"}));
    EXPECT_EQ(daemon->command("utils save"), Lines{"200 set save ok"});
    EXPECT_EQ(checks(), Lines{"112 check ok"});

    // No interface enabled.
    EXPECT_EQ(daemon->command("interface set 0 HDMI false"), Lines{"200 Interface set completed"});
    EXPECT_EQ(daemon->command("interface set 0 TV false"), Lines{"200 Interface set completed"});
    EXPECT_EQ(checks(), Lines{"112 check 0 no interface enabled"});
    EXPECT_TRUE(daemon->running());
}

TEST_F(DumpEndToEnd, EventLinesAfterPlugUnplugAndChange) {
    start("stb");
    ASSERT_EQ(daemon->sim({"plug", daemon->root(), "HDMI", "--pid", pid()}), 0);
    ASSERT_TRUE(
        waitUntil([&] { return daemon->property("media.sink.audio") == "PCM 2ch 48kHz\n"; }));
    ASSERT_EQ(daemon->sim({"unplug", daemon->root(), "HDMI", "--pid", pid()}), 0);
    ASSERT_TRUE(waitUntil([&] { return daemon->attr("tv0", "enable") == "1"; }));
    ASSERT_EQ(daemon->sim({"change", daemon->root(), "--pid", pid()}), 0);
    // One message the intake drops: a sender it does not trust.
    UeventSender sender;
    std::string err;
    ASSERT_TRUE(sender.open(0, 0, &err)) << err;
    const ucred nobody{getpid(), 65534, 65534};
    const std::string msg =
        UeventSender::build("add", "/devices/virtual/display/hdmi0", {"SUBSYSTEM=display"});
    ASSERT_TRUE(
        sender.send(msg.data(), msg.size(), static_cast<uint32_t>(daemon->pid()), 0, &nobody, &err))
        << err;

    // The host's kernel may send uevents of its own meanwhile (any subsystem):
    // they count too, so the figures are lower bounds and only display events
    // are compared.
    const std::regex counts(
        "112 uevents accepted ([0-9]+) dropped ([0-9]+) superseded 0 other ([0-9]+)");
    const std::regex form("112 event ([0-9]+) (.*)");
    auto displayEvents = [&](const Lines &dumped) {
        Lines out;
        for (const std::string &l : linesWith(dumped, "112 event "))
            if (l.find(" display ") != std::string::npos) out.push_back(l);
        return out;
    };
    Lines d;
    ASSERT_TRUE(waitUntil([&] {
        d = dump();
        const Lines c = linesWith(d, "112 uevents ");
        std::smatch m;
        return c.size() == 1 && std::regex_match(c[0], m, counts) && std::stoll(m[1].str()) >= 3 &&
               std::stoll(m[2].str()) >= 1 && displayEvents(d).size() == 3;
    })) << ::testing::PrintToString(d);
    const Lines events = displayEvents(d);
    const Lines want = {"add display HDMI 0", "remove display HDMI 0", "change display - -"};
    long long previousAge = -1;
    for (size_t i = 0; i < events.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(events[i], m, form)) << events[i];
        EXPECT_EQ(m[2].str(), want[i]);
        // Oldest first: the ages fall.
        const long long age = std::stoll(m[1].str());
        if (previousAge >= 0) {
            EXPECT_LE(age, previousAge) << events[i];
        }
        previousAge = age;
    }
    EXPECT_EQ(linesWith(d, "112 iface 0 HDMI "),
              Lines{"112 iface 0 HDMI enable 1 connect 0 mode 1920x1080p-60 modes 4"});
    // The unplug emptied the sink's `audioinfo` before its event, and the
    // reaction published that.
    EXPECT_EQ(linesWith(d, "112 audio "), Lines{"112 audio -"});
}

// A daemon that does not take the emulated device's events: the plug
// succeeds on the device's side, and the dump and status say that it was
// dropped, and why, until a message is taken again.
TEST_F(DumpEndToEnd, PlugTheDaemonDroppedIsAProblem) {
    start("stb", {"LUMENARD_UEVENT_ALLOW_ROOT"});
    ASSERT_EQ(daemon->sim({"plug", daemon->root(), "HDMI", "--pid", pid()}), 0);
    ASSERT_EQ(daemon->sim({"unplug", daemon->root(), "HDMI", "--pid", pid()}), 0);
    Lines c;
    ASSERT_TRUE(waitUntil([&] {
        c = checks();
        return c == Lines{"112 check uevents dropped 2, last: sender not trusted"};
    })) << ::testing::PrintToString(c)
        << daemon->log();
    const ProgramResult status = lumenctl({"status"});
    EXPECT_EQ(status.exitCode, 1);
    const size_t problems = status.out.find("problems:\n");
    ASSERT_NE(problems, std::string::npos) << status.out;
    EXPECT_EQ(
        status.out.substr(problems),
        "problems:\n  uevents dropped 2, last: sender not trusted\n"
        "    hint: the daemon takes uevents from the kernel only; events of the emulated device\n"
        "    (lumenard-sim) need the daemon started with LUMENARD_UEVENT_ALLOW_ROOT=1\n");
    // The daemon never acted: TV keeps the display.
    EXPECT_EQ(daemon->command("interface getcur 0"), Lines{"200 TV"});
}

TEST_F(DumpEndToEnd, AnsweredWhileAHotPlugReactionSleeps) {
    start("stb");
    ASSERT_EQ(daemon->sim({"plug", daemon->root(), "HDMI", "--pid", pid()}), 0);
    // The reaction switches TV off and then sleeps before refreshing the audio.
    ASSERT_TRUE(waitUntil([&] { return daemon->attr("tv0", "enable") == "0"; })) << daemon->log();
    const Lines d = dump();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back(), "200 Dump completed");
    EXPECT_EQ(linesWith(d, "112 iface "),
              (Lines{"112 iface 0 HDMI enable 1 connect 1 mode 1920x1080p-60 modes 4",
                     "112 iface 0 TV enable 0 connect 1 mode 720x576i-50 modes 2"}));
    EXPECT_EQ(daemon->property("media.sink.audio"), "") << "the dump came after the pause";
    ASSERT_TRUE(
        waitUntil([&] { return daemon->property("media.sink.audio") == "PCM 2ch 48kHz\n"; }));
}

TEST_F(DumpEndToEnd, ExtraWordsAndClients) {
    start("stb");
    for (const char *line : {"dump x", "dump 0 1", "dump "})
        EXPECT_EQ(daemon->command(line), Lines{"500 Missing argument"}) << line;
    // Two more clients, each served once so that the daemon holds them.
    TestClient a = daemon->connect();
    TestClient b = daemon->connect();
    ASSERT_FALSE(a.command(1, "utils switch").empty());
    ASSERT_FALSE(b.command(2, "utils switch").empty());
    EXPECT_EQ(linesWith(dump(), "112 clients "), Lines{"112 clients 3"});
    b.close();
    EXPECT_TRUE(
        waitUntil([&] { return linesWith(dump(), "112 clients ") == Lines{"112 clients 2"}; }));

    // --raw: the dump's lines as lumenctl prints any reply.
    const ProgramResult raw = lumenctl({"status", "--raw"});
    EXPECT_EQ(raw.exitCode, 0);
    EXPECT_NE(raw.out.find("\n112 check ok\n200 Dump completed\n"), std::string::npos) << raw.out;
    EXPECT_EQ(lumenctl({"status", "--frob"}).exitCode, 2);
    daemon->stop();
    EXPECT_EQ(lumenctl({"status"}).exitCode, 2) << "no daemon to ask";
}

// Every file under the root with what a write would change (the log aside).
std::map<std::string, std::string> stamps(const std::string &root, const std::string &skip) {
    std::map<std::string, std::string> out;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        if (path == skip) continue;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        out[path] = std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                    " " + std::to_string(st.st_ctim.tv_sec) + "." +
                    std::to_string(st.st_ctim.tv_nsec);
    }
    return out;
}

TEST_F(DumpEndToEnd, TrialLinesWhileTrialsRun) {
    start("dual");
    EXPECT_EQ(linesWith(dump(), "112 trial "), Lines{});
    ASSERT_EQ(daemon->command("mode try 0 LCD 1280x800p-60 30"), Lines{"200 Mode trial started"});
    ASSERT_EQ(daemon->command("mode try 1 VGA 800x600p-60 600"), Lines{"200 Mode trial started"});
    const Lines d = dump();
    const Lines trials = linesWith(d, "112 trial ");
    ASSERT_EQ(trials.size(), 2u) << testing::PrintToString(d);
    EXPECT_TRUE(std::regex_match(
        trials[0],
        std::regex("112 trial 0 LCD 1280x800p-60 target 1280x800p-60 remaining (29|30)")))
        << trials[0];
    EXPECT_TRUE(std::regex_match(
        trials[1],
        std::regex("112 trial 1 VGA 800x600p-60 target 1024x768p-60 remaining (599|600)")))
        << trials[1];
    // Between the event lines and the checks.
    Lines got = kinds(d);
    std::erase(got, "112 event");
    const Lines tail = {"112 uevents", "112 trial", "112 trial", "112 check", "200 Dump"};
    ASSERT_GE(got.size(), tail.size());
    EXPECT_EQ(Lines(got.end() - static_cast<long>(tail.size()), got.end()), tail);
    // The tried mode is what the driver holds: no check complains of it.
    EXPECT_EQ(linesWith(d, "112 check "), Lines{"112 check ok"});

    ASSERT_EQ(daemon->command("mode revert 1"), Lines{"200 Mode trial reverted"});
    ASSERT_EQ(daemon->command("mode confirm 0"), Lines{"200 Mode trial confirmed"});
    EXPECT_EQ(linesWith(dump(), "112 trial "), Lines{});
    daemon->stop();
}

TEST_F(DumpEndToEnd, WritesNothing) {
    for (const char *profile : {"stb", "dual"}) {
        start(profile);
        // Without a saved file or a property store, then with both.
        removeTree(daemon->root() + "/data/property");
        for (int round = 0; round < 2; ++round) {
            if (round == 1) {
                EXPECT_EQ(daemon->command("utils save"), Lines{"200 set save ok"});
                EXPECT_EQ(daemon->command("utils hue 0 10"), Lines{"200 set hue ok"});
            }
            const auto before = stamps(daemon->root(), daemon->logPath());
            // A stamp taken after a write could share its clock tick.
            usleep(20000);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(dump().back(), "200 Dump completed");
            EXPECT_EQ(lumenctl({"status"}).exitCode, 0);
            EXPECT_EQ(stamps(daemon->root(), daemon->logPath()), before)
                << profile << " round " << round;
        }
        daemon->stop();
    }
}

}  // namespace
