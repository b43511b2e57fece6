/*
 * Sends each file call through decide, which may pause it, counts it and rules whether it passes,
 * fails or comes up short. Apart from close, a call ruled to fail returns -1 with errno set and
 * never reaches the inner backend. open and createTemp record descriptor paths so that a fault on
 * a bare descriptor can name its file. One mutex guards the plan, the paths and the fault list.
 */
#include "sim/FaultyFiles.h"

#include <fcntl.h>

#include <cerrno>
#include <thread>

// Descriptor paths and pauses are kept: files opened before arming may still be in use, and slow
// stays in force.
void FaultyFiles::arm(const Plan &plan) {
    std::lock_guard<std::mutex> lock(mLock);
    mPlan = plan;
    mEligible = 0;
    mInjected = 0;
    mFaults.clear();
    for (auto &c : mCount) c = 0;
}

// Returns a copy, since other threads may add faults once the lock is released.
std::vector<FaultyFiles::Fault> FaultyFiles::faults() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mFaults;
}

void FaultyFiles::opened(int fd, const char *path) {
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(mLock);
    mPaths[fd] = path != nullptr ? path : "";
}

void FaultyFiles::closed(int fd) {
    std::lock_guard<std::mutex> lock(mLock);
    mPaths.erase(fd);
}

// Needs no lock because the pauses are atomic. A pause of zero turns the delay off.
void FaultyFiles::slow(Call call, std::chrono::microseconds pause) {
    mPause[call] = pause.count();
}

bool FaultyFiles::eligible(Call call, int openFlags) const {
    switch (mPlan.target) {
        case kAnyCall:
            return call != kClose && call != kSync;
        case kWrites:
            return call == kWrite;
        case kOpensToWrite:
            // The access mode is a field, not a single bit, so it is masked out before comparing;
            // O_RDWR counts as opening to write.
            return (call == kOpen && (openFlags & O_ACCMODE) != O_RDONLY) || call == kCreateTemp ||
                   call == kRename;
        case kTransfers:
            return call == kRead || call == kWrite;
    }
    return false;
}

FaultyFiles::Verdict FaultyFiles::decide(Call call, const char *path, int fd, int openFlags) {
    // Sleeps before taking the lock, so a slowed call does not hold up the others.
    if (const long long pause = mPause[call].load(); pause > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
    std::lock_guard<std::mutex> lock(mLock);
    ++mCount[call];
    if (!eligible(call, openFlags)) return kPass;
    const long n = ++mEligible;
    // With at 3, calls 1 and 2 pass and 3 is hit; call 4 passes unless the plan is persistent.
    if (mPlan.at <= 0 || n < mPlan.at || (n > mPlan.at && !mPlan.persistent)) return kPass;
    ++mInjected;
    std::string about = path != nullptr ? path : "";
    if (fd >= 0) {
        const auto it = mPaths.find(fd);
        if (it != mPaths.end()) about = it->second;
    }
    mFaults.push_back({call, std::move(about), openFlags, mPlan.shortTransfer,
                       mPlan.shortTransfer ? 0 : mPlan.error});
    // Only read and write act on kShort.
    if (mPlan.shortTransfer) return kShort;
    errno = mPlan.error;
    return kFail;
}

int FaultyFiles::open(const char *path, int flags) {
    if (decide(kOpen, path, -1, flags) == kFail) return -1;
    const int fd = mInner.open(path, flags);
    opened(fd, path);
    return fd;
}

ssize_t FaultyFiles::read(int fd, void *buf, size_t n) {
    switch (decide(kRead, nullptr, fd)) {
        case kFail:
            return -1;
        case kShort:
            // A request for 5 bytes becomes 2. One byte stays one, as a result of 0 would look
            // like the end of the file.
            return mInner.read(fd, buf, n > 1 ? n / 2 : n);
        case kPass:
            break;
    }
    return mInner.read(fd, buf, n);
}

ssize_t FaultyFiles::write(int fd, const void *data, size_t n) {
    switch (decide(kWrite, nullptr, fd)) {
        case kFail:
            return -1;
        case kShort:
            return mInner.write(fd, data, n > 1 ? n / 2 : n);
        case kPass:
            break;
    }
    return mInner.write(fd, data, n);
}

off_t FaultyFiles::seek(int fd, off_t offset, int whence) {
    if (decide(kSeek, nullptr, fd) == kFail) return -1;
    return mInner.seek(fd, offset, whence);
}

int FaultyFiles::close(int fd) {
    // The descriptor is released even when close reports a failure.
    const int r = mInner.close(fd);
    const Verdict verdict = decide(kClose, nullptr, fd);
    closed(fd);
    if (verdict == kFail) return -1;
    return r;
}

int FaultyFiles::access(const char *path, int mode) {
    if (decide(kAccess, path) == kFail) return -1;
    return mInner.access(path, mode);
}

int FaultyFiles::createTemp(char *pathTemplate, mode_t mode) {
    if (decide(kCreateTemp, pathTemplate) == kFail) return -1;
    const int fd = mInner.createTemp(pathTemplate, mode);
    // Runs after the inner call, so it keeps the name that call left in pathTemplate.
    opened(fd, pathTemplate);
    return fd;
}

int FaultyFiles::fsync(int fd) {
    if (decide(kFsync, nullptr, fd) == kFail) return -1;
    return mInner.fsync(fd);
}

int FaultyFiles::rename(const char *from, const char *to) {
    if (decide(kRename, to) == kFail) return -1;
    return mInner.rename(from, to);
}

int FaultyFiles::unlink(const char *path) {
    if (decide(kUnlink, path) == kFail) return -1;
    return mInner.unlink(path);
}

int FaultyFiles::listFolder(const char *path, const NameVisitor &visit) {
    if (decide(kList, path) == kFail) return -1;
    return mInner.listFolder(path, visit);
}
void FaultyFiles::sync() {
    // The verdict is not needed, as no target takes kSync; a pause set with slow still applies.
    decide(kSync, nullptr);
}
