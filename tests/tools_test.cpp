// The programs end to end: the daemon's start-up frame, the launcher that
// plays init, and the client.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/LocalSocket.h"
#include "support/ChildProcess.h"
#include "support/TestClient.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"

namespace {

using Lines = std::vector<std::string>;

// The daemon's command line (behind the emulator of a cross build), ready
// for execv in a forked child.
struct DaemonArgv {
    DaemonArgv() : words(programCommand("lumenard")) {
        for (std::string &word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
    }
    DaemonArgv(const DaemonArgv &) = delete;
    DaemonArgv &operator=(const DaemonArgv &) = delete;
    std::vector<std::string> words;
    std::vector<char *> argv;
};

Lines lines(const std::string &text) {
    Lines out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

// True when the log line has the threadtime form with this priority, tag and text.
bool logLineIs(const std::string &line, char prio, const std::string &tagAndText) {
    // "MM-DD HH:MM:SS.mmm PID TID P TAG: TEXT", pid and tid right-aligned in 5 columns.
    const std::string form = "dd-dd dd:dd:dd.ddd ";
    if (line.size() < form.size() + 12) return false;
    for (size_t i = 0; i < form.size(); ++i)
        if (form[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != form[i])
            return false;
    const std::string rest = line.substr(form.size() + 12);
    return line[form.size() + 5] == ' ' && line[form.size() + 11] == ' ' &&
           rest == std::string(1, prio) + " " + tagAndText;
}

// Waits (generously) until something listens on path.
bool waitForSocket(const std::string &path) {
    const long long deadline = monotonicMs() + 10000;
    while (monotonicMs() < deadline) {
        if (LocalSocket::connectTo(path.c_str()).ok()) return true;
        usleep(10000);
    }
    return false;
}

mode_t socketMode(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return 07777;
    return st.st_mode & 0777;
}

TEST(DaemonTest, ExitsWithStatus1WhenTheControlSocketIsMissing) {
    TempDir dir;
    for (const char *value : {static_cast<const char *>(nullptr), "0"}) {
        const std::string log = dir / "log";
        unlink(log.c_str());
        std::vector<std::string> env = {"LUMENARD_ROOT=" + dir.path(), "LUMENARD_LOG=" + log};
        env.push_back(value == nullptr ? "ANDROID_SOCKET_lumenard"
                                       : std::string("ANDROID_SOCKET_lumenard=") + value);
        std::string err;
        EXPECT_EQ(ChildProcess::run({binPath("lumenard")}, env, nullptr, &err), 1);
        // Whoever ran it by hand is told how it is started.
        EXPECT_NE(err.find("start the daemon through lumenard-launch or init"), std::string::npos)
            << err;
        // The banner comes first; the failure to start the command listener last.
        const Lines got = lines(readFile(log));
        ASSERT_GE(got.size(), 2u) << readFile(log);
        EXPECT_TRUE(logLineIs(got.front(), 'I', "LumenarD: Lumenar damen 2.1 starting"))
            << got.front();
        EXPECT_TRUE(
            logLineIs(got.back(), 'E',
                      "LumenarD: Unable to start CommandListener (No such file or directory)"))
            << got.back();
    }
}

TEST(DaemonTest, LaunchedDaemonServesTheSocketAndKeepsItFromChildren) {
    TempDir dir;
    const std::string path = dir / "dev/socket/lumenard";
    const std::string log = dir / "log";
    const std::vector<std::string> env = {"LUMENARD_ROOT=" + dir.path(), "LUMENARD_LOG=" + log,
                                          "ANDROID_SOCKET_lumenard"};
    ChildProcess daemon;
    std::vector<std::string> argv = {binPath("lumenard-launch"), "--"};
    const std::vector<std::string> program = programCommand("lumenard");
    argv.insert(argv.end(), program.begin(), program.end());
    ASSERT_TRUE(daemon.start(argv, env));
    ASSERT_TRUE(waitForSocket(path)) << daemon.err();
    EXPECT_EQ(socketMode(path), 0660u);

    TestClient c(path);
    EXPECT_EQ(c.command(7, "display list 0"), Lines{"500 7 Command not recognized"});
    ASSERT_TRUE(c.send(std::string("x y") + '\0'));
    EXPECT_EQ(c.readReply().at(0).raw, "500 0 Invalid sequence number");

    std::string out;
    EXPECT_EQ(ChildProcess::run({binPath("lumenctl"), "interface", "list", "1"}, env, &out), 1);
    EXPECT_EQ(out, "400 Missing display node\n");

    // The descriptor the launcher passed is close-on-exec in the daemon.
    std::ifstream environ("/proc/" + std::to_string(daemon.pid()) + "/environ");
    std::string var, fd;
    while (std::getline(environ, var, '\0'))
        if (var.rfind("ANDROID_SOCKET_lumenard=", 0) == 0) fd = var.substr(24);
    ASSERT_FALSE(fd.empty());
    const std::string fdinfo = readFile("/proc/" + std::to_string(daemon.pid()) + "/fdinfo/" + fd);
    const size_t flags = fdinfo.find("flags:");
    ASSERT_NE(flags, std::string::npos) << fdinfo;
    EXPECT_NE(std::stoul(fdinfo.substr(flags + 6), nullptr, 8) & 02000000, 0u) << fdinfo;

    // The banner is the log's first line: the launcher wrote nothing to it.
    const Lines got = lines(readFile(log));
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(logLineIs(got[0], 'I', "LumenarD: Lumenar damen 2.1 starting")) << got[0];

    daemon.kill(SIGTERM);
    ASSERT_TRUE(daemon.wait());
    EXPECT_EQ(daemon.termSignal(), SIGTERM);
}

class LauncherTest : public ::testing::Test {
  protected:
    int launch(std::vector<std::string> args, std::string *err = nullptr) {
        args.insert(args.begin(), binPath("lumenard-launch"));
        args.push_back("--");
        args.push_back("/bin/true");
        std::string out, errText;
        const int rc = ChildProcess::run(args, {"LUMENARD_ROOT=" + dir.path()}, &out, &errText);
        if (err != nullptr) *err = errText;
        return rc;
    }
    TempDir dir;
    std::string path = dir / "sock";
};

TEST_F(LauncherTest, CreatesTheSocketWithModeAndGroup) {
    EXPECT_EQ(launch({"--socket", path, "--mode", "0600", "--group", "1234"}), 0);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_gid, 1234u);

    // Default path under the root, folders created, mode 0660. The socket left
    // behind by the first run (nobody listens any more) is stale: replaced.
    const std::string defaultPath = dir / "dev/socket/lumenard";
    EXPECT_EQ(launch({}), 0);
    EXPECT_EQ(socketMode(defaultPath), 0660u);
    struct stat before, after;
    ASSERT_EQ(lstat(defaultPath.c_str(), &before), 0);
    std::string err;
    EXPECT_EQ(launch({"--mode", "640"}, &err), 0) << err;
    ASSERT_EQ(lstat(defaultPath.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(socketMode(defaultPath), 0640u);
}

TEST_F(LauncherTest, TakesTheSocketFromTheInitFileAndLetsOptionsOverrideIt) {
    const std::string rc = dir / "lumenard.rc";
    const std::string defaultPath = dir / "dev/socket/lumenard";
    writeFile(rc,
              "service lumenard /system/bin/lumenard\n    class main\n"
              "    socket lumenard stream 0640 root root\n");
    std::string err;
    EXPECT_EQ(launch({"--rc", rc}, &err), 0) << err;
    struct stat st;
    ASSERT_EQ(lstat(defaultPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);

    EXPECT_EQ(launch({"--rc", rc, "--mode", "0600", "--group", "1234"}, &err), 0) << err;
    ASSERT_EQ(lstat(defaultPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_gid, 1234u);

    // The socket's group must exist on the host, unless --group replaces it.
    writeFile(rc,
              "service lumenard /system/bin/lumenard\n"
              "    socket lumenard stream 0660 root no-such-group-x\n");
    EXPECT_EQ(launch({"--rc", rc}, &err), 2);
    EXPECT_NE(err.find("unknown group 'no-such-group-x' (give --group)"), std::string::npos) << err;
    EXPECT_EQ(launch({"--rc", rc, "--group", "0"}, &err), 0) << err;

    // A line the launcher cannot take is a usage error quoting it.
    const struct {
        const char *line;
        const char *says;
    } bad[] = {
        {"    socket lumenard dgram 0660 root root", "socket type 'dgram' is not supported"},
        {"    restart_period 5", "not a service keyword"},
    };
    for (const auto &b : bad) {
        writeFile(rc, std::string("service lumenard /system/bin/lumenard\n") + b.line + "\n");
        EXPECT_EQ(launch({"--rc", rc}, &err), 2) << b.line;
        EXPECT_NE(err.find(b.says), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("line 2: '") + b.line + "'"), std::string::npos) << err;
    }
    EXPECT_EQ(launch({"--rc", dir / "missing.rc"}, &err), 2);
    EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
}

TEST_F(LauncherTest, RefusesToReplaceALiveSocketOrAnyOtherFile) {
    std::string err;
    {
        UniqueFd live = LocalSocket::listenAt(path.c_str());
        ASSERT_TRUE(live.ok());
        EXPECT_EQ(launch({"--socket", path}, &err), 1);
        EXPECT_NE(err.find("already listening"), std::string::npos) << err;
        EXPECT_TRUE(LocalSocket::connectTo(path.c_str()).ok());
    }
    const std::string file = dir / "file";
    writeFile(file, "keep me");
    EXPECT_EQ(launch({"--socket", file}, &err), 1);
    EXPECT_NE(err.find("not a socket"), std::string::npos) << err;
    EXPECT_EQ(readFile(file), "keep me");

    const std::string link = dir / "link";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_EQ(launch({"--socket", link}, &err), 1);
    EXPECT_NE(err.find("not a socket"), std::string::npos) << err;
}

TEST_F(LauncherTest, RefusesAPathTooLongForASocketAddressAndBadArguments) {
    const std::string longPath = dir.path() + "/" + std::string(120, 'p');
    std::string err;
    EXPECT_EQ(launch({"--socket", longPath}, &err), 1);
    EXPECT_NE(err.find("too long"), std::string::npos) << err;
    EXPECT_FALSE(fileExists(longPath));

    const std::vector<std::string> bad[] = {
        {"--mode", "999"}, {"--mode", "01000"}, {"--mode"}, {"--group", "no-such-group-x"},
        {"--bogus"},       {"--socket", ""},
    };
    for (const auto &args : bad) EXPECT_EQ(launch(args), 2) << args[0];
    EXPECT_EQ(ChildProcess::run({binPath("lumenard-launch")}), 2);
    std::string out;
    EXPECT_EQ(ChildProcess::run({binPath("lumenard-launch"), "--help"}, {}, &out), 0);
    EXPECT_NE(out.find("usage:"), std::string::npos);
}

// A group name is looked up whatever its first character: one that starts
// below '0' or mixes digits and other characters is a name, not a number out
// of range. The names live in a private /etc/group (a mount namespace).
TEST_F(LauncherTest, GroupNamesAreLookedUpWhateverTheirFirstCharacter) {
    const std::string groups = dir / "group";
    writeFile(groups,
              ".lumen:x:4242:\n%lumen:x:4243:\n1.lumen:x:4244:\n99999999999lumen:x:4245:\n");
    const struct {
        const char *name;
        int exitCode;
        gid_t gid;
    } cases[] = {
        {".lumen", 0, 4242},           {"%lumen", 0, 4243},        {"1.lumen", 0, 4244},
        {"99999999999lumen", 0, 4245}, {".no-such-group-x", 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(path.c_str());
        const std::vector<std::string> launch = emulated(
            {binPath("lumenard-launch"), "--socket", path, "--group", c.name, "--", "/bin/true"});
        std::vector<char *> launchArgv;
        for (const std::string &word : launch)
            launchArgv.push_back(const_cast<char *>(word.c_str()));
        launchArgv.push_back(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(groups.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
                _exit(77);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            execv(launchArgv[0], launchArgv.data());
            _exit(98);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        struct stat st;
        if (c.exitCode == 0) {
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_gid, c.gid);
        } else {
            EXPECT_FALSE(fileExists(path));
        }
    }
}

class LumenctlTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.ok()); }
    int lumenctl(std::vector<std::string> words, std::string *out) {
        words.insert(words.begin(), {binPath("lumenctl"), "--socket", server.path()});
        return ChildProcess::run(words, {}, out);
    }
    TestServer server;
};

TEST_F(LumenctlTest, QuotesWordsPrintsRepliesAndExitsByTheFinalCode) {
    const std::string notACommand =
        "' is not a command of the daemon; 'lumenctl help' lists them\n";
    struct Case {
        std::vector<std::string> words;
        int rc;
        std::string out;
        std::string err;  // all of standard error
    } cases[] = {
        {{"echo", "a b", "", "q\"x", "back\\slash", "tab\there", "plain"},
         0,
         "200 argc=7 [echo] [a b] [] [q\"x] [back\\slash] [tab\there] [plain]\n",
         ""},
        // Continuation lines, and a broadcast in the middle that is not printed.
        {{"list", "2", "3", "noise"}, 0, "110 xxx\n110 xxx\n200 done\n", ""},
        {{"fail"}, 1, "400 failed: No such file or directory\n", ""},
        // An unknown first word: the daemon's refusal, then where the commands are listed.
        {{"nosuch"}, 1, "500 Command not recognized\n", "lumenctl: 'nosuch" + notACommand},
        {{"--", "--echo"}, 1, "500 Command not recognized\n", "lumenctl: '--echo" + notACommand},
        // An interface name in the wrong case is warned about and still sent
        // (this server knows no "mode" or "interface"); the exact name is not.
        {{"mode", "get", "0", "hdmi"},
         1,
         "500 Command not recognized\n",
         "lumenctl: warning: interface names are matched exactly: 'hdmi' is not 'HDMI'\n"
         "lumenctl: 'mode" +
             notACommand},
        {{"interface", "set", "0", "ypbpr", "true"},
         1,
         "500 Command not recognized\n",
         "lumenctl: warning: interface names are matched exactly: 'ypbpr' is not 'YPbPr'\n"
         "lumenctl: 'interface" +
             notACommand},
        {{"mode", "get", "0", "HDMI"},
         1,
         "500 Command not recognized\n",
         "lumenctl: 'mode" + notACommand},
        // The words after a display that are not an interface are not looked at.
        {{"echo", "get", "0", "hdmi"}, 0, "200 argc=4 [echo] [get] [0] [hdmi]\n", ""},
        // The daemon closes the connection without a final reply.
        {{"hangup"}, 2, "", "lumenctl: the daemon closed the connection before its final reply\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words[0] + (c.words.size() > 3 ? " " + c.words[3] : ""));
        std::vector<std::string> argv = {binPath("lumenctl"), "--socket", server.path()};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        std::string out, err;
        EXPECT_EQ(ChildProcess::run(argv, {}, &out, &err), c.rc);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
    }
}

TEST_F(LumenctlTest, ExitsWith2WithoutADaemonOrOnBadArguments) {
    std::string out;
    EXPECT_EQ(ChildProcess::run({binPath("lumenctl"), "--socket", server.path() + ".none", "echo"}),
              2);
    TempDir root;
    EXPECT_EQ(ChildProcess::run({binPath("lumenctl"), "echo"}, {"LUMENARD_ROOT=" + root.path()}),
              2);
    EXPECT_EQ(ChildProcess::run({binPath("lumenctl")}), 2);
    EXPECT_EQ(ChildProcess::run({binPath("lumenctl"), "--socket"}), 2);
    EXPECT_EQ(ChildProcess::run({binPath("lumenctl"), "--frob", "echo"}), 2);
    EXPECT_EQ(ChildProcess::run({binPath("lumenctl"), "--help"}, {}, &out), 0);
    EXPECT_NE(out.find("monitor"), std::string::npos);
}

TEST_F(LumenctlTest, MonitorPrintsEveryBroadcast) {
    ChildProcess monitor;
    ASSERT_TRUE(monitor.start({binPath("lumenctl"), "--socket", server.path(), "monitor"}));
    // Until the monitor is connected broadcasts reach nobody: repeat the first.
    std::string line;
    bool connected = false;
    for (int i = 0; i < 200 && !connected; ++i) {
        server.listener().sendBroadcast(600, "hello", false);
        connected = monitor.readLine(&line, 50);
    }
    ASSERT_TRUE(connected) << monitor.err();
    EXPECT_EQ(line, "600 hello");
    // Replies to other clients are not broadcasts and do not show.
    TestClient other(server.path());
    ASSERT_EQ(other.command(1, "shout \"Iface changed triggered by add\"").size(), 1u);
    server.listener().sendBroadcast(600, "last", false);
    Lines seen;
    while (monitor.readLine(&line) && line != "600 last") seen.push_back(line);
    EXPECT_EQ(line, "600 last");
    // Repeated hellos may come first; then exactly the shout.
    while (!seen.empty() && seen.front() == "600 hello") seen.erase(seen.begin());
    EXPECT_EQ(seen, Lines{"600 Iface changed triggered by add"});
    monitor.kill(SIGINT);
    ASSERT_TRUE(monitor.wait());
    EXPECT_EQ(monitor.termSignal(), SIGINT);
}

}  // namespace

// A uevent socket already bound to the daemon's port id makes its own bind
// fail: start-up ends with status 1 after the display policy has run.
TEST(DaemonStartTest, ExitsWithStatus1WhenTheUeventSocketCannotBeBound) {
    TempDir dir;
    const std::string log = dir / "log";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT);
        struct sockaddr_nl addr = {};
        addr.nl_family = AF_NETLINK;
        addr.nl_pid = static_cast<__u32>(getpid());
        if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0)
            _exit(99);
        setenv("LUMENARD_ROOT", dir.path().c_str(), 1);
        setenv("LUMENARD_LOG", log.c_str(), 1);
        unsetenv("ANDROID_SOCKET_lumenard");
        DaemonArgv daemon;
        execv(daemon.argv[0], daemon.argv.data());
        _exit(98);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const Lines got = lines(readFile(log));
    ASSERT_GE(got.size(), 3u) << readFile(log);
    EXPECT_TRUE(logLineIs(got[got.size() - 2], 'E',
                          "LumenarD: Unable to bind netlink socket: Address already in use"))
        << got[got.size() - 2];
    EXPECT_TRUE(logLineIs(got.back(), 'E',
                          "LumenarD: Unable to start NetlinkManager (Address already in use)"))
        << got.back();
    EXPECT_NE(readFile(log).find("Displaymanager: [DisplayManager] success"), std::string::npos);
}

// Descriptors run out while the netlink sockets are set up: the closing line
// "Unable to start NetlinkManager (%s)" carries the error of the step that
// failed, not what the clean-up after it left in errno.
TEST(DaemonStartTest, NetlinkFailureLineCarriesTheErrorThatMadeItFail) {
    bool handlerFailureSeen = false;
    for (rlim_t limit = 4; limit <= 12; ++limit) {
        SCOPED_TRACE("RLIMIT_NOFILE " + std::to_string(limit));
        TempDir dir;
        const std::string log = dir / "log";
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("LUMENARD_ROOT", dir.path().c_str(), 1);
            setenv("LUMENARD_LOG", log.c_str(), 1);
            unsetenv("ANDROID_SOCKET_lumenard");
            // In a sanitizer build the runtimes cannot work this short of
            // descriptors (their checks need a pipe, the leak check /proc):
            // they must not stop the daemon or change its exit status.
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            setenv("UBSAN_OPTIONS", "halt_on_error=0:print_summary=0", 1);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            DaemonArgv daemon;
            // Only the standard descriptors stay open below the limit.
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            const struct rlimit low = {limit, limit};
            if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(99);
            execv(daemon.argv[0], daemon.argv.data());
            _exit(98);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const Lines got = lines(readFile(log));
        const std::string closing = "LumenarD: Unable to start NetlinkManager (";
        for (size_t i = 1; i < got.size(); ++i) {
            const size_t at = got[i].find(closing);
            if (at == std::string::npos) continue;
            const std::string text = got[i].substr(at + closing.size());
            ASSERT_FALSE(text.empty());
            const std::string error = text.substr(0, text.size() - 1);
            // The line before is the failing step's, with the same error text.
            const std::string &before = got[i - 1];
            EXPECT_TRUE(before.size() > error.size() &&
                        before.compare(before.size() - error.size() - 2, std::string::npos,
                                       ": " + error) == 0)
                << before << "\n"
                << got[i];
            if (before.find("Unable to start NetlinkHandler: Too many open files") !=
                std::string::npos) {
                handlerFailureSeen = true;
                EXPECT_EQ(error, "Too many open files");
            }
        }
    }
    // Some limit leaves room for a socket but not for its listener's wake pipe.
    EXPECT_TRUE(handlerFailureSeen);
}
