#pragma once
// Test helpers: temporary folders on tmpfs, scoped environment settings,
// log capture, the attribute trace, and small file utilities.

#include <mutex>
#include <string>
#include <vector>

#include "base/IoTrace.h"

// A fresh folder (on /dev/shm when there is one), removed with its content.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return mPath; }
    std::string operator/(const std::string &rel) const { return mPath + "/" + rel; }

  private:
    std::string mPath;
};

// Sets (or with nullptr, unsets) an environment variable for its lifetime.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    std::string mName;
    std::string mOld;
    bool mHadOld;
};

struct LogEntry {
    int bufId;
    int prio;
    std::string tag;
    std::string msg;
};

// Collects every log message while it lives.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    std::vector<LogEntry> entries() const;
    // Messages only, in order.
    std::vector<std::string> messages() const;
    // Number of messages equal to msg (optionally with tag and priority).
    int count(const std::string &msg) const;
    int count(int prio, const std::string &tag, const std::string &msg) const;
    bool contains(const std::string &msg) const { return count(msg) > 0; }
    void clear();

  private:
    mutable std::mutex mMutex;
    std::vector<LogEntry> mEntries;
};

struct IoEvent {
    IoTrace::Op op;
    std::string path;
    std::string data;
    bool operator==(const IoEvent &o) const {
        return op == o.op && path == o.path && data == o.data;
    }
};

// Records the attribute trace while it lives.
class IoRecorder {
  public:
    IoRecorder();
    ~IoRecorder();
    std::vector<IoEvent> events() const;
    // Only the data writes, as "path=data" texts in order.
    std::vector<std::string> writes() const;
    // Only the property sets, as "name=value" texts in order.
    std::vector<std::string> properties() const;
    // Every event as a short text: "R path", "W path", "B path", "C command",
    // "w path=data", "P name=value".
    std::vector<std::string> texts() const;
    void clear();

  private:
    mutable std::mutex mMutex;
    std::vector<IoEvent> mEvents;
};

// File helpers on host paths; writeFile creates missing parent folders.
void writeFile(const std::string &path, const std::string &content);
std::string readFile(const std::string &path);
bool fileExists(const std::string &path);
void makeDirs(const std::string &path);
void removeTree(const std::string &path);

// The property store under a root ($ROOT/data/property, LUMENARD_PROPERTIES unset):
// storeProperty writes a value (nullptr leaves it unset), storedProperty reads one
// back, "<unset>" when there is none.
void storeProperty(const std::string &root, const char *name, const char *value);
std::string storedProperty(const std::string &root, const char *name);
