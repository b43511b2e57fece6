// Drives the picture managers over a small framebuffer tree in a temporary
// root: ScreenScaleManager construction from fuzzed overscan property texts,
// BcshManger construction from fuzzed stored values, then a stream of
// SSMCtrl calls and BCSH setter calls with fuzzed numbers. The shell runner is
// replaced, so "sync" forks nothing.
//
// Input: two layout bytes, then six property texts separated by NUL bytes
// (main overscan, aux overscan, brightness, contrast, saturation, hue; a
// missing text leaves the property unset), then operations of six bytes each:
// opcode, argument byte, 32-bit value.
//
// Checked: paths stay terminated in their fields; every overscan text written
// reads back as the four values held for its display; every bcsh text is one of the driver's
// forms with its number in the driver's range; the values held stay in range.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "picture/BcshManger.h"
#include "picture/ScreenScaleManager.h"
#include "platform/IoTrace.h"
#include "platform/Log.h"
#include "platform/host/Log.h"
#include "platform/ShellCommand.h"

namespace {

std::string gRoot;
const char *const kProps[] = {"persist.sys.overscan.main",   "persist.sys.overscan.aux",
                              "persist.sys.bcsh.brightness", "persist.sys.bcsh.contrast",
                              "persist.sys.bcsh.saturation", "persist.sys.bcsh.hue"};
// The last overscan property text written and whether it was the auxiliary
// display's, checked against that display's values once the call that wrote it
// has returned.
std::string gLastOverscan;
bool gLastOverscanAux = false;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

std::string host(const std::string &path) {
    return gRoot + path;
}

void put(const std::string &path, const char *data, size_t len) {
    int fd = open(host(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const ssize_t n = write(fd, data, len);
    (void)n;
    close(fd);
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
    const std::string p(path), d(data, len);
    if (op == IoTrace::Write) {
        check(p == "/sys/class/graphics/fb0/bcsh");
        checkBcshText(d);
    } else if (op == IoTrace::Property && p.rfind("persist.sys.overscan.", 0) == 0) {
        gLastOverscan = d;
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
    char tmpl[] = "/dev/shm/lumenard-fuzz-picture-XXXXXX";
    char fallback[] = "/tmp/lumenard-fuzz-picture-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (dir == nullptr) dir = mkdtemp(fallback);
    if (dir == nullptr) abort();
    gRoot = dir;
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(gRoot, ec);
    });
    setenv("LUMENARD_ROOT", dir, 1);
    unsetenv("LUMENARD_PROPERTIES");
    setenv("LUMENARD_LOG", "/dev/null", 1);
    Log::reopen();
    for (const char *d : {"/sys", "/sys/class", "/sys/class/graphics", "/data", "/data/property"})
        mkdir(host(d).c_str(), 0700);
    for (int i = 0; i < 4; ++i)
        mkdir(host("/sys/class/graphics/fb" + std::to_string(i)).c_str(), 0700);
    ShellCommand::setRunner([](const char *) { return 0; });
    IoTrace::setRecorder(recordEvent);
}

// Lays out fb0 to fb2 from the two layout bytes; fb3 never has an lcdcid.
void layOut(uint8_t a, uint8_t b) {
    const int withId = a % 4;
    for (int i = 0; i < 3; ++i) {
        const std::string fb = "/sys/class/graphics/fb" + std::to_string(i);
        unlink(host(fb + "/lcdcid").c_str());
        unlink(host(fb + "/scale").c_str());
        if (i < withId) {
            const char *id = (a >> (2 + i)) & 1 ? "1\n" : "0\n";
            put(fb + "/lcdcid", id, strlen(id));
        }
        if ((b >> (1 + i)) & 1) put(fb + "/scale", "", 0);
    }
    unlink(host("/sys/class/graphics/fb0/bcsh").c_str());
    if (b & 1) put("/sys/class/graphics/fb0/bcsh", "", 0);
}

float asFloat(uint32_t bits) {
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (gRoot.empty()) setUpOnce();
    if (size < 2) return 0;
    layOut(data[0], data[1]);
    size_t pos = 2;
    for (const char *name : kProps) {
        const std::string file = "/data/property/" + std::string(name);
        unlink(host(file).c_str());
        if (pos > size) continue;
        const void *end = memchr(data + pos, '\0', size - pos);
        const size_t len =
            end != nullptr ? static_cast<const uint8_t *>(end) - (data + pos) : size - pos;
        put(file, reinterpret_cast<const char *>(data + pos), len);
        pos += len + 1;
    }

    gLastOverscan.clear();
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
    return 0;
}
