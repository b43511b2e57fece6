// Feeds arbitrary bytes, in reads of varying size, to the daemon's own command
// listener over an emulated device (the set-top box or the dual profile): the
// real framing, splitting and interface, mode, utils and dump commands, driving the
// real display, screen scale and BCSH managers. Hot-plug reactions run between
// reads. Nothing forks or sleeps: the framebuffer ioctls, the hot-plug
// pauses and sync(2) are stood in for (the tree's flush does nothing), and
// log messages are formatted and dropped (support/DroppedLogWriter.cpp). The device's files are
// held in memory (MemoryTree behind the file calls): each profile is laid on
// disk once, for the folder listing, and read into the tree. Every input
// starts from the same device and the same managers.
//
// Input: byte 0 the read size, byte 1 the profile (bit 0) and whether the
// framebuffer ioctls fail (bit 1), bytes 2-5 sixteen two-bit hot-plug events
// (none, plug, unplug, aux plug and unplug) for the first sixteen reads, then
// the byte stream of one client.
//
// Checked: every complete non-empty command gets exactly one final reply,
// last, after continuation lines only, with the command's sequence number
// (0 when its first word is not one); every reply code is one the commands
// use; every write goes to a driver node of the device with a text the
// driver takes; every property set is one of the daemon's, within the value
// limit; a saved configuration is whole lines of the saved form.

#include <dirent.h>
#include <linux/fb.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileSystem.h"
#include "base/IoTrace.h"
#include "command/CommandListener.h"
#include "display/DisplayManager.h"
#include "io/Framebuffer.h"
#include "picture/ScreenScaleManager.h"
#include "sim/EmulatedDevice.h"
#include "sim/MemoryTree.h"
#include "support/FuzzFixture.h"
#include "support/RecordingClient.h"

// Flushing every file system for each saving input would make a run take
// milliseconds; the daemon's calls stay where they are, they do nothing here.
extern "C" void sync(void) noexcept {}

namespace {

using fuzz::check;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// One emulated device: its root and the content of every file as laid.
struct Device {
    std::string root;
    std::map<std::string, std::string, std::less<>> files;  // daemon path -> content
};

MemoryTree gTree;  // the files of both devices, by host path
Device gDevices[2];
Device *gDevice = nullptr;
std::set<std::string, std::less<>> gDirty;       // daemon paths opened for writing
std::set<std::string, std::less<>> gProperties;  // property names set
bool gFramebufferFails = false;

std::string readDisk(const std::string &path) {
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

std::string readAll(const std::string &path) {
    std::string out;
    gTree.get(path, &out);
    return out;
}

void writeAll(const std::string &path, const std::string &content) {
    gTree.put(path, content);
}

void collect(Device &d, const std::string &rel) {
    DIR *dir = opendir((d.root + rel).c_str());
    if (dir == nullptr) return;
    while (const dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = rel + "/" + name;
        struct stat st;
        if (stat((d.root + path).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            collect(d, path);
        else
            d.files[path] = readDisk(d.root + path);
    }
    closedir(dir);
}

void recordEvent(IoTrace::Op op, const char *path, const char *data, size_t len) {
    const std::string_view p(path), d(data != nullptr ? data : "", len);
    switch (op) {
        case IoTrace::OpenWrite:
        case IoTrace::OpenReadWrite:
            check(gDevice->files.count(p) == 1);
            if (gDirty.find(p) == gDirty.end()) gDirty.emplace(p);
            break;
        case IoTrace::Property:
            check(d.size() <= 91);
            check(p == "media.sink.audio" || p == "persist.sys.overscan.main" ||
                  p == "persist.sys.overscan.aux" || startsWith(p, "persist.sys.bcsh."));
            if (gProperties.find(p) == gProperties.end()) gProperties.emplace(p);
            break;
        case IoTrace::Command:
            check(p == "sync");
            break;
        case IoTrace::Write:
            if (p.size() > 7 && p.compare(p.size() - 7, 7, "/enable") == 0) {
                check(d == "0" || d == "1");
            } else if (startsWith(p, "/sys/class/leds/")) {
                check(d == "0" || d == "1");
            } else if (p.size() > 5 && p.compare(p.size() - 5, 5, "/mode") == 0) {
                check(!d.empty() && d.size() <= 36 && d.find('\n') == d.size() - 1);
            } else if (p == "/sys/class/graphics/fb0/bcsh") {
                check(!d.empty() && d.size() < 256 && d.find('\0') == std::string::npos);
            } else if (p == EmulatedDevice::kBootPartition) {
                check(d.size() == 48);
            } else {
                check(p.size() > 7 && p.compare(p.size() - 7, 7, "/3dmode") == 0);
            }
            break;
        case IoTrace::OpenRead:
            break;
    }
}

void setUpOnce() {
    unsetenv("LUMENARD_PROPERTIES");
    for (int i = 0; i < 2; ++i) {
        const std::string dir = fuzz::scratchDir("commands");
        std::string err;
        if (dir.empty() || !EmulatedDevice::create(dir, i == 0 ? "stb" : "dual", &err)) abort();
        gDevices[i].root = dir;
        // Framebuffer devices the ioctl stand-ins act on.
        EmulatedDevice::writeFile(gDevices[i].root + "/dev/graphics/fb0", "", &err);
        EmulatedDevice::writeFile(gDevices[i].root + "/dev/graphics/fb2", "", &err);
        collect(gDevices[i], "");
        for (const auto &[path, content] : gDevices[i].files) gTree.put(dir + path, content);
    }
    FileSystem::setBackend(&gTree);
    IoTrace::setRecorder(recordEvent);
    Framebuffer::setHooks(
        [](int, fb_var_screeninfo *info) {
            if (gFramebufferFails) return -1;
            memset(info, 0, sizeof(*info));
            info->xres = 1920;
            info->yres = 1080;
            return 0;
        },
        [](int, const fb_var_screeninfo *) { return gFramebufferFails ? -1 : 0; });
}

// Puts the device back as laid: every file the input opened for writing, its
// properties, its saved configuration.
void restore() {
    if (gDevice == nullptr) return;
    for (const std::string &p : gDirty) writeAll(gDevice->root + p, gDevice->files[p]);
    for (const std::string &name : gProperties)
        gTree.remove(gDevice->root + "/data/property/" + name);
    gTree.remove(gDevice->root + "/cache/display.cfg");
    gDirty.clear();
    gProperties.clear();
}

// Continuation lines of the lists and dumps, then one of the final codes the
// commands use.
bool commandReply(const std::string &, int code, std::string_view) {
    if (code == 110 || code == 111 || code == 112) return false;
    check(code == 200 || code == 400 || code == 500 || code == 501);
    return true;
}

// A saved configuration: whole lines "display=D,iface=T,enable=E,mode=M".
void checkSavedConfig() {
    const std::string cfg = readAll(gDevice->root + "/cache/display.cfg");
    size_t start = 0;
    while (start < cfg.size()) {
        const size_t nl = cfg.find('\n', start);
        check(nl != std::string::npos);
        const std::string line = cfg.substr(start, nl - start);
        int display = 0, type = 0, enable = 0, n = 0;
        check(sscanf(line.c_str(), "display=%d,iface=%d,enable=%d,mode=%n", &display, &type,
                     &enable, &n) == 3 &&
              n > 0 && line.size() - static_cast<size_t>(n) <= 35);
        start = nl + 1;
    }
}

void hotplug(DisplayManager &dm, int code, size_t chunk) {
    const std::string connect = gDevice->root + "/sys/class/display/hdmi0/connect";
    switch (code) {
        case 1:
            writeAll(connect, "1\n");
            gDirty.insert("/sys/class/display/hdmi0/connect");
            dm.setHDMIEnable(0);
            break;
        case 2:
            writeAll(connect, "0\n");
            gDirty.insert("/sys/class/display/hdmi0/connect");
            dm.setHDMIDisable(0);
            break;
        case 3:
            if (chunk % 2 == 0)
                dm.setHDMIEnable(1);
            else
                dm.setHDMIDisable(1);
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = (setUpOnce(), true);
    if (!ready || size < 6) return 0;
    gDevice = &gDevices[data[1] & 1];
    gFramebufferFails = (data[1] & 2) != 0;
    setenv("LUMENARD_ROOT", gDevice->root.c_str(), 1);
    const size_t chunk = 1 + data[0];
    uint32_t events;
    memcpy(&events, data + 2, sizeof(events));
    const char *stream = reinterpret_cast<const char *>(data + 6);
    const size_t len = size - 6;

    RecordingClient client(true);
    {
        ScreenScaleManager scale;
        DisplayManager dm;
        dm.setSleep([](unsigned) {});
        CommandListener listener(&dm, &scale);
        size_t reads = 0;
        for (size_t off = 0; off < len; off += chunk, ++reads) {
            if (reads < 16) hotplug(dm, (events >> (2 * reads)) & 3, reads);
            const size_t n = len - off < chunk ? len - off : chunk;
            check(listener.takeInput(&client, stream + off, n) == n);
        }
    }
    checkSavedConfig();

    client.checkReplies(stream, len, commandReply);
    // Within the run, so that what it allocated for the trace it also frees.
    restore();
    return 0;
}
