// Every disk state a power cut could leave in the middle of a save or of a
// trial record's write or removal, and what start-up makes of each.
//
// A scenario runs the daemon's own objects over an emulated device held in
// memory, behind a backend that records the calls that change a disk
// (RecordingFiles). From the recording, the states a power cut between two
// of its calls may leave are built under this model, which is meant to be
// conservative (to allow more than a real file system does):
//
//   - The bytes written to a file since its last flush may be lost, in whole
//     or from any point on; the states taken are: none kept, the first half
//     of them kept, all kept.
//   - A name created, renamed or removed in a folder is durable only once the
//     folder was flushed after it. Before that the folder may show the old
//     names or the new: any subset of its changes since its last flush, in
//     their order (a change whose name is not there has no effect).
//   - A rename is atomic: the file is under its old name or its new one.
//   - The boot record's 48-byte write, one sector of the raw partition, is
//     whole or not there at all; it is durable once the partition is flushed.
//   - Device attributes (the driver's mode, enable) and the property store
//     hold what was last written to them: a daemon that dies while the
//     kernel lives keeps them, and with them the mode a trial wrote.
//
// A cut point is the start of the recording or the end of any of its calls.
// Every combination of the choices above is made at every cut point, and the
// states that come out equal are counted once.
//
// On every state the daemon starts as it starts on a device (the removal of
// leftover temporary files, then the display manager: the saved choice, the
// boot record, the trial record), and these hold:
//   - a save: the saved file and the boot record are each byte for byte the
//     old or the new one, and what start-up takes (every interface's state
//     and mode) is what it takes from the old pair or from the new pair,
//     never a default (no file, a blank record), an empty list or a mix;
//     from the point where `utils save` answered 200 on, the new one;
//   - a trial: the trial record, when there, reads back whole and as it was
//     written (no half-read line, nothing malformed), and start-up leaves the
//     interface in the pre-trial mode, or, once the trial was confirmed, in
//     the confirmed one: never in a mode nobody confirmed, and once the
//     confirm was answered, never set back;
//   - after start-up no trial record, no save marker and no leftover
//     temporary file is left.
// A save makes its marker durable before it touches the file or the boot
// record and removes it once both are in place; a start-up that finds it
// takes the file over the record and rewrites the record from the file. A
// scenario starts up on the state a save cut short between its file and its
// record leaves, so that the repair's own cut points are swept too.
//
// The check is shown to bite: a table of broken protocols, each a recording
// with calls dropped or moved, must each be reported.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/AtomicFile.h"
#include "base/FileSystem.h"
#include "command/CommandListener.h"
#include "display/DisplayConfig.h"
#include "display/DisplayManager.h"
#include "display/LeftoverTempFiles.h"
#include "display/TrialRecord.h"
#include "picture/ScreenScaleManager.h"
#include "platform/Log.h"
#include "platform/host/Log.h"
#include "sim/EmulatedDevice.h"
#include "sim/MemoryTree.h"
#include "sim/RecordingFiles.h"
#include "support/DisplayReplyClient.h"
#include "support/TestEnv.h"

namespace {

using Strings = std::vector<std::string>;
using Files = std::map<std::string, std::string>;
using Op = RecordingFiles::Op;
using Ops = std::vector<Op>;

const char kReply[] = "reply";

bool startsWith(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string folderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// ---------------------------------------------------------------------------
// The model: the states a cut after ops[0, cut) may leave.

class CrashModel {
  public:
    CrashModel(std::string root, std::string partition)
        : mRoot(std::move(root)), mPartition(std::move(partition)) {}

    // What the model covers: the cache folder and the boot partition.
    bool durable(const std::string &path) const {
        return startsWith(path, mRoot + "/cache/") || path == mPartition;
    }

    // The distinct states; *combinations counts them before merging.
    std::vector<Files> states(const Files &before, const Ops &ops, size_t cut, long *combinations,
                              std::string *problem) const {
        Replay r(*this, before);
        for (size_t i = 0; i < cut && i < ops.size(); ++i)
            if (!r.apply(ops[i], problem)) return {};
        return r.states(combinations);
    }

  private:
    struct Inode {
        std::string durable;  // as of its last flush
        std::string current;
        std::vector<const Op *> pending;  // writes since
        bool partition = false;
    };
    struct NameChange {
        Op::Kind kind;
        std::string from, to;
        int inode = 0;
    };

    class Replay {
      public:
        Replay(const CrashModel &model, const Files &before) : mModel(model) {
            for (const auto &[path, content] : before) {
                const int n = mNext++;
                mInodes[n] = Inode{content, content, {}, path == model.mPartition};
                mNames[path] = n;
            }
            mDurableNames = mNames;
        }

        bool apply(const Op &op, std::string *problem) {
            const bool durable = mModel.durable(op.path);
            switch (op.kind) {
                case Op::kMark:
                    return true;
                case Op::kOpen: {
                    const auto it = mNames.find(op.path);
                    if (it != mNames.end()) mBound[op.file] = it->second;
                    return true;
                }
                case Op::kCreate: {
                    const int n = mNext++;
                    mInodes[n] = Inode{};
                    mBound[op.file] = n;
                    mNames[op.path] = n;
                    change({Op::kCreate, "", op.path, n}, durable);
                    return true;
                }
                case Op::kWrite:
                case Op::kPartitionWrite: {
                    Inode *inode = bound(op.file, op, problem);
                    if (inode == nullptr) return false;
                    write(&inode->current, op);
                    if (durable)
                        inode->pending.push_back(&op);
                    else
                        inode->durable = inode->current;
                    return true;
                }
                case Op::kFlush:
                case Op::kPartitionFlush: {
                    Inode *inode = bound(op.file, op, problem);
                    if (inode == nullptr) return false;
                    inode->durable = inode->current;
                    inode->pending.clear();
                    return true;
                }
                case Op::kRename: {
                    const auto it = mNames.find(op.path);
                    if (it == mNames.end()) {
                        *problem = "rename of a missing " + op.path;
                        return false;
                    }
                    const int n = it->second;
                    mNames.erase(it);
                    mNames[op.to] = n;
                    change({Op::kRename, op.path, op.to, n}, durable || mModel.durable(op.to));
                    return true;
                }
                case Op::kUnlink:
                    mNames.erase(op.path);
                    change({Op::kUnlink, op.path, "", 0}, durable);
                    return true;
                case Op::kFolderFlush: {
                    auto &list = mPendingNames[op.path];
                    for (const NameChange &c : list) rename(&mDurableNames, c);
                    list.clear();
                    return true;
                }
            }
            return true;
        }

        std::vector<Files> states(long *combinations) const {
            // The choices: per inode with pending writes, how much is kept;
            // per folder with pending changes, which of them are.
            std::vector<std::pair<int, std::vector<std::string>>> contents;
            for (const auto &[n, inode] : mInodes) {
                if (inode.pending.empty()) continue;
                std::vector<std::string> kept;
                const long total = pendingBytes(inode);
                for (const long budget : {0L, total / 2, total}) {
                    if (inode.partition && budget != 0 && budget != total) continue;
                    kept.push_back(keep(inode, budget));
                }
                contents.emplace_back(n, kept);
            }
            std::vector<std::vector<NameChange>> folders;
            for (const auto &[folder, list] : mPendingNames)
                if (!list.empty()) folders.push_back(list);

            std::set<Files> seen;
            std::vector<Files> out;
            std::map<int, std::string> chosen;
            for (const auto &[n, inode] : mInodes) chosen[n] = inode.durable;
            std::function<void(size_t, std::map<std::string, int>)> names;
            std::function<void(size_t)> data = [&](size_t i) {
                if (i == contents.size()) {
                    names(0, mDurableNames);
                    return;
                }
                for (const std::string &c : contents[i].second) {
                    chosen[contents[i].first] = c;
                    data(i + 1);
                }
            };
            names = [&](size_t f, std::map<std::string, int> shown) {
                if (f == folders.size()) {
                    ++*combinations;
                    Files files;
                    for (const auto &[path, n] : shown) files[path] = chosen.at(n);
                    if (seen.insert(files).second) out.push_back(files);
                    return;
                }
                const auto &list = folders[f];
                for (unsigned mask = 0; mask < (1u << list.size()); ++mask) {
                    std::map<std::string, int> s = shown;
                    for (size_t c = 0; c < list.size(); ++c)
                        if ((mask & (1u << c)) != 0) rename(&s, list[c]);
                    names(f + 1, s);
                }
            };
            data(0);
            return out;
        }

      private:
        Inode *bound(int file, const Op &op, std::string *problem) {
            const auto it = mBound.find(file);
            if (it == mBound.end()) {
                *problem = "a call on a file the recording never opened: " + op.path;
                return nullptr;
            }
            return &mInodes[it->second];
        }
        void change(const NameChange &c, bool durable) {
            if (durable)
                mPendingNames[folderOf(c.kind == Op::kUnlink ? c.from : c.to)].push_back(c);
            else
                rename(&mDurableNames, c);
        }
        // One name change applied to a folder's view; none when its name is not there.
        static void rename(std::map<std::string, int> *names, const NameChange &c) {
            switch (c.kind) {
                case Op::kCreate:
                    names->emplace(c.to, c.inode);
                    break;
                case Op::kRename: {
                    const auto it = names->find(c.from);
                    if (it == names->end() || it->second != c.inode) break;
                    names->erase(it);
                    (*names)[c.to] = c.inode;
                    break;
                }
                case Op::kUnlink:
                    names->erase(c.from);
                    break;
                default:
                    break;
            }
        }
        static void write(std::string *content, const Op &op, size_t limit = std::string::npos) {
            if (op.to == "truncate") content->clear();
            const size_t n = std::min(limit, op.bytes.size());
            const size_t at = static_cast<size_t>(op.offset);
            if (content->size() < at + n) content->resize(std::max(content->size(), at + n), '\0');
            content->replace(at, n, op.bytes, 0, n);
        }
        static long pendingBytes(const Inode &inode) {
            long total = 0;
            for (const Op *op : inode.pending) total += static_cast<long>(op->bytes.size());
            return total;
        }
        // The durable content with the pending writes kept up to budget bytes.
        static std::string keep(const Inode &inode, long budget) {
            std::string content = inode.durable;
            for (const Op *op : inode.pending) {
                if (budget <= 0) break;
                const long n = std::min<long>(budget, static_cast<long>(op->bytes.size()));
                write(&content, *op, static_cast<size_t>(n));
                budget -= n;
            }
            return content;
        }

        const CrashModel &mModel;
        int mNext = 1;
        std::map<int, Inode> mInodes;
        std::map<std::string, int> mNames;         // as the running system sees them
        std::map<std::string, int> mDurableNames;  // as the disk holds them for sure
        std::map<std::string, std::vector<NameChange>> mPendingNames;  // per folder
        std::map<int, int> mBound;  // recorded file number -> inode
    };

    std::string mRoot;
    std::string mPartition;
};

// The cut points of a recording: its start and the end of every call that
// changes something (marks and first sightings change nothing).
std::vector<size_t> cutPoints(const Ops &ops) {
    std::vector<size_t> cuts{0};
    for (size_t i = 0; i < ops.size(); ++i)
        if (ops[i].kind != Op::kMark && ops[i].kind != Op::kOpen) cuts.push_back(i + 1);
    return cuts;
}

// One call of a recording as a short text.
std::string describe(const Op &op, const std::string &root) {
    static const char *const kNames[] = {
        "open",   "create",       "write",           "flush",           "rename",
        "unlink", "folder-flush", "partition-write", "partition-flush", "mark"};
    auto local = [&](const std::string &p) {
        return startsWith(p, root) ? p.substr(root.size()) : p;
    };
    std::string text = std::string(kNames[op.kind]) + " " + local(op.path);
    if (op.kind == Op::kRename) text += " -> " + local(op.to);
    if (op.kind == Op::kMark) text += op.to;
    if (op.kind == Op::kWrite || op.kind == Op::kPartitionWrite)
        text += " @" + std::to_string(op.offset) + " " + std::to_string(op.bytes.size()) +
                " bytes" + (op.to == "truncate" ? " (truncating)" : "");
    return text;
}

// Where the recording's first reply mark is: a cut at or after it comes once
// the reply was sent. SIZE_MAX when it has none.
size_t replyAt(const Ops &ops) {
    for (size_t i = 0; i < ops.size(); ++i)
        if (ops[i].kind == Op::kMark && ops[i].to == kReply) return i;
    return SIZE_MAX;
}

// ---------------------------------------------------------------------------
// The device and the daemon's objects over it.

// A profile laid on disk once (start-up lists the interface folders there),
// its files read into a map.
class Device {
  public:
    explicit Device(const std::string &profile) {
        std::string err;
        if (!EmulatedDevice::create(mDir.path(), profile, &err)) ADD_FAILURE() << err;
        for (const auto &e : std::filesystem::recursive_directory_iterator(mDir.path())) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            mFiles[e.path().string()] = content.str();
        }
    }
    const std::string &root() const { return mDir.path(); }
    const Files &files() const { return mFiles; }
    std::string cfg() const { return root() + DisplayConfig::kPath; }
    std::string trial() const { return root() + TrialRecord::kPath; }
    std::string marker() const { return root() + DisplayConfig::kPendingPath; }
    std::string partition() const { return root() + EmulatedDevice::kBootPartition; }

  private:
    TempDir mDir;
    Files mFiles;
};

// The daemon's objects over files in memory, with every call recorded.
class Daemon {
  public:
    Daemon(const Device &device, const Files &files)
        : mRootEnv("LUMENARD_ROOT", device.root().c_str()), mRecorder(mTree) {
        for (const auto &[path, content] : files) mTree.put(path, content);
        mRecorder.addPartition(device.partition());
        FileSystem::setBackend(&mRecorder);
        start();
    }
    ~Daemon() {
        stop();
        FileSystem::setBackend(nullptr);
    }
    // Ends the objects without a word to the files, as a crash would.
    void stop() {
        mListener.reset();
        mDm.reset();
        mScale.reset();
    }
    void start() {
        mScale = std::make_unique<ScreenScaleManager>();
        LeftoverTempFiles::removeAll();
        mDm = std::make_unique<DisplayManager>();
        mDm->setSleep([](unsigned) {});
        mDm->modeTrial().setClock(
            [this] { return ModeTrial::TimePoint(std::chrono::seconds(mNow.load())); });
        mListener = std::make_unique<CommandListener>(mDm.get(), mScale.get());
    }

    // One command; its final reply "CODE TEXT", marked in the recording.
    std::string send(const std::string &command) {
        const std::string line = std::to_string(++mSeq) + " " + command;
        mClient.clear();
        mListener->takeInput(&mClient, line.c_str(), line.size() + 1);
        mRecorder.mark(kReply);
        std::string last;
        for (const std::string &r : mClient.replies()) {
            const int code = atoi(r.substr(0, 3).c_str());
            if (code >= 200 && code < 600) last = r;
        }
        return last;
    }
    // A trial's deadline passing; the revert done.
    void expire() {
        mNow += 3600;
        mDm->modeTrial().wake();
        ModeTrial::Snapshot trials[ModeTrial::kDisplays];
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (mDm->runningTrials(trials) > 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_EQ(mDm->runningTrials(trials), 0) << "the trial never expired";
        mDm->readState([](const DisplayNode *, const DisplayNode *) {});
    }

    RecordingFiles &recorder() { return mRecorder; }
    // A file laid in place while the objects are stopped (not recorded).
    void put(const std::string &path, const std::string &content) { mTree.put(path, content); }
    Files files() const { return mTree.files(); }

  private:
    ScopedEnv mRootEnv;
    MemoryTree mTree;
    RecordingFiles mRecorder;
    std::unique_ptr<ScreenScaleManager> mScale;
    std::unique_ptr<DisplayManager> mDm;
    std::unique_ptr<CommandListener> mListener;
    DisplayReplyClient mClient;
    std::atomic<long long> mNow{1000};
    int mSeq = 0;
};

// What start-up made of a state.
struct Recovered {
    std::string taken;         // every interface: enable, mode, chosen mode
    std::string modes;         // the driver's mode attributes after start-up
    Strings errors;            // what was logged at error priority about the two files
    bool recordThere = false;  // the trial record before start-up
    bool recordMalformed = false;
    std::vector<std::string> recordEntries;
    Strings leftAfter;  // trial record or temporary files left after start-up
};

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\0')) s.pop_back();
    return s;
}

// The sweep starts the daemon a few hundred times: its log is not shown.
void quiet() {
    Log::setCapture([](int, int, const char *, const char *) {});
}

Recovered recover(const Device &device, const Files &state) {
    Recovered out;
    ScopedEnv root("LUMENARD_ROOT", device.root().c_str());
    MemoryTree tree;
    for (const auto &[path, content] : state) tree.put(path, content);
    FileSystem::setBackend(&tree);
    std::vector<std::string> errors;
    Log::setCapture([&](int, int prio, const char *, const char *msg) {
        const std::string m = msg;
        if (prio >= ANDROID_LOG_ERROR && (m.find("display.cfg") != std::string::npos ||
                                          m.find("display.trial") != std::string::npos ||
                                          m.find("boot parameter") != std::string::npos ||
                                          m.find(" error") != std::string::npos))
            errors.push_back(m);
    });
    // The trial record as start-up reads it.
    TrialRecord::Entry entries[TrialRecord::kEntriesMax];
    int count = 0;
    out.recordThere = TrialRecord::load(entries, &count, &out.recordMalformed);
    for (int i = 0; i < count; ++i)
        out.recordEntries.push_back(std::to_string(entries[i].display) + "," +
                                    std::to_string(entries[i].type) + "," + entries[i].mode);
    {
        LeftoverTempFiles::removeAll();
        DisplayManager dm;
        std::ostringstream taken;
        for (const DisplayNode *list : {dm.mMainDisplayList, dm.mAuxDisplayList})
            for (const DisplayNode *n = list; n != nullptr; n = n->next)
                taken << n->path << " e" << n->enable << " " << n->mode << " (" << n->chosen
                      << "); ";
        out.taken = taken.str();
    }
    quiet();
    FileSystem::setBackend(nullptr);
    out.errors = errors;
    for (const auto &[path, content] : tree.files()) {
        if (startsWith(path, device.root() + "/sys/class/display/") && path.size() > 5 &&
            path.compare(path.size() - 5, 5, "/mode") == 0)
            out.modes += path.substr(device.root().size()) + "=" + trimmed(content) + " ";
        if (path == device.trial() || path == device.marker() ||
            (startsWith(path, device.root() + "/cache/") &&
             path.find(".tmp.") != std::string::npos))
            out.leftAfter.push_back(path.substr(device.root().size()));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Scenarios: commands run before the recording (the old state), then the
// recorded step.

struct Scenario {
    enum Kind { kSave, kTrial };
    // kCutShort: the commands save a new choice; the record is then put
    // back as it was before them and the save's marker left, and the
    // recorded step is the start-up on that.
    enum Step { kCommands, kExpire, kRestart, kCutShort };
    const char *name;
    const char *profile;
    Kind kind;
    Strings setup;  // before the recording
    Step step;
    Strings commands;  // the recorded commands (kCommands)
    // kTrial: the interface's mode attribute, the mode it had before the
    // trial and the trial's mode; confirmed: the recorded step confirms it.
    std::string modeAttr;
    std::string before;
    std::string trialMode;
    bool confirms = false;
};

const Scenario kScenarios[] = {
    {"save over a saved choice",
     "stb",
     Scenario::kSave,
     {"mode set 0 HDMI 720x576p-50", "mode set 0 TV 720x480i-60", "utils save",
      "mode set 0 HDMI 1280x720p-60", "mode set 0 TV 720x576i-50"},
     Scenario::kCommands,
     {"utils save"},
     "",
     "",
     ""},
    {"save of both displays over a saved choice",
     "dual",
     Scenario::kSave,
     {"mode set 0 HDMI 720x576p-50", "mode set 1 VGA 800x600p-60", "utils save",
      "mode set 0 HDMI 1280x720p-60", "mode set 1 VGA 1024x768p-60"},
     Scenario::kCommands,
     {"utils save"},
     "",
     "",
     ""},
    // The start-up after a save cut short between its file and its record:
    // the new file, the old record and the save's marker; start-up takes
    // the new pair from every state of its repair.
    {"restart after a save cut short",
     "dual",
     Scenario::kSave,
     {"mode set 0 HDMI 720x576p-50", "mode set 1 VGA 800x600p-60", "utils save"},
     Scenario::kCutShort,
     {"mode set 0 HDMI 1280x720p-60", "mode set 1 VGA 1024x768p-60", "utils save"},
     "",
     "",
     ""},
    {"trial started",
     "stb",
     Scenario::kTrial,
     {},
     Scenario::kCommands,
     {"mode try 0 HDMI 1280x720p-60 30"},
     "/sys/class/display/hdmi0/mode",
     "1920x1080p-60",
     "1280x720p-60"},
    {"trial confirmed",
     "stb",
     Scenario::kTrial,
     {"mode try 0 HDMI 1280x720p-60 30"},
     Scenario::kCommands,
     {"mode confirm 0"},
     "/sys/class/display/hdmi0/mode",
     "1920x1080p-60",
     "1280x720p-60",
     true},
    {"trial reverted",
     "stb",
     Scenario::kTrial,
     {"mode try 0 HDMI 1280x720p-60 30"},
     Scenario::kCommands,
     {"mode revert 0"},
     "/sys/class/display/hdmi0/mode",
     "1920x1080p-60",
     "1280x720p-60"},
    {"trial expired",
     "stb",
     Scenario::kTrial,
     {"mode try 0 HDMI 1280x720p-60 30"},
     Scenario::kExpire,
     {},
     "/sys/class/display/hdmi0/mode",
     "1920x1080p-60",
     "1280x720p-60"},
    {"trial restored by a restart",
     "stb",
     Scenario::kTrial,
     {"mode try 0 HDMI 1280x720p-60 30"},
     Scenario::kRestart,
     {},
     "/sys/class/display/hdmi0/mode",
     "1920x1080p-60",
     "1280x720p-60"},
};

std::string fileOr(const Files &files, const std::string &path) {
    const auto it = files.find(path);
    return it == files.end() ? "<none>" : it->second;
}

struct Recording {
    Files before;  // the disk when the recording began
    Files after;   // and when it ended
    Ops ops;
};

Recording record(const Device &device, const Scenario &s) {
    Recording r;
    Daemon daemon(device, device.files());
    for (const std::string &c : s.setup) {
        const std::string reply = daemon.send(c);
        EXPECT_EQ(reply[0], '2') << s.name << ": " << c << " answered " << reply;
    }
    r.before = daemon.files();
    daemon.recorder().clear();
    switch (s.step) {
        case Scenario::kCommands:
            for (const std::string &c : s.commands) {
                const std::string reply = daemon.send(c);
                EXPECT_EQ(reply[0], '2') << s.name << ": " << c << " answered " << reply;
            }
            break;
        case Scenario::kExpire:
            daemon.expire();
            break;
        case Scenario::kRestart:
            daemon.stop();
            daemon.recorder().clear();
            daemon.start();
            break;
        case Scenario::kCutShort: {
            for (const std::string &c : s.commands) {
                const std::string reply = daemon.send(c);
                EXPECT_EQ(reply[0], '2') << s.name << ": " << c << " answered " << reply;
            }
            daemon.stop();
            daemon.put(device.partition(), fileOr(r.before, device.partition()));
            daemon.put(device.marker(), "");
            r.before = daemon.files();
            daemon.recorder().clear();
            daemon.start();
            break;
        }
    }
    // The objects go first: the trial timer's thread is joined, so that the
    // record's write it may still be making is in the recording.
    daemon.stop();
    r.ops = daemon.recorder().ops();
    r.after = daemon.files();
    return r;
}

struct Size {
    long scenarios = 0;
    long cuts = 0;
    long states = 0;
    long combinations = 0;
};

// Runs start-up on every state of every cut point of a recording; the rule
// breaks found, one text each (the first few of each kind are enough).
Strings sweep(const Device &device, const Scenario &s, const Recording &r, Size *size) {
    Strings found;
    auto report = [&](size_t cut, const std::string &what) {
        if (found.size() < 20)
            found.push_back(std::string(s.name) + ", cut " + std::to_string(cut) + ": " + what);
    };
    const CrashModel model(device.root(), device.partition());
    const size_t reply = replyAt(r.ops);
    if (getenv("CRASH_STATES_VERBOSE") != nullptr)
        for (const Op &op : r.ops)
            printf("  %s: %s\n", s.name, describe(op, device.root()).c_str());

    // For a save, the driver starts over after the cut, as the device comes
    // up (its attributes as before any command); for a trial it holds the
    // mode last written.
    auto restart = [&](Files state) {
        if (s.kind == Scenario::kSave)
            for (const auto &[path, content] : device.files())
                if (startsWith(path, device.root() + "/sys/")) state[path] = content;
        return recover(device, state);
    };
    // The two ends, and what start-up takes from each.
    const Recovered oldEnd = restart(r.before);
    const Recovered newEnd = restart(r.after);
    // A start-up after a save cut short takes the new pair at once: its
    // old end is the new file with the old record.
    const bool cutShort = s.step == Scenario::kCutShort;
    if (cutShort) {
        EXPECT_EQ(oldEnd.taken, newEnd.taken) << s.name << ": the marker does not let the file win";
        EXPECT_NE(fileOr(r.before, device.partition()), fileOr(r.after, device.partition()))
            << s.name;
    } else if (s.kind == Scenario::kSave) {
        Files blank = r.before;
        blank.erase(device.cfg());
        blank[device.partition()] = std::string(48, '\0');
        const Recovered byDefault = restart(blank);
        // The old and the new choice differ from each other and from a default,
        // so that taking one for the other is seen.
        EXPECT_NE(oldEnd.taken, newEnd.taken) << s.name;
        EXPECT_NE(oldEnd.taken, byDefault.taken) << s.name;
        EXPECT_NE(newEnd.taken, byDefault.taken) << s.name;
        EXPECT_NE(fileOr(r.before, device.cfg()), fileOr(r.after, device.cfg())) << s.name;
    }

    for (const size_t cut : cutPoints(r.ops)) {
        std::string problem;
        long combinations = 0;
        const std::vector<Files> states =
            model.states(r.before, r.ops, cut, &combinations, &problem);
        if (!problem.empty()) {
            report(cut, "the model cannot replay the recording: " + problem);
            continue;
        }
        ++size->cuts;
        size->states += static_cast<long>(states.size());
        size->combinations += combinations;
        const bool answered = cut >= reply;
        for (const Files &state : states) {
            const Recovered got = restart(state);
            if (!got.leftAfter.empty())
                report(cut, "left after start-up: " + got.leftAfter.front());
            if (s.kind == Scenario::kSave) {
                const std::string cfg = fileOr(state, device.cfg());
                const std::string rec = fileOr(state, device.partition());
                const std::string oldCfg = fileOr(r.before, device.cfg());
                const std::string newCfg = fileOr(r.after, device.cfg());
                const std::string oldRec = fileOr(r.before, device.partition());
                const std::string newRec = fileOr(r.after, device.partition());
                if (cfg != newCfg && (answered || cfg != oldCfg))
                    report(cut, "display.cfg is neither " +
                                    std::string(answered ? "" : "the old nor ") +
                                    "the new one: \"" + cfg + "\"");
                if (rec != newRec && (answered || rec != oldRec))
                    report(cut, "the boot record is neither " +
                                    std::string(answered ? "" : "the old nor ") + "the new one");
                if (got.taken != newEnd.taken && (answered || got.taken != oldEnd.taken))
                    report(cut, "start-up took " + got.taken + "instead of " +
                                    (answered ? "" : oldEnd.taken + "or ") + newEnd.taken);
                if (!got.errors.empty()) report(cut, "start-up logged " + got.errors.front());
            } else {
                if (got.recordMalformed) report(cut, "the trial record reads back malformed");
                std::vector<std::string> written;
                for (const auto &[path, content] : state)
                    if (path == device.trial()) written.push_back(content);
                if (got.recordThere) {
                    const std::string whole = fileOr(r.before, device.trial()) != "<none>"
                                                  ? fileOr(r.before, device.trial())
                                                  : fileOr(r.after, device.trial());
                    if (written.empty() || written.front() != whole)
                        report(cut, "the trial record is not whole: \"" +
                                        (written.empty() ? std::string() : written.front()) + "\"");
                }
                for (const std::string &e : got.errors)
                    if (e.find("display.trial") != std::string::npos)
                        report(cut, "start-up logged " + e);
                const std::string before = s.modeAttr + "=" + s.before + " ";
                const std::string confirmed = s.modeAttr + "=" + s.trialMode + " ";
                if (getenv("CRASH_STATES_VERBOSE") != nullptr)
                    printf("    cut %zu: %s\n", cut, got.modes.c_str());
                const bool setBack = got.modes.find(before) != std::string::npos;
                const bool keptConfirmed = got.modes.find(confirmed) != std::string::npos;
                // Before the confirm began, the trial was nobody's choice;
                // once it was answered, it is the confirmed mode.
                const bool mayKeep = s.confirms && cut > 0;
                const bool mustKeep = s.confirms && answered;
                if (mustKeep ? !keptConfirmed : !(setBack || (mayKeep && keptConfirmed)))
                    report(cut, "start-up left " + got.modes + "(" +
                                    (mustKeep ? "the confirmed " + s.trialMode
                                              : "the pre-trial " + s.before +
                                                    (mayKeep ? " or the confirmed " + s.trialMode
                                                             : "")) +
                                    " was due)");
            }
        }
    }
    return found;
}

// ---------------------------------------------------------------------------
// Broken protocols: a recording with calls dropped or moved.

bool isTemp(const Op &op) {
    return op.path.find(".tmp.") != std::string::npos;
}
// The save's own file calls, apart from those of its marker.
bool isCfgTemp(const Op &op) {
    return op.path.find("/display.cfg.tmp.") != std::string::npos;
}
bool isCfgRename(const Op &op, const Device &d) {
    return op.kind == Op::kRename && op.to == d.cfg();
}
bool onMarker(const Op &op, const Device &d) {
    return startsWith(op.path, d.marker()) || op.to == d.marker();
}
bool onTrialRecord(const Op &op, const Device &d) {
    return op.path == d.trial();
}
size_t findOp(const Ops &ops, const std::function<bool(const Op &)> &match, size_t from = 0) {
    for (size_t i = from; i < ops.size(); ++i)
        if (match(ops[i])) return i;
    return ops.size();
}

struct Broken {
    const char *name;
    const char *scenario;
    // Makes the broken recording from the right one; false when the
    // recording lacks the calls it needs (a fault of the table).
    std::function<bool(Ops *, const Device &)> breakIt;
};

bool dropFirst(Ops *ops, const std::function<bool(const Op &)> &match) {
    const size_t i = findOp(*ops, match);
    if (i == ops->size()) return false;
    ops->erase(ops->begin() + static_cast<long>(i));
    return true;
}

// Moves the first call match finds to just after the first call after finds
// (after it, or before it when before is set).
bool moveOp(Ops *ops, const std::function<bool(const Op &)> &match,
            const std::function<bool(const Op &)> &to, bool before) {
    const size_t i = findOp(*ops, match);
    if (i == ops->size()) return false;
    const Op moved = (*ops)[i];
    ops->erase(ops->begin() + static_cast<long>(i));
    const size_t j = findOp(*ops, to);
    if (j == ops->size()) return false;
    ops->insert(ops->begin() + static_cast<long>(before ? j : j + 1), moved);
    return true;
}

const Broken kBroken[] = {
    {"no flush of the temporary file", "save over a saved choice",
     [](Ops *ops, const Device &) {
         return dropFirst(ops, [](const Op &o) { return o.kind == Op::kFlush && isCfgTemp(o); });
     }},
    // Over both displays: the marker's removal flushes the folder too, and
    // what a cut before it may show is the old file with the new record.
    {"no flush of the folder after the rename", "save of both displays over a saved choice",
     [](Ops *ops, const Device &d) {
         const size_t rename = findOp(*ops, [&](const Op &o) { return isCfgRename(o, d); });
         const size_t flush = findOp(
             *ops, [](const Op &o) { return o.kind == Op::kFolderFlush; }, rename);
         if (flush == ops->size()) return false;
         ops->erase(ops->begin() + static_cast<long>(flush));
         return true;
     }},
    {"the rename before the flush", "save over a saved choice",
     [](Ops *ops, const Device &d) {
         return moveOp(
             ops, [](const Op &o) { return o.kind == Op::kFlush && isCfgTemp(o); },
             [&](const Op &o) { return isCfgRename(o, d); }, false);
     }},
    {"no flush of the boot record", "save over a saved choice",
     [](Ops *ops, const Device &) {
         return dropFirst(ops, [](const Op &o) { return o.kind == Op::kPartitionFlush; });
     }},
    {"no marker", "save of both displays over a saved choice",
     [](Ops *ops, const Device &d) {
         const size_t before = ops->size();
         ops->erase(
             std::remove_if(ops->begin(), ops->end(), [&](const Op &o) { return onMarker(o, d); }),
             ops->end());
         return ops->size() < before;
     }},
    {"the marker removed before the record is flushed", "save of both displays over a saved choice",
     [](Ops *ops, const Device &d) {
         return moveOp(
             ops, [&](const Op &o) { return o.kind == Op::kUnlink && o.path == d.marker(); },
             [](const Op &o) { return o.kind == Op::kPartitionFlush; }, true);
     }},
    {"the marker not flushed into its folder before the file is replaced",
     "save of both displays over a saved choice",
     [](Ops *ops, const Device &d) {
         const size_t made =
             findOp(*ops, [&](const Op &o) { return o.kind == Op::kRename && o.to == d.marker(); });
         const size_t flush = findOp(
             *ops, [](const Op &o) { return o.kind == Op::kFolderFlush; }, made);
         if (flush == ops->size()) return false;
         ops->erase(ops->begin() + static_cast<long>(flush));
         return true;
     }},
    {"the repair removes the marker before the record is flushed", "restart after a save cut short",
     [](Ops *ops, const Device &d) {
         return moveOp(
             ops, [&](const Op &o) { return o.kind == Op::kUnlink && o.path == d.marker(); },
             [](const Op &o) { return o.kind == Op::kPartitionFlush; }, true);
     }},
    {"the trial's mode written before its record is flushed", "trial started",
     [](Ops *ops, const Device &) {
         return moveOp(
             ops,
             [](const Op &o) {
                 return o.kind == Op::kWrite && !isTemp(o) &&
                        o.path.find("/hdmi0/mode") != std::string::npos;
             },
             [](const Op &o) { return o.kind == Op::kFlush && isTemp(o); }, true);
     }},
    {"the record removed before the revert wrote its mode back", "trial reverted",
     [](Ops *ops, const Device &d) {
         return moveOp(
             ops, [&](const Op &o) { return o.kind == Op::kUnlink && onTrialRecord(o, d); },
             [](const Op &o) {
                 return o.kind == Op::kWrite && o.path.find("/hdmi0/mode") != std::string::npos;
             },
             true);
     }},
    {"the record removed before the expiry wrote its mode back", "trial expired",
     [](Ops *ops, const Device &d) {
         return moveOp(
             ops, [&](const Op &o) { return o.kind == Op::kUnlink && onTrialRecord(o, d); },
             [](const Op &o) {
                 return o.kind == Op::kWrite && o.path.find("/hdmi0/mode") != std::string::npos;
             },
             true);
     }},
    {"the record removed before the restart set its mode back", "trial restored by a restart",
     [](Ops *ops, const Device &d) {
         // The set-back is the last write of the mode at start-up.
         size_t last = ops->size();
         for (size_t i = 0; i < ops->size(); ++i)
             if ((*ops)[i].kind == Op::kWrite &&
                 (*ops)[i].path.find("/hdmi0/mode") != std::string::npos)
                 last = i;
         const size_t unlink = findOp(
             *ops, [&](const Op &o) { return o.kind == Op::kUnlink && onTrialRecord(o, d); });
         if (last == ops->size() || unlink == ops->size() || unlink < last) return false;
         const Op moved = (*ops)[unlink];
         ops->erase(ops->begin() + static_cast<long>(unlink));
         ops->insert(ops->begin() + static_cast<long>(last), moved);
         return true;
     }},
};

const Scenario &scenarioNamed(const std::string &name) {
    for (const Scenario &s : kScenarios)
        if (name == s.name) return s;
    ADD_FAILURE() << "no scenario " << name;
    return kScenarios[0];
}

class Devices {
  public:
    const Device &get(const std::string &profile) {
        auto &d = mDevices[profile];
        if (!d) d = std::make_unique<Device>(profile);
        return *d;
    }

  private:
    std::map<std::string, std::unique_ptr<Device>> mDevices;
};

TEST(CrashStates, EveryStateOfEverySaveAndTrialRecordRecoversToTheOldOrTheNew) {
    Devices devices;
    Size size;
    quiet();
    for (const Scenario &s : kScenarios) {
        SCOPED_TRACE(s.name);
        const Device &device = devices.get(s.profile);
        const Recording r = record(device, s);
        ASSERT_FALSE(r.ops.empty());
        const Size before = size;
        const Strings found = sweep(device, s, r, &size);
        ++size.scenarios;
        for (const std::string &f : found) ADD_FAILURE() << f;
        printf("crash states: %-45s %3ld cut points, %4ld states\n", s.name,
               size.cuts - before.cuts, size.states - before.states);
    }
    printf("crash states: %ld scenarios, %ld cut points, %ld states (%ld combinations)\n",
           size.scenarios, size.cuts, size.states, size.combinations);
    EXPECT_EQ(size.scenarios, static_cast<long>(std::size(kScenarios)));
    Log::setCapture({});
}

TEST(CrashStates, EveryBrokenProtocolOfTheTableIsReported) {
    Devices devices;
    quiet();
    for (const Broken &b : kBroken) {
        SCOPED_TRACE(b.name);
        const Scenario &s = scenarioNamed(b.scenario);
        const Device &device = devices.get(s.profile);
        Recording r = record(device, s);
        ASSERT_TRUE(b.breakIt(&r.ops, device)) << "the recording lacks the calls to break";
        Size size;
        const Strings found = sweep(device, s, r, &size);
        EXPECT_FALSE(found.empty()) << b.name << ": no state was reported";
        printf("broken protocol: %-60s %zu%s report(s), first: %s\n", b.name, found.size(),
               found.size() >= 20 ? "+" : "", found.empty() ? "-" : found.front().c_str());
    }
    Log::setCapture({});
}

}  // namespace
