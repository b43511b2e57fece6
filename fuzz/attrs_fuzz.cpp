// Lays a display tree whose attribute contents (type, property, name, enable,
// connect, mode, modes, audioinfo, 3dmode), entry names, saved configuration
// and boot record are fuzzed, builds a DisplayManager over it (scan and
// start-up policy) and then runs a fuzzed series of its operations: lists,
// current interface, mode get and set, 3D mode get and set, enable, switch and
// the hot-plug reactions (their pauses replaced), answering a recording client.
//
// Checked: every node's texts stay terminated in their fields and the lists
// keep their order and their display; every operation that answers sends
// exactly one final reply, last, in the form its node calls for; every write
// goes to an attribute of a scanned interface or to an LED of its own, with
// one of the texts the driver takes; the only property set is the sink audio,
// within the value limit.

#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/IoTrace.h"
#include "command/InterfaceCmd.h"
#include "command/ModeCmd.h"
#include "display/DisplayManager.h"
#include "platform/Log.h"
#include "platform/host/Log.h"
#include "support/FuzzFixture.h"
#include "support/RecordingClient.h"

namespace {

using fuzz::check;

const char *const kAttrs[] = {"type", "property", "name",      "enable", "connect",
                              "mode", "modes",    "audioinfo", "3dmode"};
constexpr int kAttrCount = 9;
const char *const kShortEntries[] = {"a", "b", "c"};
constexpr size_t kMaxAttrText = 600;  // past the 256-byte line limit
const char kBootRecord[] = "/dev/block/platform/1021c000.qvsdmmc/by-name/baseparamer";

std::string gRoot;
// A file this harness lays. Every one is known from the start and its text
// has its room reserved, so that a run allocates nothing it keeps: libFuzzer
// would take that for a leak and look for one.
struct Laid {
    bool present = false;
    bool dirty = false;  // the daemon opened it for writing since it was laid
    std::string content;
};
std::map<std::string, Laid> gFiles;  // by the daemon's path
int gShortEntries = 0;               // entries "a", "b", "c" in place
std::string gLongEntry;              // the over-long entry in place, if any

std::string host(const std::string &path) {
    return gRoot + path;
}

Laid &laid(const std::string &path) {
    auto it = gFiles.find(path);
    if (it == gFiles.end()) abort();  // every path is known at set-up
    return it->second;
}

void put(const std::string &path, const std::string &content) {
    Laid &f = laid(path);
    if (f.present && !f.dirty && f.content == content) return;
    const int fd = open(host(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    const bool whole =
        write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    if (!whole) abort();
    f.present = true;
    f.dirty = false;
    f.content.assign(content);
}

void drop(const std::string &path) {
    Laid &f = laid(path);
    if (!f.present) return;
    unlink(host(path).c_str());
    f.present = false;
}

bool isEntry(const std::string &name) {
    for (int i = 0; i < gShortEntries; ++i)
        if (name == kShortEntries[i]) return true;
    return !gLongEntry.empty() && name == gLongEntry;
}

bool startsWith(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Every trace event: writes go where they may and say what the driver takes.
void recordEvent(IoTrace::Op op, const char *path, const char *data, size_t len) {
    const std::string p(path), d(data != nullptr ? data : "", len);
    if (op == IoTrace::OpenWrite || op == IoTrace::OpenReadWrite) {
        auto it = gFiles.find(p);
        if (it != gFiles.end()) it->second.dirty = true;
    }
    if (op == IoTrace::Property) {
        check(p == "media.sink.audio" && d.size() <= 91);
        return;
    }
    if (op != IoTrace::Write) return;
    const std::string leds = "/sys/class/leds/";
    if (startsWith(p, leds)) {
        const std::string rest = p.substr(leds.size());
        const size_t slash = rest.find('/');
        check(slash != std::string::npos && rest.substr(slash) == "/brightness");
        const std::string name = rest.substr(0, slash);
        check(!name.empty() && name != "." && name != "..");
        check(d == "0" || d == "1");
        return;
    }
    const std::string display = "/sys/class/display/";
    check(startsWith(p, display));
    const std::string rest = p.substr(display.size());
    const size_t slash = rest.find('/');
    check(slash != std::string::npos && isEntry(rest.substr(0, slash)));
    const std::string attr = rest.substr(slash + 1);
    if (attr == "enable") {
        check(d == "0" || d == "1");
    } else if (attr == "mode") {
        check(!d.empty() && d.size() <= 36 && d.find('\n') == d.size() - 1);
    } else {
        check(attr == "3dmode");
    }
}

void setUpOnce() {
    gRoot = fuzz::scratchDir("attrs");
    if (gRoot.empty()) abort();
    setenv("LUMENARD_ROOT", gRoot.c_str(), 1);
    unsetenv("LUMENARD_PROPERTIES");
    setenv("LUMENARD_LOG", "/dev/null", 1);
    Log::reopen();
    for (const char *dir : {"/sys/class/display", "/sys/class/graphics/fb0", "/cache",
                            "/dev/block/platform/1021c000.qvsdmmc/by-name"})
        fuzz::makeDirs(gRoot, dir, 0700);
    std::vector<std::string> entries(kShortEntries, kShortEntries + 3);
    for (size_t len = 200; len <= 255; ++len) entries.push_back(std::string(len, 'x'));
    for (const std::string &entry : entries)
        for (const char *attr : kAttrs)
            gFiles["/sys/class/display/" + entry + "/" + attr].content.reserve(kMaxAttrText + 1);
    for (const char *file :
         {"/cache/display.cfg", kBootRecord, "/sys/class/graphics/fb0/screen_info"})
        gFiles[file].content.reserve(kMaxAttrText + 1);
    gLongEntry.reserve(256);
    IoTrace::setRecorder(recordEvent);
}

// The node an operation acts on, found as the daemon finds it.
const DisplayNode *findNode(const DisplayManager &dm, int display, const std::string &iface) {
    const int type = DisplayManager::ifaceNameToType(iface.c_str());
    const DisplayNode *n = display == 0 ? dm.mMainDisplayList : dm.mAuxDisplayList;
    while (n != nullptr && n->type != type) n = n->next;
    return n;
}

const char *nameOf(int type) {
    const char *name = DisplayManager::ifaceTypeToName(type);
    return name != nullptr ? name : "Unknown";
}

size_t checkList(const DisplayNode *list, bool main) {
    size_t count = 0;
    for (const DisplayNode *n = list; n != nullptr; n = n->next, ++count) {
        check(memchr(n->path, '\0', sizeof(n->path)) != nullptr);
        check(memchr(n->mode, '\0', sizeof(n->mode)) != nullptr);
        check(memchr(n->name, '\0', sizeof(n->name)) != nullptr);
        check(n->type >= IFACE_UNKNOWN && n->type <= IFACE_LCD);
        check((n->property == 0) == main);
        if (n->next != nullptr) check(n->next->type <= n->type);
        check(count < 8);
    }
    return count;
}

// A reply of one line: "CODE TEXT".
bool single(const RecordingClient &c, const std::string &line) {
    return c.replies.size() == 1 && c.replies[0] == line;
}

// One line "200 TEXT" whose text holds no newline and fits a line.
bool singleValue(const RecordingClient &c) {
    return c.replies.size() == 1 && startsWith(c.replies[0], "200 ") &&
           c.replies[0].find('\n') == std::string::npos && c.replies[0].size() - 4 <= 255;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (gRoot.empty()) setUpOnce();
    FuzzedDataProvider in(data, size);

    // Layout: interface count, an over-long entry, a saved configuration, a
    // stored boot record, the framebuffer gate of the start-up policy.
    const uint8_t layout = in.ConsumeIntegral<uint8_t>();
    const int ifaces = 1 + layout % 3;
    for (int i = 0; i < 3; ++i) {
        const std::string dir = std::string("/sys/class/display/") + kShortEntries[i];
        if (i < ifaces) {
            mkdir(host(dir).c_str(), 0700);
            continue;
        }
        for (const char *attr : kAttrs) drop(dir + "/" + attr);
        rmdir(host(dir).c_str());
    }
    gShortEntries = ifaces;
    std::string longEntry;
    if (layout & 4) longEntry = std::string(200 + in.ConsumeIntegralInRange(0, 55), 'x');
    if (longEntry != gLongEntry) {
        if (!gLongEntry.empty()) {
            for (const char *attr : kAttrs) drop("/sys/class/display/" + gLongEntry + "/" + attr);
            rmdir(host("/sys/class/display/" + gLongEntry).c_str());
        }
        if (!longEntry.empty()) mkdir(host("/sys/class/display/" + longEntry).c_str(), 0700);
        gLongEntry.assign(longEntry);
    }

    // Attribute contents; a clear bit leaves the attribute out.
    std::vector<std::string> entries(kShortEntries, kShortEntries + ifaces);
    if (!longEntry.empty()) entries.push_back(longEntry);
    for (const std::string &entry : entries) {
        const uint16_t present = in.ConsumeIntegral<uint16_t>();
        for (int a = 0; a < kAttrCount; ++a) {
            const std::string path = "/sys/class/display/" + entry + "/" + kAttrs[a];
            if ((present >> a) & 1)
                put(path, in.ConsumeRandomLengthString(kMaxAttrText));
            else
                drop(path);
        }
    }
    if (layout & 8)
        put("/cache/display.cfg", in.ConsumeRandomLengthString(kMaxAttrText));
    else
        drop("/cache/display.cfg");
    std::string record(48, '\0');
    if (layout & 16) {
        const std::string bytes = in.ConsumeBytesAsString(48);
        record.replace(0, bytes.size(), bytes);
    }
    put(kBootRecord, record);
    if (layout & 32)
        drop("/sys/class/graphics/fb0/screen_info");
    else
        put("/sys/class/graphics/fb0/screen_info", "xres:1920 yres:1080\n");

    DisplayManager dm;
    dm.setSleep([](unsigned) {});
    const size_t nodes =
        checkList(dm.mMainDisplayList, true) + checkList(dm.mAuxDisplayList, false);
    // Every entry is a node, but one whose attribute paths would not fit.
    check(nodes == static_cast<size_t>(ifaces) + (!longEntry.empty() && longEntry.size() < 228));

    static const char *const kNames[] = {"HDMI", "TV", "VGA", "YPbPr", "LCD", "hdmi", ""};
    static const int kDisplays[] = {0, 1, 2, -1};
    for (int op = 0; op < 16 && in.remaining_bytes() > 0; ++op) {
        const int kind = in.ConsumeIntegralInRange(0, 11);
        const int display = kDisplays[in.ConsumeIntegralInRange(0, 3)];
        const int pick = in.ConsumeIntegralInRange(0, 7);
        // The daemon sees the name up to its first NUL, as a word of a command.
        const std::string word = pick < 7 ? kNames[pick] : in.ConsumeRandomLengthString(64);
        const std::string iface = word.c_str();
        const DisplayNode *node = findNode(dm, display, iface);
        const DisplayNode *head = display == 0 ? dm.mMainDisplayList : dm.mAuxDisplayList;
        RecordingClient c(false);
        switch (kind) {
            case 0: {
                InterfaceCmd::replyList(&c, dm, display);
                if (head == nullptr) {
                    check(single(c, "400 Missing display node"));
                    break;
                }
                size_t i = 0;
                for (const DisplayNode *n = head; n != nullptr; n = n->next, ++i)
                    check(i < c.replies.size() &&
                          c.replies[i] == std::string("110 ") + nameOf(n->type));
                check(c.replies.size() == i + 1 && c.replies[i] == "200 Interface list completed");
                break;
            }
            case 1:
                InterfaceCmd::replyCurrent(&c, dm, display);
                check(head == nullptr ? single(c, "400 Missing display node") : singleValue(c));
                break;
            case 2:
                ModeCmd::replyList(&c, dm, display, iface.c_str());
                if (node == nullptr) {
                    check(single(c, "501 Missing iface"));
                    break;
                }
                check(!c.replies.empty() && c.replies.back() == "200 Mode list completed");
                for (size_t i = 0; i + 1 < c.replies.size(); ++i)
                    check(startsWith(c.replies[i], "111 ") && c.replies[i].size() - 4 <= 254 &&
                          c.replies[i].find('\n') == std::string::npos);
                break;
            case 3:
                ModeCmd::replyGet(&c, dm, display, iface.c_str());
                check(node == nullptr ? single(c, "501 Missing iface")
                                      : single(c, std::string("200 ") + node->mode));
                break;
            case 4: {
                const std::string mode = in.ConsumeRandomLengthString(300);
                // A mode the list lacks is refused, a listed one whose write
                // the attribute refuses (or an unreadable list) is told.
                const int rc = dm.setMode(display, iface.c_str(), mode.c_str());
                check(node != nullptr ? rc == 0 || rc == DisplayManager::kWriteFailed ||
                                            rc == DisplayManager::kNotOffered
                                      : rc == DisplayManager::kNoIface);
                break;
            }
            case 5:
            case 6:
                if (kind == 5)
                    ModeCmd::reply3DModes(&c, dm, display, iface.c_str());
                else
                    ModeCmd::reply3DMode(&c, dm, display, iface.c_str());
                if (iface != "HDMI")
                    check(single(c, "501 Wrong HDMI iface"));
                else if (node == nullptr)
                    check(single(c, "501 Missing iface"));
                else
                    check(singleValue(c));
                break;
            case 7: {
                const std::string value = in.ConsumeRandomLengthString(64);
                const int rc = dm.set3DMode(display, iface.c_str(), value.c_str());
                check(rc == -1 || (iface == "HDMI" && node != nullptr));
                break;
            }
            case 8: {
                // -1 only for an interface whose enable write failed; an
                // interface the display lacks is told apart.
                const int rc = dm.enableIface(display, iface.c_str(), in.ConsumeBool());
                check(node != nullptr ? rc == 0 || rc == -1 : rc == DisplayManager::kNoIface);
                break;
            }
            case 9:
                dm.switchInterface(display);
                break;
            case 10:
                dm.setHDMIEnable(display);
                break;
            default:
                dm.setHDMIDisable(display);
                break;
        }
        check(checkList(dm.mMainDisplayList, true) + checkList(dm.mAuxDisplayList, false) == nodes);
    }
    return 0;
}
