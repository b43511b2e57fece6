#pragma once
// Files held in memory, keyed by host path, that take the daemon's file calls
// when installed with FileSystem::setBackend: a fuzz target's device tree
// without a kernel file operation per attribute. Files behave as regular
// files (an offset per open descriptor, writes past the end extend); folders
// are not kept, a file's parent always counts as present (opening one with
// O_DIRECTORY gives a descriptor that can be flushed and closed). Opening a
// missing file fails with ENOENT unless O_CREAT is given. A replaced or
// renamed-over file is a new one: descriptors open on the old content keep
// it, as on a disk.

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/FileSystem.h"

class MemoryTree : public FileSystem::Backend {
  public:
    // Descriptors handed out start here, far above any the kernel gives.
    static constexpr int kFirstFd = 1 << 28;

    // Creates or overwrites the file at path.
    void put(const std::string &path, const std::string &content);
    // Removes the file at path (open descriptors keep their content).
    void remove(const std::string &path);
    // Removes every file.
    void clear();
    // The content of the file at path; false when there is none.
    bool get(const std::string &path, std::string *content) const;
    // Every file with its content, by path in order.
    std::map<std::string, std::string> files() const;
    // Files and descriptors open now.
    size_t fileCount() const;
    size_t openCount() const;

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
    // The files directly in the folder (folders are not kept: a file deeper
    // down does not make one appear). Any folder can be listed.
    int listFolder(const char *path, const NameVisitor &visit) override;
    // Nothing to flush: the tree lives in memory.
    void sync() override {}
    // Puts data in place of the file at path in one step (what a finished
    // atomic replace leaves).
    int replace(const char *path, const void *data, size_t len, mode_t mode);

  private:
    struct Open {
        std::shared_ptr<std::string> content;  // null: a free slot
        off_t offset = 0;
        int access = 0;       // O_RDONLY, O_WRONLY or O_RDWR
        bool folder = false;  // opened with O_DIRECTORY: no reads or writes
    };
    // The slot of fd, or nullptr (errno EBADF) when fd is not open here or
    // was opened with the access mode refused (O_WRONLY for a read, say).
    Open *slot(int fd, int refused = -1);

    mutable std::mutex mLock;
    // Looked up by the caller's text, without a copy of it.
    struct PathHash {
        using is_transparent = void;
        size_t operator()(std::string_view path) const {
            return std::hash<std::string_view>{}(path);
        }
    };
    std::unordered_map<std::string, std::shared_ptr<std::string>, PathHash, std::equal_to<>> mFiles;
    std::vector<Open> mOpen;   // descriptor kFirstFd + i is mOpen[i]
    unsigned mTempSerial = 0;  // names createTemp makes
    // A free descriptor now open on content.
    int addOpen(std::shared_ptr<std::string> content, int access, bool folder);
};
