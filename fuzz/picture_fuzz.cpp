// Drives the picture managers over a small framebuffer tree held in memory
// (MemoryTree behind the file calls, so no input touches a disk):
// ScreenScaleManager construction from fuzzed overscan property texts,
// BcshManger construction from fuzzed stored values, then a stream of SSMCtrl
// calls and BCSH setter calls with fuzzed numbers. The flush after an
// overscan change goes to the tree and does nothing; log messages are
// formatted and dropped (support/DroppedLogWriter.cpp: writing them out
// would cost about a fifth of each input).
//
// Input: two layout bytes, then six property texts separated by NUL bytes
// (main overscan, aux overscan, brightness, contrast, saturation, hue; a
// missing text leaves the property unset), then operations of six bytes each:
// opcode, argument byte, 32-bit value.
//
// Checked: paths stay terminated in their fields; every overscan text written
// reads back as the four values held for its display; every bcsh text is one of the driver's
// forms with its number in the driver's range; the values held stay in range.

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/FileSystem.h"
#include "base/IoTrace.h"
#include "picture/BcshManger.h"
#include "picture/ScreenScaleManager.h"
#include "sim/MemoryTree.h"
#include "support/FuzzFixture.h"

namespace {

// The root the daemon's paths are put under; it names no folder on disk.
const std::string gRoot = "/lumenard-fuzz-picture";
MemoryTree gTree;
const char *const kProps[] = {"persist.sys.overscan.main",   "persist.sys.overscan.aux",
                              "persist.sys.bcsh.brightness", "persist.sys.bcsh.contrast",
                              "persist.sys.bcsh.saturation", "persist.sys.bcsh.hue"};
// The last overscan property text written and whether it was the auxiliary
// display's, checked against that display's values once the call that wrote it
// has returned.
std::string gLastOverscan;
bool gLastOverscanAux = false;

using fuzz::check;

std::string host(const std::string &path) {
    return gRoot + path;
}

void put(const std::string &path, const char *data, size_t len) {
    gTree.put(host(path), std::string(data, len));
}

void drop(const std::string &path) {
    gTree.remove(host(path));
}

bool inRange(int v, int lo, int hi) {
    return v >= lo && v <= hi;
}

// One bcsh text: a known form with its numbers in the driver's range.
void checkBcshText(const std::string &t) {
    check(t.size() < 256 && t.find('\n') == std::string::npos && t.find('\0') == std::string::npos);
    int a = 0, b = 0, n = 0;
    if (t == "open") return;
    if (sscanf(t.c_str(), "brightness %d%n", &a, &n) == 1 && static_cast<size_t>(n) == t.size())
        return check(inRange(a, 96, 159));
    if (sscanf(t.c_str(), "contrast %d%n", &a, &n) == 1 && static_cast<size_t>(n) == t.size())
        return check(inRange(a, 0, 510));
    if (sscanf(t.c_str(), "sat_con %d%n", &a, &n) == 1 && static_cast<size_t>(n) == t.size())
        return check(inRange(a, 0, 1016));
    if (sscanf(t.c_str(), "hue %d %d%n", &a, &b, &n) == 2 && static_cast<size_t>(n) == t.size())
        return check(inRange(a, 0, 256) && inRange(b, 221, 256));
    check(false);
}

void checkOverscanText(const ScreenScaleManager &s) {
    if (gLastOverscan.empty()) return;
    const std::string t = std::move(gLastOverscan);
    gLastOverscan.clear();
    int l = 0, top = 0, r = 0, bottom = 0, n = 0;
    check(sscanf(t.c_str(), "overscan %d,%d,%d,%d%n", &l, &top, &r, &bottom, &n) == 4 &&
          static_cast<size_t>(n) == t.size());
    const ScreenScaleManager::Overscan &v = gLastOverscanAux ? s.mAux : s.mMain;
    check(l == v.mLeft && top == v.mTop && r == v.mRight && bottom == v.mBottom);
}

void recordEvent(IoTrace::Op op, const char *path, const char *data, size_t len) {
    const std::string_view p(path);
    if (op == IoTrace::Write) {
        check(p == "/sys/class/graphics/fb0/bcsh");
        checkBcshText(std::string(data, len));
    } else if (op == IoTrace::Property && p.starts_with("persist.sys.overscan.")) {
        gLastOverscan.assign(data, len);
        gLastOverscanAux = p == "persist.sys.overscan.aux";
    } else if (op == IoTrace::Command) {
        check(p == "sync");
    }
}

void checkScale(const ScreenScaleManager &s) {
    checkOverscanText(s);
    check(memchr(s.MainDisplaySysNode, '\0', sizeof(s.MainDisplaySysNode)) != nullptr);
    check(memchr(s.AuxDisplaySysNode, '\0', sizeof(s.AuxDisplaySysNode)) != nullptr);
    check(s.MainDisplaySysNode[0] != '\0');
}

void checkBcsh(const BcshManger &m) {
    check(inRange(m.mBrightness, -32, 31));
    check(m.mContrast >= 0.0f && static_cast<double>(m.mContrast) <= 1.992);
    check(m.mSaturation >= 0.0f && static_cast<double>(m.mSaturation) <= 1.992);
    check(m.mHue >= -30.0f && m.mHue <= 30.0f);
}

void setUpOnce() {
    setenv("LUMENARD_ROOT", gRoot.c_str(), 1);
    unsetenv("LUMENARD_PROPERTIES");
    FileSystem::setBackend(&gTree);
    IoTrace::setRecorder(recordEvent);
}

// Lays out fb0 to fb2 from the two layout bytes; fb3 never has an lcdcid.
void layOut(uint8_t a, uint8_t b) {
    const int withId = a % 4;
    for (int i = 0; i < 3; ++i) {
        const std::string fb = "/sys/class/graphics/fb" + std::to_string(i);
        drop(fb + "/lcdcid");
        drop(fb + "/scale");
        if (i < withId) {
            const char *id = (a >> (2 + i)) & 1 ? "1\n" : "0\n";
            put(fb + "/lcdcid", id, strlen(id));
        }
        if ((b >> (1 + i)) & 1) put(fb + "/scale", "", 0);
    }
    drop("/sys/class/graphics/fb0/bcsh");
    if (b & 1) put("/sys/class/graphics/fb0/bcsh", "", 0);
}

float asFloat(uint32_t bits) {
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}

// Builds both managers over the tree as laid and runs the operations from pos on.
void runOperations(const uint8_t *data, size_t size, size_t pos) {
    ScreenScaleManager scale;
    checkScale(scale);
    BcshManger bcsh;
    checkBcsh(bcsh);

    for (; pos + 6 <= size; pos += 6) {
        const uint8_t op = data[pos];
        const int8_t arg = static_cast<int8_t>(data[pos + 1]);
        uint32_t bits;
        memcpy(&bits, data + pos + 2, sizeof(bits));
        int value;
        memcpy(&value, &bits, sizeof(value));
        switch (op % 5) {
            case 0:
                scale.SSMCtrl(arg >> 4, (arg & 15) - 2, value);
                break;
            case 1:
                bcsh.setBrightness(arg, value);
                break;
            case 2:
                bcsh.setContrast(arg, asFloat(bits));
                break;
            case 3:
                bcsh.setSaturation(arg, asFloat(bits));
                break;
            default:
                bcsh.setHue(arg, asFloat(bits));
                break;
        }
        checkBcsh(bcsh);
        checkScale(scale);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = (setUpOnce(), true);
    if (!ready) return 0;
    if (size < 2) return 0;
    layOut(data[0], data[1]);
    size_t pos = 2;
    for (const char *name : kProps) {
        const std::string file = "/data/property/" + std::string(name);
        drop(file);
        if (pos > size) continue;
        const void *end = memchr(data + pos, '\0', size - pos);
        const size_t len =
            end != nullptr ? static_cast<const uint8_t *>(end) - (data + pos) : size - pos;
        put(file, reinterpret_cast<const char *>(data + pos), len);
        pos += len + 1;
    }

    gLastOverscan.clear();
    runOperations(data, size, pos);
    // The tree goes back to empty within the run, so that what an input
    // allocates it also frees.
    gTree.clear();
    return 0;
}
