/*
 * Builds device trees with a chosen number of interfaces and times three ways of going through
 * one: the daemon from launch to first reply, a loop that only reads attributes, and a loop that
 * also makes the writes. The tree has to exist before any of the timings, which find the
 * interfaces by listing sys/class/display under the same root. Each timing stores its nanoseconds
 * in *ns only on success.
 */
#include "StartupProbe.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "Clock.h"
#include "OwnedFd.h"
#include "ServerUnderTest.h"
#include "sim/EmulatedDevice.h"

// Entries alternate by index, so four interfaces give hdmi0, tv1, hdmi2 and tv3. A failing write
// ends the loop and leaves the entries written so far in place.
bool StartupProbe::writeTree(const std::string &root, int count, std::string *err) {
    for (int i = 0; i < count; ++i) {
        EmulatedDevice::Interface iface;
        const bool hdmi = i % 2 == 0;
        iface.entry = (hdmi ? "hdmi" : "tv") + std::to_string(i);
        iface.type = hdmi ? "HDMI" : "TV";
        // Pairs share a display: indexes 0 and 1 get property 0, 2 and 3 get 1, 4 and 5 get 0
        // again.
        iface.property = (i / 2) % 2;
        iface.name = iface.entry;
        // Just the first four, one HDMI and TV pair per display, are connected, however large
        // count is. Of those the TV ones, tv1 and tv3, start enabled.
        iface.connect = i < 4 ? 1 : 0;
        iface.enable = i < 4 && !hdmi ? 1 : 0;
        if (hdmi) {
            iface.mode = "1920x1080p-60";
            iface.modes = {"1920x1080p-60", "1280x720p-60", "720x576p-50", "720x480p-60"};
            iface.audioinfo = "PCM 2ch 48kHz";
            iface.threeD = "3dmodes=0,6,8\ncur=-1\n";
        } else {
            iface.mode = "720x576i-50";
            iface.modes = {"720x576i-50", "720x480i-60"};
        }
        if (!EmulatedDevice::writeInterface(root, iface, err)) return false;
    }
    return EmulatedDevice::writeBase(root, {0}, err);
}

bool StartupProbe::timeDaemon(const std::string &binDir, const std::string &root,
                              const std::string &socketPath, const std::string &logPath,
                              int64_t *ns, std::string *err) {
    ServerUnderTest daemon;
    // Taken before the launch, so the figure includes starting the launcher as well as the
    // daemon's own start-up.
    const int64_t t0 = Clock::nowNs();
    if (!daemon.startDaemon(binDir, root, socketPath, logPath, err)) return false;
    if (!daemon.waitReady(10000, err)) return false;
    *ns = Clock::nowNs() - t0;
    return true;
}

bool StartupProbe::timeBareScan(const std::string &root, int64_t *ns, int *ifaces,
                                std::string *err) {
    static const char *const kAttrs[] = {"type",    "property", "name",  "enable",
                                         "connect", "mode",     "modes", "audioinfo"};
    const std::string dirPath = root + "/sys/class/display";
    const int64_t t0 = Clock::nowNs();
    // Opening the directory belongs to the measured time. The unique_ptr closes it on every
    // return.
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(dirPath.c_str()), closedir);
    if (!dir) {
        *err = "cannot open " + dirPath;
        return false;
    }
    int count = 0;
    char path[512];
    char buf[256];
    while (dirent *e = readdir(dir.get())) {
        // Skips "." and "..", which would otherwise count as interfaces.
        if (e->d_name[0] == '.') continue;
        ++count;
        for (const char *attr : kAttrs) {
            snprintf(path, sizeof(path), "%s/%s/%s", dirPath.c_str(), e->d_name, attr);
            OwnedFd fd(open(path, O_RDONLY | O_CLOEXEC));
            // An attribute that cannot be opened is passed over and its entry still counts. The
            // contents are not used; only the cost of the access matters.
            if (fd.valid() && read(fd.get(), buf, sizeof(buf)) < 0) buf[0] = '\0';
        }
    }
    *ns = Clock::nowNs() - t0;
    *ifaces = count;
    return true;
}

namespace {

// open + read + close of one attribute; the text (NUL-terminated) into buf when given.
void readAttr(const char *path, char *buf = nullptr, size_t size = 0) {
    char scratch[256];
    if (buf == nullptr) {
        buf = scratch;
        size = sizeof(scratch);
    }
    OwnedFd fd(open(path, O_RDONLY | O_CLOEXEC));
    // Reads one byte less than size to leave room for the NUL. A file that is missing, empty or
    // unreadable gives an empty string, so callers can test the first character.
    const ssize_t n = fd.valid() ? read(fd.get(), buf, size - 1) : -1;
    buf[n > 0 ? n : 0] = '\0';
}

// Write-only, truncating, never creating: as the daemon writes attributes.
void writeAttr(const char *path, const char *text) {
    OwnedFd fd(open(path, O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (fd.valid() && write(fd.get(), text, strlen(text)) < 0) return;
}

}  // namespace

bool StartupProbe::timeBareAccesses(const std::string &root, int64_t *ns, std::string *err) {
    const std::string dirPath = root + "/sys/class/display";
    // Outside the daemon's property store, so the tree it starts on stays as it was.
    const std::string prop = root + "/bench-bare-property";
    // The temporary file sits beside its target because rename replaces a file atomically only
    // within one file system.
    const std::string propTmp = prop + ".tmp";
    const int64_t t0 = Clock::nowNs();
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(dirPath.c_str()), closedir);
    if (!dir) {
        *err = "cannot open " + dirPath;
        return false;
    }
    char path[512];
    char led[512];
    while (dirent *e = readdir(dir.get())) {
        if (e->d_name[0] == '.') continue;
        // Every call formats into the same path buffer, so a returned pointer holds only until the
        // next call.
        auto attr = [&](const char *name) {
            snprintf(path, sizeof(path), "%s/%s/%s", dirPath.c_str(), e->d_name, name);
            return path;
        };
        // The tree names each LED after its interface entry.
        snprintf(led, sizeof(led), "%s/sys/class/leds/%s/brightness", root.c_str(), e->d_name);
        char property[64];
        char enable[64];
        char mode[64];
        readAttr(attr("type"));
        // Kept for the test below: '0' marks an interface on the main display. A missing attribute
        // leaves '\0' and skips that branch.
        readAttr(attr("property"), property, sizeof(property));
        readAttr(attr("name"));
        readAttr(attr("enable"), enable, sizeof(enable));
        writeAttr(led, enable);
        readAttr(attr("connect"));
        readAttr(attr("mode"), mode, sizeof(mode));
        // Values are written back as read: the daemon's next start sees the same tree.
        if (property[0] == '0') {
            readAttr(attr("modes"));
            writeAttr(attr("mode"), mode);
            readAttr(attr("audioinfo"));
            // The data is synced before the rename, so the final name never refers to contents not
            // yet written out. 13 is the length of the text without its NUL.
            OwnedFd fd(open(propTmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            if (!fd.valid() || write(fd.get(), "PCM 2ch 48kHz", 13) < 0 || fsync(fd.get()) != 0 ||
                rename(propTmp.c_str(), prop.c_str()) != 0) {
                *err = "cannot replace " + prop;
                return false;
            }
        }
        writeAttr(attr("enable"), enable);
        writeAttr(led, enable);
    }
    *ns = Clock::nowNs() - t0;
    return true;
}
