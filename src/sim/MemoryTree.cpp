/*
 * Keeps a set of regular files in memory and answers POSIX-style file calls on them, setting errno
 * and returning -1 as the system calls do. Two tables carry the state, both guarded by mLock: a
 * map from path to shared content, and a vector of open slots, each with its own offset. An open
 * finds or makes the content and puts a second reference to it in a slot; reads, writes and seeks
 * then work through the slot alone, without the path. Whether an operation swaps the content
 * pointer or edits the string in place decides what descriptors already open will see.
 */
#include "sim/MemoryTree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

void MemoryTree::put(const std::string &path, const std::string &content) {
    std::lock_guard<std::mutex> lock(mLock);
    // A fresh string takes the place of the old pointer instead of being assigned into it, so a
    // descriptor open on the earlier content goes on reading that.
    mFiles[path] = std::make_shared<std::string>(content);
}

void MemoryTree::remove(const std::string &path) {
    std::lock_guard<std::mutex> lock(mLock);
    mFiles.erase(path);
}

void MemoryTree::clear() {
    std::lock_guard<std::mutex> lock(mLock);
    mFiles.clear();
}

bool MemoryTree::get(const std::string &path, std::string *content) const {
    std::lock_guard<std::mutex> lock(mLock);
    const auto it = mFiles.find(path);
    // On a miss *content is left as the caller had it.
    if (it == mFiles.end()) return false;
    *content = *it->second;
    return true;
}

std::map<std::string, std::string> MemoryTree::files() const {
    std::lock_guard<std::mutex> lock(mLock);
    std::map<std::string, std::string> out;
    for (const auto &[path, content] : mFiles) out.emplace(path, *content);
    return out;
}

size_t MemoryTree::fileCount() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mFiles.size();
}

size_t MemoryTree::openCount() const {
    std::lock_guard<std::mutex> lock(mLock);
    size_t n = 0;
    // Closed slots stay in the vector for reuse, so its size is not the number of open
    // descriptors.
    for (const Open &o : mOpen)
        if (o.content) ++n;
    return n;
}

// Call with mLock held, and use the result before letting go: addOpen may grow mOpen, which moves
// the slots.
MemoryTree::Open *MemoryTree::slot(int fd, int refused) {
    if (fd < kFirstFd || static_cast<size_t>(fd - kFirstFd) >= mOpen.size()) {
        errno = EBADF;
        return nullptr;
    }
    Open &o = mOpen[static_cast<size_t>(fd - kFirstFd)];
    // The default for refused, -1, equals none of the three access modes, so seek, close and fsync
    // accept a descriptor opened in any of them.
    if (!o.content || o.access == refused) {
        errno = EBADF;
        return nullptr;
    }
    return &o;
}

int MemoryTree::open(const char *path, int flags) {
    std::lock_guard<std::mutex> lock(mLock);
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    // Decided before the lookup, so any non-empty path opens as a folder. The empty string is
    // there because a slot with null content counts as free, and O_RDONLY makes write refuse the
    // descriptor.
    if ((flags & O_DIRECTORY) != 0) return addOpen(std::make_shared<std::string>(), O_RDONLY, true);
    auto it = mFiles.find(std::string_view(path));
    if (it == mFiles.end()) {
        if ((flags & O_CREAT) == 0) {
            errno = ENOENT;
            return -1;
        }
        it = mFiles.emplace(path, std::make_shared<std::string>()).first;
    }
    const int access = flags & O_ACCMODE;
    // Cut in place, unlike put and replace: other descriptors open on this file see it empty at
    // once, while their offsets stay where they were.
    if ((flags & O_TRUNC) != 0 && access != O_RDONLY) it->second->clear();
    return addOpen(it->second, access, false);
}

// Call with mLock held. The lowest free slot is taken first, as the kernel does: with slots 0 and
// 1 open, closing 0 makes the next open return kFirstFd again.
int MemoryTree::addOpen(std::shared_ptr<std::string> content, int access, bool folder) {
    size_t i = 0;
    while (i < mOpen.size() && mOpen[i].content) ++i;
    if (i == mOpen.size()) mOpen.emplace_back();
    mOpen[i] = Open{std::move(content), 0, access, folder};
    return kFirstFd + static_cast<int>(i);
}

ssize_t MemoryTree::read(int fd, void *buf, size_t n) {
    std::lock_guard<std::mutex> lock(mLock);
    Open *o = slot(fd, O_WRONLY);
    if (o == nullptr) return -1;
    if (o->folder) {
        errno = EISDIR;
        return -1;
    }
    const std::string &data = *o->content;
    const size_t at = static_cast<size_t>(o->offset);
    // An offset at or past the end reads as end of file. This also keeps the subtraction below
    // from wrapping: with 5 bytes, offset 3 and n 10, take is 2.
    if (at >= data.size()) return 0;
    const size_t take = std::min(n, data.size() - at);
    memcpy(buf, data.data() + at, take);
    o->offset += static_cast<off_t>(take);
    return static_cast<ssize_t>(take);
}

ssize_t MemoryTree::write(int fd, const void *data, size_t n) {
    std::lock_guard<std::mutex> lock(mLock);
    Open *o = slot(fd, O_RDONLY);
    if (o == nullptr) return -1;
    std::string &content = *o->content;
    const size_t at = static_cast<size_t>(o->offset);
    // Grows only when the write reaches past the end, and fills any gap a seek left with zeros: 2
    // bytes written at offset 8 of a 5-byte file make it 10 long, with bytes 5 to 7 zero.
    if (content.size() < at + n) content.resize(at + n, '\0');
    memcpy(content.data() + at, data, n);
    o->offset += static_cast<off_t>(n);
    return static_cast<ssize_t>(n);
}

off_t MemoryTree::seek(int fd, off_t offset, int whence) {
    std::lock_guard<std::mutex> lock(mLock);
    Open *o = slot(fd);
    if (o == nullptr) return -1;
    off_t base = 0;
    switch (whence) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            base = o->offset;
            break;
        case SEEK_END:
            base = static_cast<off_t>(o->content->size());
            break;
        default:
            errno = EINVAL;
            return -1;
    }
    // Both range checks compare against base, which is never negative, instead of adding first,
    // since overflow of a signed off_t is undefined. With base 5, an offset of -5 is accepted and
    // -6 is refused.
    if (offset < -base) {
        errno = EINVAL;
        return -1;
    }
    if (offset > std::numeric_limits<off_t>::max() - base) {
        errno = EOVERFLOW;
        return -1;
    }
    // May lie past the end; the file itself grows only when something is written there.
    o->offset = base + offset;
    return o->offset;
}

int MemoryTree::close(int fd) {
    std::lock_guard<std::mutex> lock(mLock);
    // Resetting the slot drops its reference to the content, which frees the bytes of a file
    // already removed from the map once no other descriptor holds them.
    Open *o = slot(fd);
    if (o == nullptr) return -1;
    *o = Open{};
    return 0;
}

// The mode asked for is ignored, as files here carry no permissions.
int MemoryTree::access(const char *path, int) {
    std::lock_guard<std::mutex> lock(mLock);
    if (path != nullptr && mFiles.find(std::string_view(path)) != mFiles.end()) return 0;
    errno = ENOENT;
    return -1;
}

int MemoryTree::createTemp(char *pathTemplate, mode_t) {
    std::lock_guard<std::mutex> lock(mLock);
    // A null template gets length 0 and so fails the same check as one that is too short.
    const size_t len = pathTemplate != nullptr ? strlen(pathTemplate) : 0;
    if (len < 6 || strcmp(pathTemplate + len - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    for (int tries = 0; tries < 100; ++tries) {
        // Overwrites the six X characters in the caller's buffer; size 7 is six digits and the
        // NUL. The remainder keeps the serial to six digits: 12 gives 000012.
        snprintf(pathTemplate + len - 6, 7, "%06u", mTempSerial++ % 1000000u);
        // emplace leaves an existing file alone and reports made as false, so a taken name only
        // costs one try and the next serial is used.
        auto [it, made] = mFiles.emplace(pathTemplate, std::make_shared<std::string>());
        if (made) return addOpen(it->second, O_RDWR, false);
    }
    errno = EEXIST;
    return -1;
}

int MemoryTree::fsync(int fd) {
    std::lock_guard<std::mutex> lock(mLock);
    return slot(fd) != nullptr ? 0 : -1;
}

int MemoryTree::rename(const char *from, const char *to) {
    std::lock_guard<std::mutex> lock(mLock);
    const auto it = from != nullptr ? mFiles.find(std::string_view(from)) : mFiles.end();
    if (it == mFiles.end() || to == nullptr || to[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    // Held here because the erase invalidates the iterator. Erasing before storing also makes a
    // rename onto the same name keep the file.
    std::shared_ptr<std::string> content = it->second;
    mFiles.erase(it);
    mFiles[to] = std::move(content);
    return 0;
}

int MemoryTree::unlink(const char *path) {
    std::lock_guard<std::mutex> lock(mLock);
    const auto it = path != nullptr ? mFiles.find(std::string_view(path)) : mFiles.end();
    if (it == mFiles.end()) {
        errno = ENOENT;
        return -1;
    }
    mFiles.erase(it);
    return 0;
}

int MemoryTree::replace(const char *path, const void *data, size_t len, mode_t) {
    std::lock_guard<std::mutex> lock(mLock);
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    mFiles[path] = std::make_shared<std::string>(static_cast<const char *>(data), len);
    return 0;
}

int MemoryTree::listFolder(const char *path, const NameVisitor &visit) {
    if (path == nullptr) {
        errno = ENOENT;
        return -1;
    }
    std::string prefix(path);
    // The closing slash stops /sys from matching /sysx/a. For /sys, the file /sys/a is shown as a,
    // while /sys/b/c is skipped for its further slash.
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (const auto &[name, content] : mFiles)
            if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
                name.find('/', prefix.size()) == std::string::npos)
                names.push_back(name.substr(prefix.size()));
    }
    // Visited without the guard: the visitor may remove what it is shown.
    for (const std::string &name : names) visit(name.c_str());
    return 0;
}
