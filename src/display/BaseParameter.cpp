#include "display/BaseParameter.h"

#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/DecimalText.h"
#include "base/FileSystem.h"
#include "io/AttrFile.h"
#include "io/RootedPath.h"
#include "platform/Log.h"

namespace {

const char kTag[] = "Displaymanager";

// Where the boot loader's partition may appear, probed in this order.
const char *const kCandidates[] = {
    "/dev/block/platform/1021c000.qvsdmmc/by-name/baseparamer",
    "/dev/block/platform/30020000.qvsdmmc/by-name/baseparamer",
    "/dev/block/platform/ff0f0000.qvsdmmc/by-name/baseparamer",
    "/dev/block/qvnand_baseparamer",
};

int32_t getLe32(const unsigned char *p) {
    const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(v);
}

void putLe32(unsigned char *p, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    p[0] = static_cast<unsigned char>(v & 0xff);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xff);
    p[2] = static_cast<unsigned char>((v >> 16) & 0xff);
    p[3] = static_cast<unsigned char>((v >> 24) & 0xff);
}

void decodeHalf(const unsigned char *p, BaseParameterHalf *h) {
    h->xres = getLe32(p);
    h->yres = getLe32(p + 4);
    h->flags = getLe32(p + 8);
    h->type = getLe32(p + 12);
    h->refresh = getLe32(p + 16);
    h->reserved = getLe32(p + 20);
}

void encodeHalf(const BaseParameterHalf &h, unsigned char *p) {
    putLe32(p, h.xres);
    putLe32(p + 4, h.yres);
    putLe32(p + 8, h.flags);
    putLe32(p + 12, h.type);
    putLe32(p + 16, h.refresh);
    putLe32(p + 20, h.reserved);
}

// One %d conversion as the C scanners take it (DecimalText::scanInt): blanks,
// an optional sign, at least one digit, clamped to int32. False when nothing
// matched.
bool scanInt(const char **text, int32_t *out) {
    static_assert(sizeof(int) == sizeof(int32_t));
    int value = 0;
    if (!DecimalText::scanInt(text, &value)) return false;
    *out = value;
    return true;
}

// Reads "<x>x<y><scan>-<refresh>" like a scanner with the format "%dx%d?-%d":
// the fields are stored as they match, and the first field that does not
// match leaves itself and every later one as it was.
void scanMode(const char *text, char scan, int32_t *xres, int32_t *yres, int32_t *refresh) {
    const char *p = text;
    if (!scanInt(&p, xres) || *p++ != 'x') return;
    if (!scanInt(&p, yres) || *p++ != scan) return;
    if (*p++ != '-') return;
    scanInt(&p, refresh);
}

// Reads the stored record from the start of the open partition. A short or
// failed read is logged and refused: a record never read must not be taken
// for the stored one, nor written back over it.
// Reads up to the record's size into bytes; how many bytes came, *failed set
// when a read failed rather than ended.
size_t readRecord(AttrFile &file, unsigned char *bytes, bool *failed) {
    size_t got = 0;
    *failed = false;
    while (got < BaseParameter::kSize) {
        const ssize_t r = file.read(bytes + got, BaseParameter::kSize - got);
        if (r < 0) *failed = true;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

bool readStored(AttrFile &file, const char *op, unsigned char *bytes) {
    bool failed = false;
    const size_t got = readRecord(file, bytes, &failed);
    if (got == BaseParameter::kSize) return true;
    __android_log_print(
        ANDROID_LOG_ERROR, kTag,
        "[%s] boot parameter record unreadable (%zu of %zu bytes%s), left as stored", op, got,
        BaseParameter::kSize, failed ? ", read error" : "");
    return false;
}

// Size of the open partition, the position then back at 0; -1 when unknown.
off_t partitionSize(AttrFile &file) {
    const off_t size = file.seek(0, SEEK_END);
    if (file.seek(0, SEEK_SET) != 0) return -1;
    return size;
}

// The first candidate partition that is there at all, writable or not: a
// partition that refuses the record's write is a failure to report, not a
// device without one.
// A candidate whose existence test fails with anything but "no such file"
// cannot be told absent: *probeError then holds that errno (the first such),
// else 0.
const char *findPresentPath(int *probeError) {
    *probeError = 0;
    for (const char *candidate : kCandidates) {
        RootedPath rooted(candidate);
        if (!rooted.ok()) continue;
        if (FileSystem::access(rooted.c_str(), F_OK) == 0) return candidate;
        if (errno != ENOENT && *probeError == 0) {
            *probeError = errno;
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "[%s] boot parameter candidate %s cannot be probed: %s",
                                "saveConfig", candidate, strerror(errno));
        }
    }
    return nullptr;
}

}  // namespace

const char *BaseParameter::findPath() {
    for (const char *candidate : kCandidates) {
        RootedPath rooted(candidate);
        if (rooted.ok() && FileSystem::access(rooted.c_str(), R_OK | W_OK) == 0) return candidate;
    }
    return nullptr;
}

BaseParameter BaseParameter::decode(const unsigned char *bytes) {
    BaseParameter record{};
    decodeHalf(bytes, &record.hdmi);
    decodeHalf(bytes + 24, &record.tve);
    return record;
}

void BaseParameter::encode(unsigned char *bytes) const {
    encodeHalf(hdmi, bytes);
    encodeHalf(tve, bytes + 24);
}

void BaseParameter::modeTexts(char *hdmiMode, char *tvMode, size_t size) const {
    if (size == 0) return;
    hdmiMode[0] = '\0';
    tvMode[0] = '\0';
    if (hdmi.xres != 0 && hdmi.yres != 0 && hdmi.refresh != 0) {
        // Only plain progressive and interlaced modes have a text; a 4:2:0
        // mode is left to the configuration file's own text.
        if (hdmi.flags == 0)
            snprintf(hdmiMode, size, "%dx%dp-%d", hdmi.xres, hdmi.yres, hdmi.refresh);
        else if (hdmi.flags == kFlagInterlaced)
            snprintf(hdmiMode, size, "%dx%di-%d", hdmi.xres, hdmi.yres, hdmi.refresh);
    }
    // TV modes are always interlaced; the stored flags are not consulted.
    if (tve.xres != 0 && tve.yres != 0 && tve.refresh != 0)
        snprintf(tvMode, size, "%dx%di-%d", tve.xres, tve.yres, tve.refresh);
}

void BaseParameter::applyModes(const DisplayNode *mainList) {
    for (const DisplayNode *node = mainList; node != nullptr; node = node->next) {
        if (node->type != IFACE_HDMI && node->type != IFACE_TV) continue;
        // A bounded copy: the scans below never look past the mode field.
        char mode[kModeMax + 1];
        const size_t len = strnlen(node->mode, kModeMax);
        memcpy(mode, node->mode, len);
        mode[len] = '\0';

        if (node->type == IFACE_HDMI) {
            hdmi.flags = 0;
            hdmi.type = IFACE_HDMI;
            if (strstr(mode, "YCbCr420") != nullptr) hdmi.flags = kFlagYCbCr420;
            if (strchr(mode, 'p') != nullptr) {
                scanMode(mode, 'p', &hdmi.xres, &hdmi.yres, &hdmi.refresh);
            } else if (strchr(mode, 'i') != nullptr) {
                scanMode(mode, 'i', &hdmi.xres, &hdmi.yres, &hdmi.refresh);
                hdmi.flags |= kFlagInterlaced;
            } else if (strcmp(mode, "auto") == 0) {
                hdmi.xres = 0;
                hdmi.yres = 0;
                hdmi.refresh = 0;
            }
            __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] hdmi_mode %s\n", "saveConfig", mode);
        } else {
            scanMode(mode, 'i', &tve.xres, &tve.yres, &tve.refresh);
            tve.flags = kFlagInterlaced;
            __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] tve_mode  %s\n", "saveConfig", mode);
        }
    }
}

int BaseParameter::readModes(char *hdmiMode, char *tvMode) {
    const char *path = findPath();
    if (path == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "baseparameter file not exist");
        return -1;
    }
    AttrFile file(path, AttrFile::Read);
    if (!file.isOpen()) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s not exist", path);
        return -1;
    }
    if (partitionSize(file) < static_cast<off_t>(kSize)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "getBASEPARAMERValue(), BASEPARAME data's length is error");
        return -1;
    }
    unsigned char bytes[kSize] = {};
    if (!readStored(file, "readUbootConfig", bytes)) return -1;
    file.close();
    decode(bytes).modeTexts(hdmiMode, tvMode, kModeTextMax);
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] hdmi_mode %s tv_mode %s\n",
                        "readUbootConfig", hdmiMode, tvMode);
    return 0;
}

BaseParameter::Found BaseParameter::peek(char *hdmiMode, char *tvMode, size_t size,
                                         long long *bytes) {
    if (size > 0) hdmiMode[0] = tvMode[0] = '\0';
    *bytes = 0;
    const char *path = findPath();
    if (path == nullptr) return kMissing;
    AttrFile file(path, AttrFile::Read);
    if (!file.isOpen()) return kMissing;
    const off_t length = partitionSize(file);
    if (length < static_cast<off_t>(kSize)) {
        *bytes = length > 0 ? static_cast<long long>(length) : 0;
        return kShort;
    }
    unsigned char record[kSize] = {};
    bool failed = false;
    const size_t got = readRecord(file, record, &failed);
    if (got < kSize) {
        *bytes = static_cast<long long>(got);
        return kShort;
    }
    *bytes = static_cast<long long>(kSize);
    decode(record).modeTexts(hdmiMode, tvMode, size);
    return kRead;
}

BaseParameter::SaveResult BaseParameter::save(const DisplayNode *mainList) {
    const char *path = findPath();
    int probeError = 0;
    if (path == nullptr) path = findPresentPath(&probeError);
    // A partition that may be there but cannot be probed is no device
    // without one: the record is not written, and that is a failure.
    if (path == nullptr && probeError != 0) return kSaveFailed;
    if (path == nullptr) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "base paramter file can not be find");
        return kNoPartition;
    }
    auto failed = [path](const char *reason) {
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "[%s] boot parameter record %s not written: %s", "saveConfig", path,
                            reason);
        return kSaveFailed;
    };
    AttrFile file(path, AttrFile::ReadWrite);
    if (!file.isOpen()) return failed(strerror(file.error()));
    errno = 0;
    if (partitionSize(file) < static_cast<off_t>(kSize)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "BASEPARAME data's length is error\n");
        return failed(errno != 0 ? strerror(errno) : "partition too short");
    }
    unsigned char bytes[kSize] = {};
    errno = 0;
    if (!readStored(file, "saveConfig", bytes))
        return failed(errno != 0 ? strerror(errno) : "stored record too short");
    BaseParameter record = decode(bytes);
    record.applyModes(mainList);
    record.encode(bytes);
    if (file.seek(0, SEEK_SET) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "[%s] boot parameter record: cannot seek to its start, not rewritten",
                            "saveConfig");
        return failed(strerror(errno));
    }
    // Only what was written here is flushed, and its flush is checked.
    if (!file.write(bytes, sizeof(bytes)) || !file.flush()) return failed(strerror(errno));
    file.close();
    const BaseParameterHalf &h = record.hdmi;
    const BaseParameterHalf &t = record.tve;
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] hdmi:%d,%d,%d,%d,%d,%d\n", "saveConfig",
                        h.xres, h.yres, h.flags, h.type, h.refresh, h.reserved);
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] tve:%d,%d,%d,%d,%d,%d\n", "saveConfig",
                        t.xres, t.yres, t.flags, t.type, t.refresh, t.reserved);
    return kSaved;
}
