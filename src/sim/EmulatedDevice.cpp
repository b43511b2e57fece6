/*
 * Builds a fake device as plain files under a root folder, then edits and reads them back. profile
 * fills a list of interfaces in memory, create may attach a sink to one of them, and writeTree
 * turns the list into attribute files. Later changes go another way: plugWrites or unplugWrites
 * plan an ordered list of rewrites, and apply carries them out on files that already exist. No
 * state is kept in memory between calls, so findInterface and peekSeqnum answer from the files
 * alone.
 */
#include "sim/EmulatedDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/TextUtil.h"

namespace {

const std::vector<std::string> kHdmiModes = {"1920x1080p-60", "1280x720p-60", "720x576p-50",
                                             "720x480p-60"};
const std::vector<std::string> kTvModes = {"720x576i-50", "720x480i-60"};
const char kHdmiAudio[] = "PCM 2ch 48kHz";
const char kHdmi3d[] = "3dmodes=0,6,8\ncur=-1\n";

// connect and enable keep their default 0, so a tree made without a sink shows this interface
// unplugged. The empty but set audioinfo matters: it makes writeInterface create the file, and
// plugWrites fills that attribute only where the file exists.
EmulatedDevice::Interface hdmi0() {
    EmulatedDevice::Interface i;
    i.entry = "hdmi0";
    i.type = "HDMI";
    i.name = "hdmi";
    i.mode = "1920x1080p-60";
    i.modes = kHdmiModes;
    // No sink is plugged: the driver has no audio capabilities to show.
    i.audioinfo = "";
    i.threeD = kHdmi3d;
    return i;
}

// Owns one open descriptor.
struct Fd {
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    // A copy would close the same descriptor a second time, possibly after its number was given to
    // another file.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int fd;
};

// The flags decide whether a missing file is created; 0644 counts only with O_CREAT. Empty content
// is valid: the loop is skipped and O_TRUNC alone leaves an empty file. A failure midway leaves
// the part already written. err may be null.
bool writeOpened(const std::string &path, int flags, const std::string &content, std::string *err) {
    Fd f(open(path.c_str(), flags, 0644));
    if (f.fd < 0) {
        if (err) *err = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    const char *p = content.data();
    size_t left = content.size();
    while (left > 0) {
        const ssize_t n = write(f.fd, p, left);
        if (n < 0) {
            // An interrupted write moved nothing, so the same bytes are tried again.
            if (errno == EINTR) continue;
            if (err) *err = "cannot write " + path + ": " + strerror(errno);
            return false;
        }
        // write may take fewer bytes than asked for; the next pass goes on after them.
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Clears out first, so an unknown name leaves it empty. The order of the pushes is the order in
// which create looks for an HDMI interface and describe lists them.
bool EmulatedDevice::profile(const std::string &name, std::vector<Interface> *out) {
    out->clear();
    // Both interfaces keep property 0, so "stb" has a main display only.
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
        tv.audioinfo = "";
        out->push_back(tv);
        return true;
    }
    // lcd0 and hdmi0 are on display 0, vga1 and tv1 on display 1. tv1 is connected but keeps
    // enable 0, so its LED brightness is written as 0.
    if (name == "dual") {
        Interface lcd;
        lcd.entry = "lcd0";
        lcd.type = "LCD";
        lcd.name = "lcd";
        lcd.connect = 1;
        lcd.enable = 1;
        lcd.mode = "1280x800p-60";
        lcd.modes = {"1280x800p-60"};
        lcd.audioinfo = "";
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
        vga.audioinfo = "";
        out->push_back(vga);
        Interface tv;
        tv.entry = "tv1";
        tv.type = "TV";
        tv.property = 1;
        tv.name = "tv1";
        tv.connect = 1;
        tv.mode = "720x576i-50";
        tv.modes = kTvModes;
        tv.audioinfo = "";
        out->push_back(tv);
        return true;
    }
    return false;
}

// The position is the framebuffer number: {0, 0, 1} makes fb0 and fb1 read 0 and fb2 read 1. An
// unknown name gets {0} and no error; both create overloads have turned it down through profile
// before this is asked.
std::vector<int> EmulatedDevice::framebuffers(const std::string &name) {
    if (name == "dual") return {0, 0, 1};
    return {0};
}

// Makes each prefix of path in turn: "/a/b" gives "/a", then "/a/b" once no further slash is
// found. The search starts at pos + 1, so the leading slash of an absolute path is not taken as an
// empty folder name. An empty path does nothing and succeeds.
bool EmulatedDevice::makeDirs(const std::string &path, std::string *err) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (cur.empty()) continue;
        // A folder that is already there is the normal case, since the attributes of one interface
        // share their parents.
        if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) {
            if (err) *err = "cannot create " + cur + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

bool EmulatedDevice::writeFile(const std::string &path, const std::string &content,
                               std::string *err) {
    const size_t slash = path.rfind('/');
    // A path without a slash, or with its only slash in front, has no parent to make.
    if (slash != std::string::npos && slash > 0 && !makeDirs(path.substr(0, slash), err))
        return false;
    return writeOpened(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, content, err);
}

// Without O_CREAT a missing path makes open fail, which apply reports as an error instead of
// giving the interface an attribute it never had.
bool EmulatedDevice::writeExisting(const std::string &path, const std::string &content,
                                   std::string *err) {
    return writeOpened(path, O_WRONLY | O_TRUNC | O_CLOEXEC, content, err);
}

// A failed open leaves content as it was; a failed read leaves it cleared or partly filled. The
// append takes an explicit length, so zero bytes in the file are kept.
bool EmulatedDevice::readFile(const std::string &path, std::string *content) {
    Fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) return false;
    content->clear();
    char buf[4096];
    for (;;) {
        const ssize_t n = read(f.fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        content->append(buf, static_cast<size_t>(n));
    }
}

// An empty file succeeds with an empty line, and a last line without a newline counts as a line. A
// line longer than the buffer is put together over several reads.
bool EmulatedDevice::readFirstLine(const std::string &path, std::string *line) {
    Fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) return false;
    line->clear();
    char buf[256];
    for (;;) {
        const ssize_t n = read(f.fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // The buffer has no terminating zero, so the search is limited to the n bytes just read.
        const char *nl = static_cast<const char *>(memchr(buf, '\n', static_cast<size_t>(n)));
        if (nl != nullptr) {
            line->append(buf, static_cast<size_t>(nl - buf));
            return true;
        }
        line->append(buf, static_cast<size_t>(n));
    }
}

bool EmulatedDevice::listInterfaces(const std::string &root, std::vector<std::string> *entries,
                                    std::string *err) {
    entries->clear();
    const std::string dir = root + "/sys/class/display";
    // The deleter closes the folder on every way out and is not run for a null pointer.
    std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
    if (!d) {
        if (err) *err = "cannot open " + dir + ": " + strerror(errno);
        return false;
    }
    while (const dirent *e = readdir(d.get())) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        entries->push_back(e->d_name);
    }
    return true;
}

// An entry whose type or property cannot be read is passed over, not treated as an error. On
// failure entry keeps its old value.
bool EmulatedDevice::findInterface(const std::string &root, const std::string &typeText,
                                   int display, std::string *entry, std::string *err) {
    std::vector<std::string> entries;
    if (!listInterfaces(root, &entries, err)) return false;
    for (const auto &e : entries) {
        const std::string dir = root + "/sys/class/display/" + e;
        std::string type, property;
        if (!readFirstLine(dir + "/type", &type) || type != typeText) continue;
        if (!readFirstLine(dir + "/property", &property)) continue;
        const bool onMain = TextUtil::leadingInt(property.c_str()) == 0;
        // Both sides are reduced to main or not main, so a search with display 2 also finds an
        // interface whose property is 1.
        if (onMain == (display == 0)) {
            *entry = e;
            return true;
        }
    }
    if (err)
        *err = "no interface of type " + typeText + " on display " + std::to_string(display) +
               " under " + root;
    return false;
}

namespace {
std::string seqnumFile(const std::string &root) {
    return root + "/sys/kernel/uevent_seqnum";
}
}  // namespace

// lstat looks at the name itself, so a symbolic link there counts even if its target is gone.
bool EmulatedDevice::hasTree(const std::string &root) {
    struct stat st;
    return lstat((root + "/sys/class/display").c_str(), &st) == 0;
}

// A folder that does not exist is no error, so this also works on a fresh root. It stops at the
// first failure, with the earlier folders already gone. The sequence number file is not among the
// three, so numbering goes on across profiles.
bool EmulatedDevice::removeTree(const std::string &root, std::string *err) {
    for (const char *dir : {"/sys/class/display", "/sys/class/leds", "/sys/class/graphics"}) {
        // remove_all does not follow symbolic links: only what lies under root goes.
        std::error_code ec;
        std::filesystem::remove_all(root + dir, ec);
        if (ec) {
            if (err) *err = "cannot remove " + root + dir + ": " + ec.message();
            return false;
        }
    }
    return true;
}

// A stored "41" gives 42. A missing file, or one that does not start with a number, counts as 0
// and gives 1. Repeated calls give the same number until storeSeqnum records it.
unsigned long long EmulatedDevice::peekSeqnum(const std::string &root) {
    std::string line;
    unsigned long long last = 0;
    if (readFirstLine(seqnumFile(root), &line)) last = strtoull(line.c_str(), nullptr, 10);
    return last + 1;
}

bool EmulatedDevice::storeSeqnum(const std::string &root, unsigned long long seq,
                                 std::string *err) {
    return writeFile(seqnumFile(root), std::to_string(seq) + "\n", err);
}

// Stops at the first failed write and leaves the files made so far. Optional attributes are
// skipped, not deleted: an audioinfo or 3dmode left by an earlier tree survives unless removeTree
// ran before.
bool EmulatedDevice::writeInterface(const std::string &root, const Interface &iface,
                                    std::string *err) {
    const std::string dir = root + "/sys/class/display/" + iface.entry;
    const std::string modes = modesText(iface.modes);
    bool ok = writeFile(dir + "/type", iface.type + "\n", err) &&
              writeFile(dir + "/property", std::to_string(iface.property) + "\n", err) &&
              writeFile(dir + "/name", iface.name + "\n", err) &&
              writeFile(dir + "/enable", std::to_string(iface.enable) + "\n", err) &&
              writeFile(dir + "/connect", std::to_string(iface.connect) + "\n", err) &&
              writeFile(dir + "/mode", iface.mode + "\n", err) &&
              writeFile(dir + "/modes", modes, err);
    if (ok && iface.audioinfo)
        ok = writeFile(dir + "/audioinfo", iface.audioinfo->empty() ? "" : *iface.audioinfo + "\n",
                       err);
    if (ok && !iface.threeD.empty()) ok = writeFile(dir + "/3dmode", iface.threeD, err);
    // The LED starts out in step with enable: tv0 gets 1, hdmi0 gets 0.
    if (ok && iface.led)
        ok = writeFile(root + "/sys/class/leds/" + iface.name + "/brightness",
                       std::to_string(iface.enable) + "\n", err);
    return ok;
}

bool EmulatedDevice::writeBase(const std::string &root, const std::vector<int> &lcdcids,
                               std::string *err) {
    for (size_t n = 0; n < lcdcids.size(); ++n) {
        const std::string fb = root + "/sys/class/graphics/fb" + std::to_string(n);
        if (!writeFile(fb + "/lcdcid", std::to_string(lcdcids[n]) + "\n", err) ||
            !writeFile(fb + "/scale", "\n", err))
            return false;
    }
    const std::string fb0 = root + "/sys/class/graphics/fb0";
    // Writing a tree again resets the boot parameter partition, while existing files in the cache
    // and property folders stay, because makeDirs accepts folders that are there.
    return writeFile(fb0 + "/bcsh", "\n", err) &&
           writeFile(fb0 + "/screen_info", "xres:1920 yres:1080\n", err) &&
           makeDirs(root + "/cache", err) && makeDirs(root + "/data/property", err) &&
           writeFile(root + kBootPartition, std::string(48, '\0'), err);
}

namespace {

// Shared by both create overloads. A failure is not rolled back, so a partial tree may remain, and
// hasTree then already reports it.
bool writeTree(const std::string &root, const std::string &profileName,
               const std::vector<EmulatedDevice::Interface> &ifaces, std::string *err) {
    if (!EmulatedDevice::makeDirs(root + "/sys/class/display", err)) return false;
    for (const auto &i : ifaces)
        if (!EmulatedDevice::writeInterface(root, i, err)) return false;
    return EmulatedDevice::writeBase(root, EmulatedDevice::framebuffers(profileName), err);
}

// Drops trailing newlines and carriage returns.
std::string withoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

std::string EmulatedDevice::modesText(const std::vector<std::string> &modes) {
    std::string text;
    for (const auto &m : modes) text += m + "\n";
    return text;
}

// Succeeds if the modes file can be read, even when it lists nothing. The audio file is optional.
bool EmulatedDevice::readSink(const std::string &modesFile, Sink *sink, std::string *err) {
    std::string content;
    if (!readFile(modesFile, &content)) {
        if (err) *err = "cannot read sink " + modesFile + ": " + strerror(errno);
        return false;
    }
    sink->modes.clear();
    size_t start = 0;
    // "a\r\n\nb" yields the lines "a", "" and "b", and the empty one is dropped. A last line
    // without a newline ends at the end of the content.
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        const std::string line = withoutLineEnd(content.substr(start, end - start));
        if (!line.empty()) sink->modes.push_back(line);
        start = end + 1;
    }
    const std::string suffix = ".modes";
    std::string audioFile = modesFile;
    // "x.modes" becomes "x.audio" and "x.txt" becomes "x.txt.audio". The size test comes first so
    // that the subtraction in compare cannot go below zero.
    if (audioFile.size() > suffix.size() &&
        audioFile.compare(audioFile.size() - suffix.size(), suffix.size(), suffix) == 0)
        audioFile.resize(audioFile.size() - suffix.size());
    audioFile += ".audio";
    std::string audio;
    // An empty audio file gives a set but empty text, an unreadable one an unset value. The reset
    // is needed because the caller's sink may hold audio from an earlier read.
    if (readFile(audioFile, &audio))
        sink->audioinfo = withoutLineEnd(audio);
    else
        sink->audioinfo.reset();
    return true;
}

void EmulatedDevice::attachSink(Interface *iface, const Sink &sink) {
    iface->modes = sink.modes;
    iface->connect = 1;
    // Unset means the sink says nothing about audio, so hdmi0 keeps its empty attribute.
    if (sink.audioinfo) iface->audioinfo = sink.audioinfo;
}

// Nothing is written until a matching interface is found. "dual" with display 1 fails, since its
// only HDMI interface has property 0.
bool EmulatedDevice::create(const std::string &root, const std::string &profileName,
                            const Sink &sink, int display, std::string *err) {
    std::vector<Interface> ifaces;
    if (!profile(profileName, &ifaces)) {
        if (err) *err = "unknown profile: " + profileName;
        return false;
    }
    for (Interface &i : ifaces) {
        if (i.type == "HDMI" && (i.property == 0) == (display == 0)) {
            attachSink(&i, sink);
            return writeTree(root, profileName, ifaces, err);
        }
    }
    if (err)
        *err = "profile " + profileName + " has no HDMI interface on display " +
               std::to_string(display);
    return false;
}

bool EmulatedDevice::create(const std::string &root, const std::string &profileName,
                            std::string *err) {
    std::vector<Interface> ifaces;
    if (!profile(profileName, &ifaces)) {
        if (err) *err = "unknown profile: " + profileName;
        return false;
    }
    return writeTree(root, profileName, ifaces, err);
}

// Leaves modes empty, so plugWrites plans no rewrite of them. For a type such as "TV" audioinfo is
// unset too, and connect is the single write.
EmulatedDevice::Sink EmulatedDevice::defaultSink(const std::string &typeText) {
    Sink sink;
    if (typeText == "HDMI") sink.audioinfo = kHdmiAudio;
    return sink;
}

namespace {
bool isFile(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

// Only plans the writes; apply makes them. audioinfo is checked on disk first, because apply would
// fail on a file that does not exist.
std::vector<EmulatedDevice::AttrWrite> EmulatedDevice::plugWrites(const std::string &dir,
                                                                  const Sink &sink) {
    std::vector<AttrWrite> writes;
    if (sink.audioinfo && isFile(dir + "/audioinfo"))
        writes.push_back(
            {dir + "/audioinfo", sink.audioinfo->empty() ? "" : *sink.audioinfo + "\n"});
    if (!sink.modes.empty()) {
        std::string modes;
        for (const auto &m : sink.modes) modes += m + "\n";
        writes.push_back({dir + "/modes", modes});
    }
    // Last on purpose: whoever sees connect turn 1 finds the new audio and modes already in place.
    writes.push_back({dir + "/connect", "1\n"});
    return writes;
}

// The reverse order of a plug: connect drops before the audio text goes. modes is not touched, so
// the last sink's list stays readable after an unplug.
std::vector<EmulatedDevice::AttrWrite> EmulatedDevice::unplugWrites(const std::string &dir) {
    std::vector<AttrWrite> writes = {{dir + "/connect", "0\n"}};
    if (isFile(dir + "/audioinfo")) writes.push_back({dir + "/audioinfo", ""});
    return writes;
}

// Writes made before a failure are not undone, so an interface may be left with new modes but its
// old connect value.
bool EmulatedDevice::apply(const std::vector<AttrWrite> &writes, std::string *err) {
    for (const AttrWrite &w : writes)
        if (!writeExisting(w.path, w.content, err)) return false;
    return true;
}

// For a fresh "stb" tree this reads "created profile stb: HDMI (hdmi0, display 0, no sink), TV
// (tv0, display 0, connected) under" and the root. An unknown profile gives an empty string.
std::string EmulatedDevice::describe(const std::string &root, const std::string &profileName) {
    std::vector<Interface> ifaces;
    if (!profile(profileName, &ifaces)) return std::string();
    std::string text = "created profile " + profileName + ":";
    for (size_t n = 0; n < ifaces.size(); ++n) {
        const Interface &i = ifaces[n];
        // As the tree holds it: a sink may have been attached on creation.
        std::string connect;
        readFirstLine(root + "/sys/class/display/" + i.entry + "/connect", &connect);
        text += (n == 0 ? " " : ", ") + i.type + " (" + i.entry + ", display " +
                std::to_string(i.property) + ", " + (connect == "0" ? "no sink" : "connected") +
                ")";
    }
    return text + " under " + root;
}
