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
