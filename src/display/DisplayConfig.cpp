#include "display/DisplayConfig.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "display/BaseParameter.h"
#include "platform/AtomicFile.h"
#include "platform/AttrFile.h"
#include "platform/Log.h"
#include "platform/RootedPath.h"
#include "platform/TextUtil.h"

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

void DisplayConfig::chooseMode(DisplayNode *node, const char *line, const char *text, int display) {
    // The boot loader's record wins for the main display's HDMI and TV
    // interfaces; it is read afresh for every such line.
    char hdmiMode[BaseParameter::kModeTextMax] = {};
    char tvMode[BaseParameter::kModeTextMax] = {};
    if (display == 0) BaseParameter::readModes(hdmiMode, tvMode);

    if (hdmiMode[0] != '\0' && node->type == IFACE_HDMI) {
        setNodeMode(node, hdmiMode, strlen(hdmiMode));
    } else if (tvMode[0] != '\0' && node->type == IFACE_TV) {
        setNodeMode(node, tvMode, strlen(tvMode));
    } else if (strchr(line, '\n') != nullptr) {
        // The file's text runs up to the newline; an empty one, or a line cut
        // short without its newline, keeps the mode the kernel reported.
        const size_t len = strcspn(text, "\n");
        if (len > 0) setNodeMode(node, text, len);
    }
}

bool DisplayConfig::applyLine(const char *line, DisplayNode *mainList, DisplayNode *auxList,
                              ReadState *state) {
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "read cfg: %s", line);
    if (!TextUtil::startsWith(line, kDisplayKey)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "display error");
        return false;
    }
    const char *displayText = line + strlen(kDisplayKey);
    const int display = TextUtil::leadingInt(displayText);

    const char *ifaceText = fieldAfterComma(displayText, kIfaceKey);
    if (ifaceText == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "iface error");
        return false;
    }
    const int type = TextUtil::leadingInt(ifaceText);

    // The line's display value picks the list; 0 is the main display and
    // every other value the auxiliary one.
    DisplayNode *list = display == 0 ? mainList : auxList;
    bool &switchedOn = display == 0 ? state->mainOn : state->auxOn;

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

    const char *enableText = fieldAfterComma(ifaceText, kEnableKey);
    if (enableText == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "enable error");
        return false;
    }
    const int savedEnable = TextUtil::leadingInt(enableText);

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

    const char *modeText = fieldAfterComma(enableText, kModeKey);
    if (modeText == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "mode error");
        return false;
    }
    chooseMode(node, line, modeText, display);
    __android_log_print(ANDROID_LOG_DEBUG, kTag,
                        "[%s] display %d iface %d connect %d enable %d mode %s\n", "readConfig",
                        node->property, node->type, node->connect, node->enable, node->mode);
    return true;
}

int DisplayConfig::read(DisplayNode *mainList, DisplayNode *auxList) {
    std::unique_ptr<char[]> line(new (std::nothrow) char[kLineMax]);
    if (!line) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "setHDMIEnable no memeory malloc buf\n");
        return -1;
    }
    AttrFile file(kPath, AttrFile::Read);
    if (!file.isOpen()) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s not exist", kPath);
        return -1;
    }
    memset(line.get(), 0, kLineMax);
    ReadState state;
    while (file.readLine(line.get(), kLineMax)) {
        if (!applyLine(line.get(), mainList, auxList, &state)) break;
    }
    return 0;
}

void DisplayConfig::save(const DisplayNode *mainList, const DisplayNode *auxList) {
    // The whole file is formatted first and then put in place in one step, so
    // a crash or a concurrent reader never meets a half-written file.
    const size_t capacity = (countNodes(mainList) + countNodes(auxList)) * kLineMax + 1;
    std::unique_ptr<char[]> content(new (std::nothrow) char[capacity]);
    RootedPath rooted(kPath);
    if (content && rooted.ok()) {
        size_t len = formatLines(mainList, content.get());
        len += formatLines(auxList, content.get() + len);
        AtomicFile::replace(rooted.c_str(), content.get(), len, 0644);
    }
    sync();
    BaseParameter::save(mainList);
}
