/*
 * Puts a test in controlled surroundings and records what the code under test does there. TempDir
 * and ScopedEnv undo their change on destruction. LogCapture and IoRecorder install a callback
 * that appends to a mutex-guarded vector; their queries filter a copy of it, so the lock is not
 * held while they work. The environment and both callbacks are shared by the whole process, so
 * overlapping users affect each other.
 */
#include "support/TestEnv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/Log.h"
#include "platform/host/Log.h"

TempDir::TempDir() {
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/lumenard-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own NUL.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    mPath = buf.data();
}

TempDir::~TempDir() {
    removeTree(mPath);
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : mName(name) {
    const char *old = getenv(name);
    mHadOld = old != nullptr;
    // Copied before the change below, which may invalidate the pointer from getenv.
    if (mHadOld) mOld = old;
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
    if (mName == "LUMENARD_LOG") Log::reopen();
}

ScopedEnv::~ScopedEnv() {
    // An old value that was empty is put back as empty, not unset.
    if (mHadOld)
        setenv(mName.c_str(), mOld.c_str(), 1);
    else
        unsetenv(mName.c_str());
    if (mName == "LUMENARD_LOG") Log::reopen();
}

LogCapture::LogCapture() {
    Log::setCapture([this](int bufId, int prio, const char *tag, const char *msg) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.push_back({bufId, prio, tag, msg});
    });
}

LogCapture::~LogCapture() {
    // The callback holds this, so it must go before the object does. An enclosing capture is not
    // put back, so captures cannot nest.
    Log::setCapture({});
}

std::vector<LogEntry> LogCapture::entries() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries;
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    for (const auto &e : entries()) out.push_back(e.msg);
    return out;
}

int LogCapture::count(const std::string &msg) const {
    int n = 0;
    for (const auto &e : entries()) n += e.msg == msg;
    return n;
}

int LogCapture::count(int prio, const std::string &tag, const std::string &msg) const {
    int n = 0;
    for (const auto &e : entries()) n += e.prio == prio && e.tag == tag && e.msg == msg;
    return n;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.clear();
}

IoRecorder::IoRecorder() {
    IoTrace::setRecorder([this](IoTrace::Op op, const char *path, const char *data, size_t len) {
        std::lock_guard<std::mutex> lock(mMutex);
        // Built with len, so data holding NUL bytes is kept whole.
        mEvents.push_back({op, path, std::string(data, len)});
    });
}

IoRecorder::~IoRecorder() {
    IoTrace::setRecorder({});
}

std::vector<IoEvent> IoRecorder::events() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
}

std::vector<std::string> IoRecorder::writes() const {
    std::vector<std::string> out;
    for (const auto &e : events())
        if (e.op == IoTrace::Write) out.push_back(e.path + "=" + e.data);
    return out;
}

std::vector<std::string> IoRecorder::properties() const {
    std::vector<std::string> out;
    for (const auto &e : events())
        if (e.op == IoTrace::Property) out.push_back(e.path + "=" + e.data);
    return out;
}

std::vector<std::string> IoRecorder::texts() const {
    std::vector<std::string> out;
    for (const auto &e : events()) {
        // The value of op is itself the letter shown: a write of 1 to /a gives "w /a=1".
        std::string t = std::string(1, static_cast<char>(e.op)) + " " + e.path;
        if (e.op == IoTrace::Write || e.op == IoTrace::Property) t += "=" + e.data;
        out.push_back(t);
    }
    return out;
}

void IoRecorder::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.clear();
}

void makeDirs(const std::string &path) {
    std::filesystem::create_directories(path);
}

void writeFile(const std::string &path, const std::string &content) {
    auto parent = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent, and there is nothing to create.
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened gives an empty text, just like an empty file.
    ss << in.rdbuf();
    return ss.str();
}

bool fileExists(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

void removeTree(const std::string &path) {
    std::error_code ec;
    // With ec, file system errors are dropped instead of thrown, which suits the destructor of
    // TempDir.
    std::filesystem::remove_all(path, ec);
}

void storeProperty(const std::string &root, const char *name, const char *value) {
    if (value != nullptr) writeFile(root + "/data/property/" + name, value);
}

std::string storedProperty(const std::string &root, const char *name) {
    const std::string path = root + "/data/property/" + name;
    // Tells a value stored as empty text from one never stored.
    return fileExists(path) ? readFile(path) : "<unset>";
}
