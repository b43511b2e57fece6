/*
 * Runs the daemon as a child process and talks to it over its command socket. start launches it
 * and polls with a real command until it replies; command then opens a new connection for each
 * request. State is read from outside, from the files under the root and from /proc. stop kills
 * the process and checks its standard error, and the destructor does the same for a daemon still
 * held.
 */
#include "support/RunningDaemon.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/WaitUntil.h"

namespace {

// Where this start's daemon records what it touches: one file per start under
// the build's access-trace folder, named after the test, for the check that
// every access has a row in the access table and every row is reached.
std::string accessTracePath() {
    const std::string dir = std::string(LUMENARD_BIN_DIR) + "/access-trace";
    // The result is not checked, since the folder already exists on later starts.
    mkdir(dir.c_str(), 0755);
    static int starts = 0;
    std::string name = "daemon";
    if (const auto *info = testing::UnitTest::GetInstance()->current_test_info())
        name = std::string(info->test_suite_name()) + "." + info->name();
    // Names of parameterized tests hold slashes: "Set/Suite.Name/0" becomes "Set_Suite.Name_0", a
    // single file name.
    for (char &c : name)
        if (c == '/') c = '_';
    // The pid separates test processes that share the folder, the counter separates starts within
    // one process.
    return dir + "/" + name + "." + std::to_string(getpid()) + "." + std::to_string(++starts) +
           ".trace";
}

}  // namespace

RunningDaemon::RunningDaemon(const std::string &profile) {
    std::string err;
    // ASSERT macros return from the function and cannot be used in a constructor, so the failure
    // is only recorded.
    if (!EmulatedDevice::create(root(), profile, &err)) ADD_FAILURE() << err;
}

RunningDaemon::~RunningDaemon() {
    // Going through stop means that a test which never stops the daemon still gets the standard
    // error checks.
    if (mProcess.running()) stop();
}

bool RunningDaemon::start(const std::vector<std::string> &extraEnv, int errFd) {
    // LUMENARD_PROPERTIES has no "=", so it is removed and a value set for the test does not reach
    // the daemon.
    std::vector<std::string> env = {"LUMENARD_ROOT=" + root(), "LUMENARD_LOG=" + logPath(),
                                    "LUMENARD_UEVENT_ALLOW_ROOT=1", "LUMENARD_PROPERTIES",
                                    "LUMENARD_ACCESS_TRACE=" + accessTracePath()};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    mProcess.setStderr(errFd);
    std::vector<std::string> argv = {binPath("lumenard-launch"), "--socket", socketPath()};
    argv.insert(argv.end(), mLauncherOptions.begin(), mLauncherOptions.end());
    argv.push_back("--");
    const std::vector<std::string> daemon = programCommand("lumenard");
    argv.insert(argv.end(), daemon.begin(), daemon.end());
    if (!mProcess.start(argv, env)) return false;
    // The launcher creates the socket before it execs the daemon; the first
    // reply comes once the daemon's start-up is done.
    return waitUntil([this] {
               // A dead daemon ends the wait at once instead of using up the timeout; the
               // running() after the wait then turns that into false.
               if (!running()) return true;
               TestClient c(socketPath());
               return c.connected() && !c.command(++mSeq, "utils switch").empty();
           }) &&
           running();
}

bool RunningDaemon::running() {
    // Signal 0 sends nothing and only asks whether the process exists, which is still true of a
    // zombie.
    if (!mProcess.running() || kill(mProcess.pid(), 0) != 0) return false;
    // A daemon that died stays a zombie until it is reaped.
    const std::string stat = readFile("/proc/" + std::to_string(mProcess.pid()) + "/stat");
    // The command name stands in parentheses and may itself hold spaces or ")", so the last one is
    // taken. In "42 (a) b) S 1" the state S is two characters after it.
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

bool RunningDaemon::suspend() {
    if (kill(mProcess.pid(), SIGSTOP) != 0) return false;
    const std::string tasks = "/proc/" + std::to_string(mProcess.pid()) + "/task";
    // Each try reads the whole task folder again, so a thread that appeared meanwhile is checked
    // too.
    return waitUntil([&] {
        DIR *dir = opendir(tasks.c_str());
        if (dir == nullptr) return false;
        bool all = true;
        int seen = 0;
        while (const dirent *e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            const std::string stat = readFile(tasks + "/" + e->d_name + "/stat");
            const size_t paren = stat.rfind(')');
            // A stat file that cannot be read gives '?', which counts as not stopped and leads to
            // another try.
            const char state =
                paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
            all = all && (state == 'T' || state == 't');
            ++seen;
        }
        closedir(dir);
        // Without the count, an empty folder listing would pass as all stopped.
        return all && seen > 0;
    });
}

bool RunningDaemon::resume() {
    return kill(mProcess.pid(), SIGCONT) == 0;
}

std::string RunningDaemon::stop() {
    if (mProcess.running()) {
        // SIGKILL also ends a process stopped by suspend(). The wait that follows gathers the rest
        // of the output before err() is read.
        mProcess.kill(SIGKILL);
        mProcess.wait();
    }
    const std::string err = mProcess.err();
    // Output sent to an errFd given to start is not captured, so these checks do not cover it.
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    return err;
}

std::vector<std::string> RunningDaemon::command(const std::string &line) {
    TestClient c(socketPath());
    std::vector<std::string> out;
    if (!c.connected()) return out;
    const int seq = ++mSeq;
    // An empty result stands for no connection, a failed send or no reply in time.
    if (!c.sendCommand(seq, line)) return out;
    for (const WireMessage &m : c.readReply()) {
        EXPECT_EQ(m.seq, seq) << m.raw;
        out.push_back(std::to_string(m.code) + " " + m.text);
    }
    return out;
}

std::string RunningDaemon::log() {
    // The daemon may still be running, so this takes what the pipe holds now and does not wait for
    // its end.
    mProcess.collect();
    return readFile(logPath()) + mProcess.err();
}

std::string RunningDaemon::attr(const std::string &entry, const std::string &name) const {
    return readFile(root() + "/sys/class/display/" + entry + "/" + name);
}

std::string RunningDaemon::property(const std::string &name) const {
    return readFile(root() + "/data/property/" + name);
}

int RunningDaemon::sim(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {binPath("lumenard-sim")};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess::run(argv);
}
