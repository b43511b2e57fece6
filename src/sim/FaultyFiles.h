#pragma once
// A file-call backend that passes every call to another one (the kernel or a
// MemoryTree) and can fail one chosen call, counted from when it was armed:
// only that call (transient) or that call and every later one the plan's
// target takes (persistent). The error is any errno (EINTR among them, which the callers
// must ride out), or a short transfer: a read or write that moves half of
// what was asked for. A call can also be slowed, and every call is counted,
// so a test can see how many flushes a save makes or hold one up.

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/FileSystem.h"

class FaultyFiles : public FileSystem::Backend {
  public:
    enum Call {
        kOpen,
        kRead,
        kWrite,
        kSeek,
        kClose,
        kAccess,
        kCreateTemp,
        kFsync,
        kRename,
        kUnlink,
        kList,
        kSync,
        kCalls
    };
    // Which calls a fault may land on.
    enum Target {
        kAnyCall,       // every call but close and sync
        kWrites,        // write
        kOpensToWrite,  // open for writing, temporary file creation, rename
        kTransfers,     // read and write (for short transfers)
    };
    struct Plan {
        long at = 0;              // the at-th eligible call fails; 0: none does
        bool persistent = false;  // and every eligible call after it
        int error = EIO;          // the errno it fails with, when not short
        bool shortTransfer = false;
        Target target = kAnyCall;
    };

    explicit FaultyFiles(FileSystem::Backend &inner) : mInner(inner) {}

    // Starts counting afresh under plan.
    void arm(const Plan &plan);
    // Eligible calls seen since arm, and how many of them were failed.
    long eligibleCalls() const { return mEligible.load(); }
    long injected() const { return mInjected.load(); }
    // Calls of one kind since arm.
    long count(Call call) const { return mCount[call].load(); }
    // A call that was made to fail (or come up short), with the path it was
    // about: the path opened, the file a descriptor was opened on, the
    // destination of a rename.
    struct Fault {
        Call call;
        std::string path;
        int openFlags;  // of an open; 0 otherwise
        bool shortTransfer;
        int error;  // 0 for a short transfer
    };
    // The faults since arm, in order.
    std::vector<Fault> faults() const;
    // Holds every later call of one kind for pause before making it.
    void slow(Call call, std::chrono::microseconds pause);

    int open(const char *path, int flags) override;
    ssize_t read(int fd, void *buf, size_t n) override;
    ssize_t write(int fd, const void *data, size_t n) override;
    off_t seek(int fd, off_t offset, int whence) override;
    int close(int fd) override;
    int access(const char *path, int mode) override;
    int createTemp(char *pathTemplate, mode_t mode) override;
    int fsync(int fd) override;
    int rename(const char *from, const char *to) override;
    int unlink(const char *path) override;
    int listFolder(const char *path, const NameVisitor &visit) override;
    // Counted, never failed (the call cannot fail) and not passed on: what a
    // test writes needs no flush to a disk, and flushing every file system of
    // the machine would make each run wait on whatever else is writing.
    void sync() override;

  private:
    enum Verdict { kPass, kFail, kShort };
    // Counts a call and says what becomes of it: of a call on a path, or on
    // a descriptor (fd >= 0, its path looked up); openFlags: an open's flags.
    Verdict decide(Call call, const char *path, int fd = -1, int openFlags = 0);
    // Remembers or forgets what a descriptor was opened on.
    void opened(int fd, const char *path);
    void closed(int fd);
    bool eligible(Call call, int openFlags = 0) const;

    FileSystem::Backend &mInner;
    mutable std::mutex mLock;
    Plan mPlan;
    std::vector<Fault> mFaults;
    std::unordered_map<int, std::string> mPaths;  // open descriptors
    std::atomic<long> mEligible{0};
    std::atomic<long> mInjected{0};
    std::atomic<long> mCount[kCalls] = {};
    std::atomic<long long> mPause[kCalls] = {};  // microseconds
};
