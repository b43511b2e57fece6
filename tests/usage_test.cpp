// The programs' command lines as a new user meets them: help that needs no
// daemon, usage errors that leave nothing behind, and messages that say what
// to do when the daemon cannot be reached.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/LocalSocket.h"
#include "support/ChildProcess.h"
#include "support/TestEnv.h"

namespace {

struct Outcome {
    int rc;
    std::string out, err;
};

Outcome run(const char *program, const std::vector<std::string> &args,
            const std::vector<std::string> &env) {
    std::vector<std::string> argv = {binPath(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome r;
    r.rc = ChildProcess::run(argv, env, &r.out, &r.err);
    return r;
}

std::string joined(const std::vector<std::string> &args) {
    std::string s;
    for (const auto &a : args) s += "[" + a + "]";
    return s;
}

bool isEmptyDir(const std::string &dir) {
    return std::filesystem::is_empty(dir);
}

// Whether a connection waits to be accepted on the listening socket.
bool connectionPending(int listenFd) {
    struct pollfd p = {listenFd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

struct Case {
    std::vector<std::string> args;
    int rc;
    const char *out;  // text standard output holds ("" for none expected)
    const char *err;  // text standard error holds ("" for none expected)
};

void expectCase(const Case &c, const Outcome &r) {
    EXPECT_EQ(r.rc, c.rc) << r.err;
    if (c.out[0] != '\0')
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    else
        EXPECT_EQ(r.out, "");
    if (c.err[0] != '\0')
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    else
        EXPECT_EQ(r.err, "");
}

// Help never reaches the daemon, and every other form of the command line
// ends with its documented status; a live socket sees no connection from any
// form that is not a command.
TEST(LumenctlUsage, HelpNeedsNoDaemonAndBadArgumentsExit2) {
    TempDir root;
    const std::string sock = root / "live";
    UniqueFd listening = LocalSocket::listenAt(sock.c_str());
    ASSERT_TRUE(listening.ok());
    const Case cases[] = {
        {{"-h"}, 0, "usage: lumenctl", ""},
        {{"--help"}, 0, "utils switch                       answers 200 \"true\"", ""},
        {{"help"}, 0, "mode try DISPLAY IFACE MODE SECS", ""},
        {{"--socket", sock, "help"}, 0, "usage: lumenctl", ""},
        {{"--socket", sock, "--help", "interface"}, 0, "usage: lumenctl", ""},
        {{}, 2, "", "no command given"},
        {{"--socket", sock}, 2, "", "no command given"},
        {{"--socket"}, 2, "", "--socket needs a path"},
        {{"--frob", "interface"}, 2, "", "unknown option '--frob'"},
        {{"-x"}, 2, "", "unknown option '-x'"},
        // lumenctl's own words are checked before it connects.
        {{"monitor", "x"}, 2, "", "monitor takes no further word"},
        {{"trial", "0", "HDMI"}, 2, "", "trial needs DISPLAY IFACE MODE [SECONDS]"},
        {{"trial", "0", "HDMI", "720x576p-50", "15", "x"}, 2, "", "trial needs DISPLAY IFACE MODE"},
        {{"status", "extra"}, 2, "", "status takes only --raw"},
        {{"status", "--raw", "x"}, 2, "", "status takes only --raw"},
        // help describes getcur as the daemon answers it.
        {{"help"}, 0, "200 IFACE: the interface in use, the first\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.args));
        expectCase(c, run("lumenctl", c.args, {"LUMENARD_ROOT=" + root.path()}));
        EXPECT_FALSE(connectionPending(listening.get()));
    }
}

// Slips a person makes are refused with exit 2 and one line before any
// connection: a display that is not 0 or 1, an interface set value that is
// not true or false, a utils value that is no number or out of its range, a
// trial time outside 1 to 600. Words in range pass through to the daemon.
TEST(LumenctlUsage, RefusesSlipsBeforeConnecting) {
    TempDir root;
    const std::string sock = root / "live";
    UniqueFd listening = LocalSocket::listenAt(sock.c_str());
    ASSERT_TRUE(listening.ok());
    const std::string notDisplay = "lumenctl: DISPLAY is 0 (main) or 1 (auxiliary), not '";
    const struct {
        std::vector<std::string> words;
        std::string err;  // the whole of standard error; "" when the words are sent
    } cases[] = {
        {{"interface", "list", "2"}, notDisplay + "2'\n"},
        {{"interface", "getcur", "-1"}, notDisplay + "-1'\n"},
        {{"interface", "switch", "01"}, notDisplay + "01'\n"},
        {{"interface", "set", "main", "HDMI", "true"}, notDisplay + "main'\n"},
        {{"mode", "get", "1x", "HDMI"}, notDisplay + "1x'\n"},
        {{"mode", "confirm", ""}, notDisplay + "'\n"},
        {{"utils", "hue", "3", "0"}, notDisplay + "3'\n"},
        {{"trial", "5", "HDMI", "720x576p-50"}, notDisplay + "5'\n"},
        {{"interface", "set", "0", "HDMI", "yes"},
         "lumenctl: interface set takes true or false, not 'yes'\n"},
        {{"interface", "set", "0", "HDMI", "TRUE"},
         "lumenctl: interface set takes true or false, not 'TRUE'\n"},
        {{"mode", "try", "0", "HDMI", "720x576p-50", "0"},
         "lumenctl: a trial lasts 1 to 600 seconds, not '0'\n"},
        {{"mode", "try", "0", "HDMI", "720x576p-50", "601"},
         "lumenctl: a trial lasts 1 to 600 seconds, not '601'\n"},
        {{"trial", "0", "HDMI", "720x576p-50", "15s"},
         "lumenctl: a trial lasts 1 to 600 seconds, not '15s'\n"},
        {{"utils", "brightness", "0", "32"},
         "lumenctl: brightness is an integer from -32 to 31, not '32'\n"},
        {{"utils", "brightness", "0", "1.5"},
         "lumenctl: brightness is an integer from -32 to 31, not '1.5'\n"},
        {{"utils", "contrast", "0", "2"},
         "lumenctl: contrast is a number from 0 to 1.992, not '2'\n"},
        {{"utils", "saturation", "1", "-0.1"},
         "lumenctl: saturation is a number from 0 to 1.992, not '-0.1'\n"},
        {{"utils", "saturation", "0", "1e0"},
         "lumenctl: saturation is a number from 0 to 1.992, not '1e0'\n"},
        {{"utils", "hue", "0", "40"},
         "lumenctl: hue is a number from -30 to 30 degrees, not '40'\n"},
        {{"utils", "hue", "0", "x"}, "lumenctl: hue is a number from -30 to 30 degrees, not 'x'\n"},
        {{"utils", "scaleset", "0", "7", "95"},
         "lumenctl: EDGE is an integer from 0 to 6, not '7'\n"},
        {{"utils", "scaleset", "0", "6", "9.5"}, "lumenctl: RATE is an integer, not '9.5'\n"},
        {{"utils", "switchfb", "0", "0", "720"}, "lumenctl: XRES is a positive integer, not '0'\n"},
        {{"utils", "switchfb", "0", "1280", "720p"},
         "lumenctl: YRES is a positive integer, not '720p'\n"},
        // In range, at the edges of each range, and words the daemon is to
        // answer (a missing word, an unknown sub-command): sent.
        {{"interface", "set", "1", "HDMI", "false"}, ""},
        {{"mode", "try", "0", "HDMI", "720x576p-50", "600"}, ""},
        {{"mode", "try", "0", "HDMI", "720x576p-50", "1"}, ""},
        {{"utils", "brightness", "0", "-32"}, ""},
        {{"utils", "contrast", "1", "1.992"}, ""},
        {{"utils", "saturation", "0", ".5"}, ""},
        {{"utils", "hue", "0", "-30"}, ""},
        {{"utils", "scaleset", "1", "0", "-5"}, ""},
        {{"utils", "switchfb", "1", "1920", "1080"}, ""},
        {{"utils", "hue", "0"}, ""},
        {{"mode", "frob", "7"}, ""},
        {{"utils", "save"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(joined(c.words));
        std::vector<std::string> args = {"--socket", sock, "--timeout", "0.05"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const Outcome r = run("lumenctl", args, {});
        if (c.err.empty()) {
            // Sent: nobody answers on this socket, so the wait ends by the timeout.
            EXPECT_EQ(r.rc, 3);
            EXPECT_TRUE(connectionPending(listening.get()));
            UniqueFd taken(accept(listening.get(), nullptr, nullptr));
        } else {
            EXPECT_EQ(r.rc, 2);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(connectionPending(listening.get()));
        }
    }
}

// --timeout bounds the wait for a final reply of a daemon that has stopped
// answering (connected, but never read): a line saying so and exit 3, for a
// command, status and trial alike. --version answers without a daemon.
TEST(LumenctlUsage, TimeoutAndVersion) {
    TempDir root;
    const std::string sock = root / "stopped";
    UniqueFd listening = LocalSocket::listenAt(sock.c_str());
    ASSERT_TRUE(listening.ok());
    const std::vector<std::string> commands[] = {
        {"utils", "switch"}, {"status"}, {"trial", "0", "HDMI", "720x576p-50", "5"}};
    for (const auto &words : commands) {
        SCOPED_TRACE(joined(words));
        std::vector<std::string> args = {"--socket", sock, "--timeout", "0.2"};
        args.insert(args.end(), words.begin(), words.end());
        const Outcome r = run("lumenctl", args, {});
        EXPECT_EQ(r.rc, 3);
        EXPECT_EQ(r.err, "lumenctl: no final reply from the daemon within 0.2 s\n");
        UniqueFd taken(accept(listening.get(), nullptr, nullptr));
    }
    for (const char *bad : {"0", "-1", "x", "1e3", ""}) {
        SCOPED_TRACE(bad);
        const Outcome r =
            run("lumenctl", {"--socket", sock, "--timeout", bad, "utils", "switch"}, {});
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find("--timeout needs a number of seconds"), std::string::npos);
        EXPECT_FALSE(connectionPending(listening.get()));
    }
    for (const char *program : {"lumenctl", "lumenard-sim"}) {
        const Outcome r = run(program, {"--version"}, {});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out.rfind(std::string(program) + " ", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// Without a daemon the message names the socket tried, where its path came
// from and how to point lumenctl elsewhere.
TEST(LumenctlUsage, NoDaemonSaysWhichSocketAndHowToGoElsewhere) {
    TempDir root;
    const std::string stale = root / "stale";
    {
        // Bound and closed without listening: a socket a gone daemon left behind.
        UniqueFd s(socket(AF_UNIX, SOCK_STREAM, 0));
        struct sockaddr_un addr;
        socklen_t len;
        ASSERT_TRUE(LocalSocket::makeAddress(stale.c_str(), &addr, &len));
        ASSERT_EQ(bind(s.get(), reinterpret_cast<struct sockaddr *>(&addr), len), 0);
    }
    const std::string defaultPath = root / "dev/socket/lumenard";
    struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::vector<std::string> err;  // texts standard error holds
    } cases[] = {
        {{"interface", "list", "0"},
         {"LUMENARD_ROOT=" + root.path()},
         {"cannot connect to " + defaultPath + ": No such file or directory",
          "lumenard is not running", "default path under LUMENARD_ROOT=" + root.path(),
          "--socket PATH", "LUMENARD_ROOT=ROOT"}},
        {{"monitor"},
         {"LUMENARD_ROOT"},
         {"cannot connect to /dev/socket/lumenard", "LUMENARD_ROOT is not set", "--socket PATH"}},
        {{"--socket", stale, "utils", "switch"},
         {},
         {"cannot connect to " + stale + ": Connection refused", "nothing listens on it",
          "given with --socket", "LUMENARD_ROOT=ROOT"}},
        // A folder refuses a connection too, but is no socket left behind.
        {{"--socket", root.path(), "utils", "switch"},
         {},
         {"cannot connect to " + root.path(), "not a socket but a folder", "--socket PATH"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Outcome r = run("lumenctl", c.args, c.env);
        EXPECT_EQ(r.rc, 2);
        EXPECT_EQ(r.out, "");
        for (const auto &text : c.err)
            EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
    }
}

// Every refusal happens before the launcher makes a folder or a socket.
TEST(LauncherUsage, HelpAndRefusalsLeaveNothingBehind) {
    const Case cases[] = {
        {{"-h"}, 0, "usage: lumenard-launch", ""},
        {{"--help", "--", "/bin/true"}, 0, "usage: lumenard-launch", ""},
        {{}, 2, "", "no DAEMON given"},
        {{"--bogus", "--", "/bin/true"}, 2, "", "unknown option '--bogus'"},
        {{"--mode", "8", "--", "/bin/true"}, 2, "", "bad mode '8'"},
        {{"--", "/no/such/daemon"},
         127,
         "",
         "cannot run /no/such/daemon: No such file or directory"},
        {{"--", "no-such-daemon-on-path"}, 127, "", "cannot run no-such-daemon-on-path"},
        {{"--", "/"}, 127, "", "cannot run /: Is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.args));
        TempDir root;
        expectCase(c, run("lumenard-launch", c.args, {"LUMENARD_ROOT=" + root.path()}));
        EXPECT_TRUE(isEmptyDir(root.path()));
    }
}

// The daemon answers --help and --version without starting: no log line, no
// file under its root. Any other argument is refused the same way.
TEST(DaemonUsage, HelpAndVersionTouchNothingAndOtherArgumentsExit2) {
    const Case cases[] = {
        {{"--help"}, 0, "usage: lumenard\n", ""},
        {{"--version"}, 0, "lumenard 2.1\n", ""},
        {{"--help"}, 0, "LUMENARD_UEVENT_ALLOW_ROOT", ""},
        {{"-v"}, 2, "", "lumenard: takes no arguments (got '-v')"},
        {{"start"}, 2, "", "takes no arguments (got 'start')"},
        {{"--help", "--version"}, 2, "", "takes no arguments"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.args));
        TempDir root;
        // Were the daemon to start, its log would be the first file under root;
        // with a socket it would also serve, so its exit would be no answer.
        UniqueFd listening = LocalSocket::listenAt((root / "sock").c_str(), true);
        ASSERT_TRUE(listening.ok());
        unlink((root / "sock").c_str());
        const Outcome r = run("lumenard", c.args,
                              {"LUMENARD_ROOT=" + root.path(), "LUMENARD_LOG=" + root / "log",
                               "LUMENARD_PROPERTIES=" + root / "properties",
                               "ANDROID_SOCKET_lumenard=" + std::to_string(listening.get())});
        expectCase(c, r);
        EXPECT_TRUE(isEmptyDir(root.path()));
    }
}

}  // namespace
