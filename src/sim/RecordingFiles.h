#pragma once
// A file-call backend that passes every call to another one (a MemoryTree,
// the kernel) and keeps, in order, the calls that change what a disk holds:
// creations, writes (with their offset and bytes), flushes of a file,
// renames, removals, flushes of a folder, and the writes and flushes of the
// raw partitions it was told of. Reads, seeks and closes change nothing on a
// disk and are not kept. A test rebuilds from the recording the states a
// power cut could leave.
//
// Each file gets a number when it is first seen (created, or opened while it
// exists); a rename carries it to the new name, so that a write or a flush
// made through a descriptor names the file whatever its name is by then.

#include <sys/types.h>

#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/FileSystem.h"

class RecordingFiles : public FileSystem::Backend {
  public:
    struct Op {
        enum Kind {
            kOpen,            // a file that was there is seen for the first time
            kCreate,          // a new file at path
            kWrite,           // bytes at offset of file
            kFlush,           // the file's data flushed
            kRename,          // path becomes to (the file it named moves)
            kUnlink,          // path removed
            kFolderFlush,     // the folder path flushed (its names durable)
            kPartitionWrite,  // bytes at offset of a raw partition
            kPartitionFlush,  // the partition flushed
            kMark,            // a point the test marks (a reply sent, say)
        };
        Kind kind = kMark;
        int file = -1;     // the file's number (kOpen .. kFlush, partitions)
        std::string path;  // the file's name when the call was made; the folder
        // kRename: the new name; kMark: the mark's text; a write: "truncate"
        // when the file was cut at 0 first (opened with O_TRUNC; a truncation
        // without a write comes as a write of no bytes).
        std::string to;
        off_t offset = 0;
        std::string bytes;
    };

    explicit RecordingFiles(FileSystem::Backend &inner) : mInner(inner) {}

    // Paths whose writes and flushes are those of a raw partition.
    void addPartition(const std::string &hostPath);
    // Empties the recording; the files open then keep their numbers, every
    // other file is seen afresh (a kOpen or a kCreate) by the next one.
    void clear();
    // Appends a mark, for the test to find a point of the recording.
    void mark(const std::string &text);
    std::vector<Op> ops() const;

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

  private:
    struct Open {
        int file = -1;  // -1: a folder
        std::string path;
        bool partition = false;
        bool truncate = false;  // opened with O_TRUNC, not written yet
    };
    // The number of the file at path, given one when new.
    int fileAt(const std::string &path, bool *isNew);

    FileSystem::Backend &mInner;
    mutable std::mutex mLock;
    std::vector<Op> mOps;
    std::set<std::string> mPartitions;
    std::unordered_map<std::string, int> mFiles;  // name -> number
    std::unordered_map<int, Open> mOpen;          // descriptor -> what it is on
    int mNextFile = 1;
};
