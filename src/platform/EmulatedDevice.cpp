/*
 * Builds a folder tree of small text files that imitates the display, graphics and LED attributes
 * of a device. The create method looks up the named profile, writes one folder per interface and
 * then the framebuffers and other shared files. Every step goes through writeFile or makeDirs and
 * stops at the first failure, leaving that failure's text in err when err is not null. What was
 * written before a failure stays in place.
 */
#include "platform/EmulatedDevice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const std::vector<std::string> kHdmiModes = {"1920x1080p-60", "1280x720p-60", "720x576p-50", "720x480p-60"};
const std::vector<std::string> kTvModes = {"720x576i-50", "720x480i-60"};
const char kHdmiAudio[] = "PCM 2ch 48kHz";
// This text carries its own line ends and is written as it stands, unlike audioinfo, to which
// writeInterface adds one.
const char kHdmi3d[] = "3dmodes=0,6,8\ncur=-1\n";

// Shared by both profiles. The connect and enable members are not set here, so they keep the
// defaults of Interface.
EmulatedDevice::Interface hdmi0() {
    EmulatedDevice::Interface i;
    i.entry = "hdmi0";
    i.type = "HDMI";
    i.name = "hdmi";
    i.mode = "1920x1080p-60";
    i.modes = kHdmiModes;
    i.audioinfo = kHdmiAudio;
    i.threeD = kHdmi3d;
    return i;
}

}  // namespace

// The list is cleared first, so an unknown name returns false with an empty list and nothing left
// from an earlier call.
bool EmulatedDevice::profile(const std::string &name, std::vector<Interface> *out) {
    out->clear();
    if (name == "stb") {
        out->push_back(hdmi0());
        Interface tv;
        tv.entry = "tv0";
        tv.type = "TV";
        tv.name = "tv";
        tv.connect = 1;
        tv.enable = 1;
        tv.mode = "720x576i-50";
        tv.modes = kTvModes;
        out->push_back(tv);
        return true;
    }
    // The lcd0 and hdmi0 entries keep the default property, while vga1 and tv1 set it to 1, which
    // tells the second display's interfaces apart.
    if (name == "dual") {
        Interface lcd;
        lcd.entry = "lcd0";
        lcd.type = "LCD";
        lcd.name = "lcd";
        lcd.connect = 1;
        lcd.enable = 1;
        lcd.mode = "1280x800p-60";
        lcd.modes = {"1280x800p-60"};
        out->push_back(lcd);
        out->push_back(hdmi0());
        Interface vga;
        vga.entry = "vga1";
        vga.type = "VGA";
        vga.property = 1;
        vga.name = "vga";
        vga.connect = 1;
        vga.enable = 1;
        vga.mode = "1024x768p-60";
        vga.modes = {"1024x768p-60", "800x600p-60"};
        out->push_back(vga);
        Interface tv;
        tv.entry = "tv1";
        tv.type = "TV";
        tv.property = 1;
        tv.name = "tv1";
        tv.connect = 1;
        tv.mode = "720x576i-50";
        tv.modes = kTvModes;
        out->push_back(tv);
        return true;
    }
    return false;
}

// For "dual", fb0 and fb1 share id 0 and fb2 has id 1, so ScreenScaleManager picks fb0/scale as
// main and fb2/scale as auxiliary. Other names get a single framebuffer; create has already
// rejected unknown ones by then.
std::vector<int> EmulatedDevice::framebuffers(const std::string &name) {
    if (name == "dual") return {0, 0, 1};
    return {0};
}

bool EmulatedDevice::makeDirs(const std::string &path, std::string *err) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash and moves past the last one found: "/a/b"
        // gives "/a", then, when no slash is left, the whole "/a/b".
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (cur.empty()) continue;
        // A folder that is already there counts as made, so a tree can be written over an existing
        // one.
        if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) {
            if (err) *err = "cannot create " + cur + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

bool EmulatedDevice::writeFile(const std::string &path, const std::string &content, std::string *err) {
    const size_t slash = path.rfind('/');
    // The parent folders are made first, so callers can name a deep path directly. A slash at
    // position 0 means the file sits in the root folder, which needs no making.
    if (slash != std::string::npos && slash > 0 && !makeDirs(path.substr(0, slash), err)) return false;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (err) *err = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    const char *p = content.data();
    size_t left = content.size();
    bool ok = true;
    while (left > 0) {
        // A write may take only part of the data, so the loop advances by what was taken until
        // nothing is left; an interrupted call is simply repeated.
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    close(fd);
    if (!ok && err) *err = "cannot write " + path + ": " + strerror(errno);
    return ok;
}

bool EmulatedDevice::writeInterface(const std::string &root, const Interface &iface, std::string *err) {
    const std::string dir = root + "/sys/class/display/" + iface.entry;
    std::string modes;
    for (const auto &m : iface.modes) modes += m + "\n";
    // The && chain stops at the first file that fails, so err describes that one and is not
    // overwritten by a later failure.
    bool ok = writeFile(dir + "/type", iface.type + "\n", err) &&
              writeFile(dir + "/property", std::to_string(iface.property) + "\n", err) &&
              writeFile(dir + "/name", iface.name + "\n", err) &&
              writeFile(dir + "/enable", std::to_string(iface.enable) + "\n", err) &&
              writeFile(dir + "/connect", std::to_string(iface.connect) + "\n", err) &&
              writeFile(dir + "/mode", iface.mode + "\n", err) && writeFile(dir + "/modes", modes, err);
    // An empty audioinfo or threeD produces no file at all, rather than an empty one. A file left
    // by an earlier run is not removed.
    if (ok && !iface.audioinfo.empty()) ok = writeFile(dir + "/audioinfo", iface.audioinfo + "\n", err);
    if (ok && !iface.threeD.empty()) ok = writeFile(dir + "/3dmode", iface.threeD, err);
    if (ok && iface.led)
        ok = writeFile(root + "/sys/class/leds/" + iface.name + "/brightness", std::to_string(iface.enable) + "\n", err);
    return ok;
}

bool EmulatedDevice::writeBase(const std::string &root, const std::vector<int> &lcdcids, std::string *err) {
    // The index is the framebuffer number, which keeps the numbering free of gaps; findSysNodes
    // stops its scan at the first missing one.
    for (size_t n = 0; n < lcdcids.size(); ++n) {
        const std::string fb = root + "/sys/class/graphics/fb" + std::to_string(n);
        if (!writeFile(fb + "/lcdcid", std::to_string(lcdcids[n]) + "\n", err) || !writeFile(fb + "/scale", "", err))
            return false;
    }
    const std::string fb0 = root + "/sys/class/graphics/fb0";
    // The boot partition file holds 48 zero bytes, built by count because a plain literal would
    // end at its first NUL.
    return writeFile(fb0 + "/bcsh", "", err) && writeFile(fb0 + "/screen_info", "xres:1920 yres:1080\n", err) &&
           makeDirs(root + "/cache", err) && makeDirs(root + "/data/property", err) &&
           writeFile(root + kBootPartition, std::string(48, '\0'), err);
}

bool EmulatedDevice::create(const std::string &root, const std::string &profileName, std::string *err) {
    std::vector<Interface> ifaces;
    // The name is checked before anything touches the disk, so an unknown profile creates no
    // folder.
    if (!profile(profileName, &ifaces)) {
        if (err) *err = "unknown profile: " + profileName;
        return false;
    }
    if (!makeDirs(root + "/sys/class/display", err)) return false;
    for (const auto &i : ifaces)
        if (!writeInterface(root, i, err)) return false;
    return writeBase(root, framebuffers(profileName), err);
}
