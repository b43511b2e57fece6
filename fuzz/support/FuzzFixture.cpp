#include "support/FuzzFixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace fuzz {

namespace {

// Every scratch path made so far. Kept for the whole run and reachable, so the
// leak check counts none of it; removed by one exit handler.
std::vector<std::string> &scratchPaths() {
    static auto *paths = [] {
        auto *list = new std::vector<std::string>;
        atexit([] {
            std::error_code ec;
            for (const std::string &path : scratchPaths()) std::filesystem::remove_all(path, ec);
        });
        return list;
    }();
    return *paths;
}

std::string keep(const char *made) {
    if (made == nullptr) return std::string();
    scratchPaths().emplace_back(made);
    return made;
}

std::string templateFor(const char *base, const char *target) {
    return std::string(base) + "/lumenard-fuzz-" + target + "-XXXXXX";
}

}  // namespace

std::string scratchDir(const char *target) {
    // tmpfs when there is one: the targets rewrite their files for every input.
    std::string tmpl = templateFor("/dev/shm", target);
    const char *made = mkdtemp(tmpl.data());
    if (made == nullptr) {
        tmpl = templateFor("/tmp", target);
        made = mkdtemp(tmpl.data());
    }
    return keep(made);
}

std::string scratchFile(const char *target) {
    std::string tmpl = templateFor("/dev/shm", target);
    int fd = mkstemp(tmpl.data());
    if (fd < 0) {
        tmpl = templateFor("/tmp", target);
        fd = mkstemp(tmpl.data());
    }
    if (fd < 0) return std::string();
    close(fd);
    return keep(tmpl.c_str());
}

void makeDirs(const std::string &root, std::string_view path, mode_t mode) {
    std::string dir = root;
    size_t start = 0;
    while (start < path.size()) {
        size_t slash = path.find('/', start + 1);
        if (slash == std::string_view::npos) slash = path.size();
        dir.append(path.substr(start, slash - start));
        mkdir(dir.c_str(), mode);
        start = slash;
    }
}

}  // namespace fuzz
