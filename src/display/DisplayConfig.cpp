#include "display/DisplayConfig.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/AtomicFile.h"
#include "base/FileSystem.h"
#include "base/TextUtil.h"
#include "display/BaseParameter.h"
#include "io/AttrFile.h"
#include "io/RootedPath.h"
#include "platform/Log.h"

namespace {

const char kTag[] = "Displaymanager";
const char kDisplayKey[] = "display=";
const char kIfaceKey[] = "iface=";
const char kEnableKey[] = "enable=";
const char kModeKey[] = "mode=";

// The text after the first comma at or after from, when it begins with key:
// the position right after key. Null otherwise (no comma, or another key).
const char *fieldAfterComma(const char *from, const char *key) {
    const char *comma = strchr(from, ',');
    if (comma == nullptr || !TextUtil::startsWith(comma + 1, key)) return nullptr;
    return comma + 1 + strlen(key);
}

// Replaces the node's mode with the first len characters of text, cut to
// what the field holds.
void setNodeMode(DisplayNode *node, const char *text, size_t len) {
    if (len > kModeMax - 1) len = kModeMax - 1;
    memset(node->mode, 0, sizeof(node->mode));
    memcpy(node->mode, text, len);
}

size_t countNodes(const DisplayNode *list) {
    size_t n = 0;
    for (; list != nullptr; list = list->next) ++n;
    return n;
}

// Appends one saved line per node of list to out (room for kLineMax per node).
size_t formatLines(const DisplayNode *list, char *out) {
    size_t used = 0;
    for (; list != nullptr; list = list->next) {
        char line[DisplayConfig::kLineMax] = {};
        const int modeLen = static_cast<int>(strnlen(list->mode, sizeof(list->mode)));
        const int n = snprintf(line, sizeof(line), "display=%d,iface=%d,enable=%d,mode=%.*s\n",
                               list->property, list->type, list->enable, modeLen, list->mode);
        if (n <= 0) continue;
        const size_t len = strnlen(line, sizeof(line) - 1);
        memcpy(out + used, line, len);
        used += len;
    }
    return used;
}

}  // namespace

DisplayConfig::Fields DisplayConfig::parseLine(const char *line) {
    Fields fields;
    if (!TextUtil::startsWith(line, kDisplayKey)) return fields;
    const char *displayText = line + strlen(kDisplayKey);
    fields.display = TextUtil::leadingInt(displayText);
    fields.stage = kBadIface;

    const char *ifaceText = fieldAfterComma(displayText, kIfaceKey);
    if (ifaceText == nullptr) return fields;
    fields.type = TextUtil::leadingInt(ifaceText);
    fields.stage = kBadEnable;

    const char *enableText = fieldAfterComma(ifaceText, kEnableKey);
    if (enableText == nullptr) return fields;
    fields.enable = TextUtil::leadingInt(enableText);
    fields.stage = kBadMode;

    fields.modeText = fieldAfterComma(enableText, kModeKey);
    if (fields.modeText != nullptr) fields.stage = kComplete;
    return fields;
}

void DisplayConfig::lineMode(const char *line, const Fields &fields, char *out) {
    out[0] = '\0';
    // The file's text runs up to the newline; an empty one, or a line cut
    // short without its newline, keeps the mode the kernel reported.
    if (fields.stage != kComplete || strchr(line, '\n') == nullptr) return;
    size_t len = strcspn(fields.modeText, "\n");
    if (len > kModeMax - 1) len = kModeMax - 1;
    memcpy(out, fields.modeText, len);
    out[len] = '\0';
}

void DisplayConfig::chooseMode(DisplayNode *node, const char *line, const Fields &fields,
                               bool fileWins) {
    // The boot loader's record wins for the main display's HDMI and TV
    // interfaces; it is read afresh for every such line. Not after a save
    // cut short: the record may be older than the file, which is whole.
    char hdmiMode[BaseParameter::kModeTextMax] = {};
    char tvMode[BaseParameter::kModeTextMax] = {};
    if (fields.display == 0 && !fileWins) BaseParameter::readModes(hdmiMode, tvMode);

    if (hdmiMode[0] != '\0' && node->type == IFACE_HDMI) {
        setNodeMode(node, hdmiMode, strlen(hdmiMode));
    } else if (tvMode[0] != '\0' && node->type == IFACE_TV) {
        setNodeMode(node, tvMode, strlen(tvMode));
    } else {
        char mode[kModeMax];
        lineMode(line, fields, mode);
        if (mode[0] != '\0') setNodeMode(node, mode, strlen(mode));
    }
}

bool DisplayConfig::applyLine(const char *line, DisplayNode *mainList, DisplayNode *auxList,
                              ReadState *state) {
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "read cfg: %s", line);
    const Fields fields = parseLine(line);
    if (fields.stage == kBadDisplay) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "display error");
        return false;
    }
    if (fields.stage == kBadIface) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "iface error");
        return false;
    }
    const int type = fields.type;

    // The line's display value picks the list; 0 is the main display and
    // every other value the auxiliary one.
    DisplayNode *list = fields.display == 0 ? mainList : auxList;
    bool &switchedOn = fields.display == 0 ? state->mainOn : state->auxOn;

    // Connected interfaces ranked before the one named are switched on while
    // the display has none on yet.
    DisplayNode *node = list;
    for (; node != nullptr && node->type != type; node = node->next) {
        if (!switchedOn && node->connect != 0) {
            node->enable = 1;
            switchedOn = true;
        }
    }
    if (node == nullptr) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "[%s] kernel not support iface %d\n",
                            "readConfig", type);
        return true;
    }

    if (fields.stage == kBadEnable) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "enable error");
        return false;
    }
    const int savedEnable = fields.enable;

    // TV and YPbPr cannot report a sink: the saved choice stands for their
    // connect state, unless the display already has an interface on.
    if (node->type == IFACE_TV || node->type == IFACE_YPBPR)
        node->connect = switchedOn ? 0 : (savedEnable != 0 ? 1 : 0);
    if (node->connect != 0 && !switchedOn) {
        node->enable = 1;
        switchedOn = true;
    } else {
        node->enable = 0;
    }

    if (fields.stage == kBadMode) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "mode error");
        return false;
    }
    chooseMode(node, line, fields, state->fileWins);
    __android_log_print(ANDROID_LOG_DEBUG, kTag,
                        "[%s] display %d iface %d connect %d enable %d mode %s\n", "readConfig",
                        node->property, node->type, node->connect, node->enable, node->mode);
    return true;
}

bool DisplayConfig::forEachLine(const std::function<void(const char *line)> &visit) {
    AttrFile file(kPath, AttrFile::Read);
    if (!file.isOpen()) return false;
    char line[kLineMax];
    while (file.readLine(line, sizeof(line))) visit(line);
    return true;
}

int DisplayConfig::read(DisplayNode *mainList, DisplayNode *auxList) {
    std::unique_ptr<char[]> line(new (std::nothrow) char[kLineMax]);
    if (!line) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "setHDMIEnable no memeory malloc buf\n");
        return -1;
    }
    ReadState state;
    state.fileWins = pendingThere();
    AttrFile file(kPath, AttrFile::Read);
    if (!file.isOpen()) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s not exist", kPath);
        // A first save cut short before its file was in place: the record
        // was not touched yet, nothing is left to repair.
        if (state.fileWins) clearPending("startup", ANDROID_LOG_WARN);
        return -1;
    }
    if (state.fileWins)
        __android_log_print(ANDROID_LOG_WARN, kTag,
                            "[%s] a save was cut short (%s there): %s wins over the boot record "
                            "for display 0's HDMI and TV modes",
                            "startup", kPendingPath, kPath);
    memset(line.get(), 0, kLineMax);
    while (file.readLine(line.get(), kLineMax)) {
        if (!applyLine(line.get(), mainList, auxList, &state)) break;
    }
    file.close();
    if (state.fileWins) repairRecord();
    return 0;
}

bool DisplayConfig::pendingThere() {
    RootedPath rooted(kPendingPath);
    return rooted.ok() && FileSystem::access(rooted.c_str(), F_OK) == 0;
}

bool DisplayConfig::markPending() {
    // Replaced like the file itself: made, flushed, renamed into place and
    // its folder flushed, so that it is on disk before the file is touched.
    RootedPath rooted(kPendingPath);
    int err = 0;
    if (!rooted.ok())
        err = ENAMETOOLONG;
    else if (FileSystem::replace(rooted.c_str(), "", 0, 0644) != 0)
        err = errno;
    if (err == 0) return true;
    __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] save marker %s not made: %s; nothing saved",
                        "saveConfig", kPendingPath, strerror(err));
    return false;
}

bool DisplayConfig::clearPending(const char *op, int priority) {
    RootedPath rooted(kPendingPath);
    if (!rooted.ok()) return false;
    if (FileSystem::unlink(rooted.c_str()) != 0 && errno != ENOENT) {
        __android_log_print(priority, kTag, "[%s] save marker %s not removed: %s", op, kPendingPath,
                            strerror(errno));
        return false;
    }
    // Durable, so that a later start-up does not take the file over a
    // record the boot loader changed meanwhile.
    if (AtomicFile::flushFolderOf(rooted.c_str()) != 0) {
        __android_log_print(priority, kTag, "[%s] removal of save marker %s not flushed: %s", op,
                            kPendingPath, strerror(errno));
        return false;
    }
    return true;
}

void DisplayConfig::repairRecord() {
    // The display-0 HDMI and TV lines as the save wrote them, laid over the
    // stored record as the save lays its lists: the record it would have
    // written (written again, the same bytes, when it was).
    DisplayNode nodes[2] = {};
    int count = 0;
    forEachLine([&](const char *line) {
        const Fields fields = parseLine(line);
        if (count == 2 || fields.stage != kComplete || fields.display != 0) return;
        if (fields.type != IFACE_HDMI && fields.type != IFACE_TV) return;
        for (int i = 0; i < count; ++i)
            if (nodes[i].type == fields.type) return;  // the first line of each, as read
        DisplayNode &node = nodes[count++];
        node.type = fields.type;
        lineMode(line, fields, node.mode);
    });
    if (count == 2) nodes[0].next = &nodes[1];
    if (BaseParameter::save(count > 0 ? &nodes[0] : nullptr) == BaseParameter::kSaveFailed) {
        __android_log_print(ANDROID_LOG_WARN, kTag,
                            "[%s] boot record not rewritten from %s; %s kept for the next start",
                            "startup", kPath, kPendingPath);
        return;
    }
    if (clearPending("startup", ANDROID_LOG_WARN))
        __android_log_print(ANDROID_LOG_INFO, kTag,
                            "[%s] boot record rewritten from %s, %s removed", "startup", kPath,
                            kPendingPath);
}

bool DisplayConfig::save(const DisplayNode *mainList, const DisplayNode *auxList) {
    // The whole file is formatted first and then put in place in one step, so
    // a crash or a concurrent reader never meets a half-written file. The
    // replace flushes the file and its folder; nothing else needs a sync.
    // The marker goes first: until it is removed, a start-up knows that the
    // file and the record may be from two different saves.
    if (!markPending()) return false;
    const size_t capacity = (countNodes(mainList) + countNodes(auxList)) * kLineMax + 1;
    std::unique_ptr<char[]> content(new (std::nothrow) char[capacity]);
    RootedPath rooted(kPath);
    int err = 0;
    if (!content) {
        err = ENOMEM;
    } else if (!rooted.ok()) {
        err = ENAMETOOLONG;
    } else {
        size_t len = formatLines(mainList, content.get());
        len += formatLines(auxList, content.get() + len);
        if (FileSystem::replace(rooted.c_str(), content.get(), len, 0644) != 0) err = errno;
    }
    if (err != 0)
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] configuration file %s not saved: %s",
                            "saveConfig", kPath, strerror(err));
    const bool recordSaved = BaseParameter::save(mainList) != BaseParameter::kSaveFailed;
    // Kept after a failure: the file, whole, then wins at the next start-up
    // over a record that may or may not be from this save. A marker that
    // cannot be removed fails the save as any of its steps does (the file
    // and the record are in place; the next start-up removes it).
    if (err != 0 || !recordSaved) return false;
    return clearPending("saveConfig", ANDROID_LOG_ERROR);
}
