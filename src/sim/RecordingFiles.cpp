/*
 * Forwards file calls to an inner backend and logs the successful ones that alter stored data, so
 * that the order of effects can be replayed. The inner backend is called without mLock held; the
 * lock covers only the bookkeeping that follows. A map from name to number and a map from
 * descriptor to open entry tie each logged operation to a file. An open or createTemp fills both,
 * writes and flushes look up the descriptor, and rename and unlink change only the names, so open
 * descriptors keep their number.
 */
#include "sim/RecordingFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Leaves offset 0 and both bytes and to empty; callers fill in what their kind needs.
RecordingFiles::Op opOf(RecordingFiles::Op::Kind kind, int file, const std::string &path) {
    RecordingFiles::Op op;
    op.kind = kind;
    op.file = file;
    op.path = path;
    return op;
}

}  // namespace

void RecordingFiles::addPartition(const std::string &hostPath) {
    std::lock_guard<std::mutex> lock(mLock);
    // Must come before the path is opened: open copies this into the descriptor's entry, and one
    // already open is not looked at again.
    mPartitions.insert(hostPath);
}

void RecordingFiles::clear() {
    std::lock_guard<std::mutex> lock(mLock);
    mOps.clear();
    // A file is seen afresh by the next recording, which starts from it.
    mFiles.clear();
}

void RecordingFiles::mark(const std::string &text) {
    std::lock_guard<std::mutex> lock(mLock);
    Op op = opOf(Op::kMark, -1, "");
    op.to = text;
    mOps.push_back(std::move(op));
}

std::vector<RecordingFiles::Op> RecordingFiles::ops() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mOps;
}

// Call with mLock held. Numbers only count up, and clear does not restart them, so a file numbered
// after a clear cannot share a number with a descriptor still open from before.
int RecordingFiles::fileAt(const std::string &path, bool *isNew) {
    const auto it = mFiles.find(path);
    *isNew = it == mFiles.end();
    if (!*isNew) return it->second;
    const int file = mNextFile++;
    mFiles[path] = file;
    return file;
}

int RecordingFiles::open(const char *path, int flags) {
    // Whether the open creates the file is known only from before it.
    const bool existed = mInner.access(path, F_OK) == 0;
    const int fd = mInner.open(path, flags);
    if (fd < 0) return fd;
    // The bookkeeping below allocates and may disturb errno, so the inner call's value is put back
    // before returning.
    const int saved = errno;
    std::lock_guard<std::mutex> lock(mLock);
    Open o;
    o.path = path;
    // A folder skips this block and keeps file number -1, which is how fsync tells it from a file.
    if ((flags & O_DIRECTORY) == 0) {
        o.partition = mPartitions.count(o.path) != 0;
        bool isNew = false;
        // Forgetting the stale name makes fileAt hand out a new number, so writes to the new file
        // are not credited to the removed one.
        if (!existed) mFiles.erase(o.path);  // a file gone meanwhile is not this one
        o.file = fileAt(o.path, &isNew);
        if (isNew || !existed)
            mOps.push_back(opOf(existed ? Op::kOpen : Op::kCreate, o.file, o.path));
        // The truncation goes with the first write, as one step.
        o.truncate = existed && (flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY;
    }
    mOpen[fd] = std::move(o);
    errno = saved;
    return fd;
}

ssize_t RecordingFiles::read(int fd, void *buf, size_t n) {
    return mInner.read(fd, buf, n);
}

ssize_t RecordingFiles::write(int fd, const void *data, size_t n) {
    // Asked before the write, which moves the offset on. The recorded offset has to be where the
    // bytes begin.
    const off_t at = mInner.seek(fd, 0, SEEK_CUR);
    const ssize_t r = mInner.write(fd, data, n);
    // A write of no bytes is not logged and leaves a pending truncation for a later write or for
    // close.
    if (r <= 0) return r;
    const int saved = errno;
    std::lock_guard<std::mutex> lock(mLock);
    const auto it = mOpen.find(fd);
    if (it != mOpen.end()) {
        Op op = opOf(it->second.partition ? Op::kPartitionWrite : Op::kWrite, it->second.file,
                     it->second.path);
        op.offset = at < 0 ? 0 : at;
        if (it->second.truncate) op.to = "truncate";
        // Cleared so that only the first write carries the cut; a second one marked so would wipe
        // the first when replayed.
        it->second.truncate = false;
        // Keeps the r bytes the inner backend accepted, not the n asked for, so a short write is
        // logged as it happened.
        op.bytes.assign(static_cast<const char *>(data), static_cast<size_t>(r));
        mOps.push_back(std::move(op));
    }
    errno = saved;
    return r;
}

off_t RecordingFiles::seek(int fd, off_t offset, int whence) {
    return mInner.seek(fd, offset, whence);
}

int RecordingFiles::close(int fd) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        const auto it = mOpen.find(fd);
        if (it != mOpen.end()) {
            // Still set when nothing was written since the open, as when a file is only emptied.
            // The cut is logged here, or it would be lost.
            if (it->second.truncate) {
                Op op = opOf(it->second.partition ? Op::kPartitionWrite : Op::kWrite,
                             it->second.file, it->second.path);
                op.to = "truncate";
                mOps.push_back(std::move(op));
            }
            // Dropped before the inner close: once that returns, another thread may be given the
            // same descriptor number, and a later erase would remove its entry.
            mOpen.erase(it);
        }
    }
    return mInner.close(fd);
}

int RecordingFiles::access(const char *path, int mode) {
    return mInner.access(path, mode);
}

int RecordingFiles::createTemp(char *pathTemplate, mode_t mode) {
    const int fd = mInner.createTemp(pathTemplate, mode);
    if (fd < 0) return fd;
    const int saved = errno;
    std::lock_guard<std::mutex> lock(mLock);
    Open o;
    o.path = pathTemplate;
    // The name was just created, so a number left from an earlier file of that name must not be
    // taken up again.
    mFiles.erase(o.path);
    bool isNew = false;
    o.file = fileAt(o.path, &isNew);
    mOps.push_back(opOf(Op::kCreate, o.file, o.path));
    mOpen[fd] = std::move(o);
    errno = saved;
    return fd;
}

int RecordingFiles::fsync(int fd) {
    const int r = mInner.fsync(fd);
    // A failed flush promises nothing about the disk, so it leaves no operation behind.
    if (r != 0) return r;
    std::lock_guard<std::mutex> lock(mLock);
    const auto it = mOpen.find(fd);
    if (it == mOpen.end()) return r;
    const Open &o = it->second;
    if (o.file < 0)
        mOps.push_back(opOf(Op::kFolderFlush, -1, o.path));
    else
        mOps.push_back(opOf(o.partition ? Op::kPartitionFlush : Op::kFlush, o.file, o.path));
    return r;
}

int RecordingFiles::rename(const char *from, const char *to) {
    const int r = mInner.rename(from, to);
    if (r != 0) return r;
    std::lock_guard<std::mutex> lock(mLock);
    bool isNew = false;
    // A source not seen before gets its number here, without a kOpen in the log.
    const int file = fileAt(from, &isNew);
    mFiles.erase(from);
    // Takes the name from any file it replaces. If a is file 1 and a.tmp is file 2, renaming a.tmp
    // to a leaves a as 2, while a descriptor open on the old a still logs as 1.
    mFiles[to] = file;
    Op op = opOf(Op::kRename, file, from);
    op.to = to;
    mOps.push_back(std::move(op));
    return r;
}

int RecordingFiles::unlink(const char *path) {
    const int r = mInner.unlink(path);
    if (r != 0) return r;
    std::lock_guard<std::mutex> lock(mLock);
    mFiles.erase(path);
    // Names the path only; file stays -1.
    mOps.push_back(opOf(Op::kUnlink, -1, path));
    return r;
}

int RecordingFiles::listFolder(const char *path, const NameVisitor &visit) {
    return mInner.listFolder(path, visit);
}
