// Field reports end to end: a session on the emulated box (plugs, a mode
// set, a trial, a save, a bouncing cable), its capture, a desk made from the
// capture as the box is and as it was, the replay of the session there, and
// the state as JSON. Also the captures create --from refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/RunningDaemon.h"
#include "support/TestEnv.h"
#include "support/ToolRun.h"
#include "support/WaitUntil.h"

namespace {

using Json = nlohmann::json;
using Lines = std::vector<std::string>;

// The dump's lines that say what the box's state is: interfaces, saved
// file, boot record, properties, checks (not the counters, events, clients).
Lines stateLines(const Lines &dump) {
    // Each prefix ends in a space and none begins another, so a line is taken at most once. The
    // dump's order is kept, and callers compare the results as whole vectors, so two dumps with
    // the same lines in another order count as different.
    Lines out;
    for (const std::string &l : dump) {
        for (const char *prefix : {"112 iface ", "112 saved ", "112 bootrecord ", "112 overscan ",
                                   "112 bcsh ", "112 audio ", "112 trial ", "112 check "})
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
}

// The same for the texts of a capture's dump (without "112 ").
Lines stateLines(const Json &texts) {
    // A capture stores the texts without the reply code, so "iface ..." becomes "112 iface ..."
    // here and passes the same filter. withCode is a Lines, which picks the overload above and not
    // this one again.
    Lines withCode;
    for (const Json &t : texts) withCode.push_back("112 " + t.get<std::string>());
    return stateLines(withCode);
}

// Waits until the daemon's state stays the same for a plug reaction's length.
Lines settled(RunningDaemon &daemon) {
    // Each dump is compared with the one just before it, not with the first: for states A, B, B
    // the third dump ends the wait. What waitUntil returns is not looked at, so the caller gets
    // the last state seen and has to check it against what it expects.
    Lines last = stateLines(daemon.command("dump"));
    waitUntil([&] {
        // The pause is inside the predicate, so two compared dumps are at least 700 ms apart
        // however often waitUntil polls. A shorter pause could take the quiet before a plug
        // reaction for its end.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        const Lines now = stateLines(daemon.command("dump"));
        const bool same = now == last;
        last = now;
        return same;
    });
    return last;
}

ProgramResult sim(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {binPath("lumenard-sim")};
    argv.insert(argv.end(), args.begin(), args.end());
    return ToolRun::run(argv);
}

ProgramResult lumenctl(const RunningDaemon &daemon, const std::vector<std::string> &words) {
    std::vector<std::string> argv = {binPath("lumenctl"), "--socket", daemon.socketPath()};
    argv.insert(argv.end(), words.begin(), words.end());
    // Both settings last for this call only: the result is made before the ScopedEnv objects are
    // destroyed, so the tool runs with them and later code does not.
    ScopedEnv root("LUMENARD_ROOT", daemon.root().c_str());
    ScopedEnv props("LUMENARD_PROPERTIES", nullptr);
    return ToolRun::run(argv);
}

// Every regular file under root's folder rel, by its path below root.
std::vector<std::string> filesUnder(const std::string &root, const std::string &rel) {
    std::vector<std::string> out;
    // With the error code given to both the constructor and increment, a folder that is missing or
    // cannot be read throws nothing. The loop then ends with the files found so far, possibly
    // none, so a caller that needs files must check the count.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root + rel, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) out.push_back(it->path().string().substr(root.size()));
    return out;
}

// One session on the box, captured once for the tests of this file.
class FieldReport : public ::testing::Test {
  protected:
    // The order of the session is what the tests below count on. The save comes after the trial is
    // confirmed and before the last mode set, so display.cfg holds 720x576p-50 while the live mode
    // ends as 720x480p-60. Commands or plugs added here also change the counts expected from the
    // replay.
    static void SetUpTestSuite() {
        box = std::make_unique<RunningDaemon>("stb");
        ASSERT_TRUE(box->start()) << box->log();
        const std::string pid = std::to_string(box->pid());
        const std::string root = box->root();
        auto cmd = [](const std::string &line) { return box->command(line); };
        ASSERT_EQ(sim({"plug", root, "HDMI", "--pid", pid}).exitCode, 0);
        // The plug's reaction has to be over before the first mode set, or the two could overlap
        // and the session would not be the same from run to run.
        settled(*box);
        EXPECT_EQ(cmd("mode set 0 HDMI 1280x720p-60"), Lines{"200 Mode set completed"});
        EXPECT_EQ(cmd("mode try 0 HDMI 720x576p-50 30"), Lines{"200 Mode trial started"});
        EXPECT_EQ(cmd("mode confirm 0"), Lines{"200 Mode trial confirmed"});
        EXPECT_EQ(cmd("utils save"), Lines{"200 set save ok"});
        EXPECT_EQ(cmd("utils brightness 0 4"), Lines{"200 set brightness ok"});
        EXPECT_EQ(cmd("mode set 0 HDMI 720x480p-60"), Lines{"200 Mode set completed"});
        // A cable that bounces, ending plugged.
        for (const char *verb : {"unplug", "plug", "unplug", "plug"}) {
            // Only 30 ms lie between these events, far less than the 700 ms that settled() watches
            // for, so they come as one burst. With the first plug they make the session's five
            // uevents.
            ASSERT_EQ(sim({verb, root, "HDMI", "--pid", pid}).exitCode, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        settled(*box);
        // The path is set before the tool runs because it is the tool's argument. The capture lies
        // directly in the box's root, outside the folders that the byte-for-byte test lists.
        captureFile = new std::string(root + "/capture.json");
        const ProgramResult cap = lumenctl(*box, {"capture", *captureFile});
        ASSERT_EQ(cap.exitCode, 0) << cap.err;
    }
    static void TearDownTestSuite() {
        // Both pointers end up null, so the suite can be set up again in the same process, as with
        // --gtest_repeat. Deleting captureFile is harmless if the set-up stopped before making it.
        box.reset();
        delete captureFile;
        captureFile = nullptr;
    }

    // Parsed anew on each call and returned by value, so a test cannot change what another one
    // reads.
    static Json capture() { return Json::parse(readFile(*captureFile)); }

    // Shared by the tests of the suite, which only query it. A test that changed the box's state
    // would break the comparisons with the capture, which was taken once at the end of the set-up.
    static std::unique_ptr<RunningDaemon> box;
    static std::string *captureFile;
};

std::unique_ptr<RunningDaemon> FieldReport::box;
std::string *FieldReport::captureFile = nullptr;

TEST_F(FieldReport, CaptureHoldsFilesPropertiesDumpAndHistory) {
    const Json c = capture();
    EXPECT_EQ(c["format"], "lumenard-capture");
    EXPECT_EQ(c["version"], 1);
    EXPECT_TRUE(c["captured"]["monotonic_ms"].is_number_integer());
    ASSERT_TRUE(c["daemon"]["asked"].get<bool>());
    EXPECT_EQ(c["daemon"]["version"], "2.1");
    std::map<std::string, std::string> files;
    // A file's content is under "text" or else under "hex", and both land in the same map. Looking
    // up a path that was not captured yields an empty string, which fails the comparisons below.
    for (const Json &f : c["files"]) files[f["path"]] = f.contains("text") ? f["text"] : f["hex"];
    EXPECT_EQ(files["/sys/class/display/hdmi0/mode"], "720x480p-60\n");
    EXPECT_EQ(files["/sys/class/display/hdmi0/connect"], "1\n");
    EXPECT_EQ(files["/cache/display.cfg"], readFile(box->root() + "/cache/display.cfg"));
    // count() is used because operator[] would insert the path it is asked for.
    EXPECT_TRUE(files.count("/sys/class/leds/hdmi/brightness"));
    EXPECT_TRUE(files.count("/sys/class/graphics/fb0/bcsh"));
    EXPECT_EQ(c["boot_record"]["path"], "/dev/block/platform/1021c000.qvsdmmc/by-name/baseparamer");
    // 96 hex digits are 48 bytes.
    EXPECT_EQ(c["boot_record"]["hex"].get<std::string>().size(), 96u);
    EXPECT_EQ(c["properties"]["persist.sys.bcsh.brightness"], "4");
    // The session never sets the hue, and the capture has to say so with an explicit null: c is
    // const, so its operator[] needs the key to be there.
    EXPECT_TRUE(c["properties"]["persist.sys.bcsh.hue"].is_null());
    // The history from the start, with the session in it.
    Lines kinds;
    bool trialStarted = false;
    for (const Json &h : c["daemon"]["history"]) {
        // The kind is the third word. "history " takes 8 characters, so the search from 8 finds
        // the space after the time. In "history 5 write /cache/display.cfg" that is position 9,
        // the kind starts at 10, the next space is at 15, and "write" is cut out. With no further
        // space the kind runs to the end of the line.
        const std::string t = h;
        kinds.push_back(t.substr(0, t.find(' ', t.find(' ', 8) + 1)).substr(t.find(' ', 8) + 1));
        if (t.find(" command 200 mode try 0 HDMI 720x576p-50 30") != std::string::npos)
            trialStarted = true;
    }
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), "start");
    EXPECT_TRUE(trialStarted);
    for (const char *kind : {"uevent", "read", "command", "write", "property", "save", "trial"})
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
}

TEST_F(FieldReport, RewoundDeskReplaysToTheBoxsState) {
    RunningDaemon desk("stb");
    ASSERT_EQ(sim({"create", desk.root(), "--from", *captureFile, "--rewind", "--force"}).exitCode,
              0);
    // As it stood before the session: nothing saved, HDMI unplugged.
    EXPECT_FALSE(fileExists(desk.root() + "/cache/display.cfg"));
    // The session's first event was a plug, so the rewound value is the opposite of the "1" the
    // capture itself holds. These checks come before desk.start() so that they see what create
    // wrote and not what a daemon did afterwards.
    EXPECT_EQ(readFile(desk.root() + "/sys/class/display/hdmi0/connect"), "0\n");
    EXPECT_FALSE(fileExists(desk.root() + "/data/property/persist.sys.bcsh.brightness"));
    ASSERT_TRUE(desk.start()) << desk.log();
    const ProgramResult replay = sim(
        {"replay", desk.root(), *captureFile, "--pid", std::to_string(desk.pid()), "--speed", "5"});
    // One plug and the four of the bounce make 5 uevents. The dumps that settled() sent during the
    // session are not among the 7 commands.
    ASSERT_EQ(replay.exitCode, 0) << replay.err;
    // The session's six and the "utils switch" with which the test saw the box's daemon up.
    EXPECT_NE(replay.out.find("replayed 5 uevents and 7 commands"), std::string::npos)
        << replay.out;
    // The filtered lines are copied out, so nothing refers to the temporary document after this
    // statement.
    const Lines want = stateLines(capture()["daemon"]["dump"]);
    ASSERT_FALSE(want.empty());
    // The replay's end does not mean that the last plug's reaction is over, so the desk is left to
    // settle before the comparison.
    EXPECT_EQ(settled(desk), want);
    desk.stop();
}

TEST_F(FieldReport, DeskAsTheBoxIsHoldsItsFilesByteForByte) {
    TempDir dir;
    const std::string root = dir / "desk";
    const ProgramResult made = sim({"create", root, "--from", *captureFile});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::vector<std::string> paths;
    // The paths are listed from the box and not from the capture, so a file the capture left out
    // is compared as well.
    for (const char *rel :
         {"/sys/class/display", "/sys/class/leds", "/sys/class/graphics", "/cache", "/dev/block"})
        for (const std::string &p : filesUnder(box->root(), rel)) paths.push_back(p);
    // filesUnder gives an empty list for a missing folder, and the loop below would then pass
    // without comparing anything.
    ASSERT_GT(paths.size(), 20u);
    for (const std::string &p : paths)
        EXPECT_EQ(readFile(root + p), readFile(box->root() + p)) << p;
    // /data/property is not among the folders above, so these values are checked one by one
    // against what the box reports.
    for (const char *prop :
         {"persist.sys.bcsh.brightness", "persist.sys.overscan.main", "media.sink.audio"})
        EXPECT_EQ(readFile(root + "/data/property/" + prop), box->property(prop)) << prop;
}

TEST_F(FieldReport, StatusJsonIsTheDumpWithNumbersAsNumbers) {
    const ProgramResult r = lumenctl(*box, {"status", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json s = Json::parse(r.out);
    EXPECT_EQ(s["daemon"]["version"], "2.1");
    EXPECT_EQ(s["daemon"]["pid"], box->pid());
    ASSERT_EQ(s["interfaces"].size(), 2u);
    const Json &hdmi = s["interfaces"][0];
    EXPECT_EQ(hdmi["display"], 0);
    EXPECT_EQ(hdmi["name"], "HDMI");
    EXPECT_EQ(hdmi["enable"], 1);
    EXPECT_EQ(hdmi["connect"], 1);
    EXPECT_EQ(hdmi["mode"], "720x480p-60");
    EXPECT_EQ(hdmi["modes"], 4);
    EXPECT_TRUE(hdmi["chosen"].is_null());  // the mode written is the chosen one
    // The saved file and the boot record still hold the confirmed trial's mode, 720x576p-50, while
    // the live mode above is the one set after the save.
    EXPECT_TRUE(s["saved"]["present"].get<bool>());
    EXPECT_EQ(s["saved"]["lines"][0], "display=0,iface=4,enable=1,mode=720x576p-50");
    EXPECT_EQ(s["boot_record"]["state"], "read");
    EXPECT_EQ(s["boot_record"]["hdmi"], "720x576p-50");
    // A number here, whereas the capture keeps the same property as the text "4".
    EXPECT_EQ(s["properties"]["bcsh"]["brightness"], 4);
    EXPECT_TRUE(s["properties"]["bcsh"]["hue"].is_null());
    EXPECT_EQ(s["properties"]["sink_audio"], "PCM 2ch 48kHz");
    EXPECT_EQ(s["properties"]["overscan"]["main"], "overscan 100,100,100,100");
    EXPECT_TRUE(s["clients"].is_number_integer());
    // The session's five events, and any the host kernel sent meanwhile.
    ASSERT_TRUE(s["uevents"]["accepted"].is_number_integer());
    EXPECT_GE(s["uevents"]["accepted"].get<int>(), 5);
    EXPECT_TRUE(s["events"][0]["age_ms"].is_number_integer());
    // The session begins and ends with a plug, so the event at either end of it is an "add".
    EXPECT_EQ(s["events"][0]["action"], "add");
    EXPECT_EQ(s["checks"], Json::array());
    EXPECT_FALSE(s["problems"].get<bool>());
    EXPECT_TRUE(s["other"].empty()) << s["other"].dump();
}

TEST(FieldReportNoDaemon, FilesAreCapturedAndTheDocumentSaysSo) {
    TempDir dir;
    const std::string root = dir / "box";
    ASSERT_EQ(sim({"create", root}).exitCode, 0);
    ScopedEnv env("LUMENARD_ROOT", root.c_str());
    ScopedEnv props("LUMENARD_PROPERTIES", nullptr);
    // Nothing listens on this socket path, and no file name follows "capture", so the document
    // comes on standard output and the notice on standard error. The missing daemon is not a
    // failure: the exit code is 0 and the reason is kept in the document.
    const ProgramResult r =
        ToolRun::run({binPath("lumenctl"), "--socket", dir / "none", "capture"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("captured without it"), std::string::npos) << r.err;
    const Json c = Json::parse(r.out);
    EXPECT_FALSE(c["daemon"]["asked"].get<bool>());
    EXPECT_NE(c["daemon"]["error"].get<std::string>().find("cannot connect"), std::string::npos);
    EXPECT_GT(c["files"].size(), 10u);
    // Nothing has been saved on this new box, so the record's 48 bytes are all zero.
    EXPECT_EQ(c["boot_record"]["hex"], std::string(96, '0'));
}

TEST(FieldReportRefused, CreateFromNamesWhatIsWrongAndWritesNothing) {
    TempDir dir;
    // A good capture's frame; each case changes one thing.
    const Json good = {
        {"format", "lumenard-capture"},
        {"version", 1},
        {"files", {{{"path", "/sys/class/display/hdmi0/type"}, {"text", "HDMI\n"}}}},
        {"boot_record", nullptr},
        {"properties", Json::object()},
        {"daemon", {{"asked", true}, {"dump", Json::array()}, {"history", Json::array()}}},
    };
    // Works on a copy of good, so the cases do not affect each other. Assigning through a pointer
    // replaces a value that is there and adds one that is not: "/files/0/hex" joins the existing
    // "text", which is how an entry with both is made.
    auto with = [&](const char *pointer, const Json &value) {
        Json j = good;
        j[Json::json_pointer(pointer)] = value;
        return j.dump();
    };
    // A null message marks a capture that must be accepted; otherwise it is a part of the expected
    // error text. The first case shows that the frame itself passes, so a later refusal comes from
    // the one change made.
    const struct {
        const char *name;
        std::string text;
        const char *message;
    } cases[] = {
        {"good", good.dump(), nullptr},
        {"not JSON", "{\"format\": \"lumenard-capture\",", "not JSON"},
        {"not an object", "[1, 2]", "not a JSON object"},
        {"other format", with("/format", "udev-record"),
         "format \"udev-record\" is not lumenard-capture"},
        {"other version", with("/version", 2), "capture version 2, this tool reads version 1"},
        {"version as text", with("/version", "1"), "no integer \"version\""},
        {"path outside", with("/files/0/path", "/etc/passwd"), "file /etc/passwd lies outside"},
        {"path climbing out", with("/files/0/path", "/sys/class/display/../../../etc/x"),
         "lies outside"},
        {"led other than brightness", with("/files/0/path", "/sys/class/leds/hdmi/trigger"),
         "lies outside"},
        {"framebuffer attribute not used", with("/files/0/path", "/sys/class/graphics/fb0/blank"),
         "lies outside"},
        {"text and hex", with("/files/0/hex", "00"), "exactly one of \"text\" and \"hex\""},
        {"bad hex", with("/files/0", Json{{"path", "/cache/display.cfg"}, {"hex", "0g"}}),
         "malformed hex"},
        {"boot record elsewhere", with("/boot_record", Json{{"path", "/dev/sda"}, {"hex", "00"}}),
         "not a boot parameter partition path"},
        {"property not the daemon's", with("/properties", Json{{"ro.secure", "0"}}),
         "property ro.secure is not one of the daemon's"},
        {"history writes outside",
         with("/daemon/history", Json::array({"history 5 write /etc/shadow ok x %-"})),
         "history: write of /etc/shadow"},
        {"history malformed", with("/daemon/history", Json::array({"history x write"})),
         "malformed history line"},
        {"history bad escape",
         with("/daemon/history", Json::array({"history 5 write /cache/display.cfg ok %4 %-"})),
         "malformed field"},
    };
    int n = 0;
    for (const auto &c : cases) {
        // n is raised only in the next statement, so capture0.json goes with root0. Each case
        // needs a root of its own that does not exist yet, because the last check looks for its
        // absence.
        const std::string file = dir / ("capture" + std::to_string(n) + ".json");
        const std::string root = dir / ("root" + std::to_string(n++));
        writeFile(file, c.text);
        const ProgramResult r = sim({"create", root, "--from", file});
        if (c.message == nullptr) {
            EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
            EXPECT_EQ(readFile(root + "/sys/class/display/hdmi0/type"), "HDMI\n");
            continue;
        }
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        // Even a fault in the history, late in the document, must leave no folder behind, so
        // create has to check the whole capture before it writes the first file.
        EXPECT_FALSE(std::filesystem::exists(root)) << c.name << ": something was written";
    }
}

}  // namespace
