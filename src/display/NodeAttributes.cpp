#include "display/NodeAttributes.h"

#include <cerrno>
#include <cstring>

#include "base/TextUtil.h"
#include "display/InterfaceRegistry.h"
#include "display/ModePick.h"
#include "display/NodePaths.h"
#include "io/AttrFile.h"
#include "platform/Log.h"
#include "platform/Properties.h"

namespace {

constexpr const char *kTag = "Displaymanager";
constexpr const char *kSinkAudioProperty = "media.sink.audio";

// Writes text to the attribute at path. A failed open or write is logged at
// error priority with the path and the system's reason, once; op names the
// operation for the log. True when all of text was written.
bool writeAttr(const char *op, const char *path, const char *text) {
    AttrFile file(path, AttrFile::Write);
    if (!file.isOpen()) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] cannot open %s for writing: %s", op,
                            path, strerror(file.error()));
        return false;
    }
    if (text[0] != '\0' && !file.write(text)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] write to %s failed: %s", op, path,
                            strerror(errno));
        return false;
    }
    return true;
}

// The value of a "key=value" text of the 3dmode attribute: what follows its
// last "=", or the whole text when it has none.
const char *valueAfterLastEquals(const char *text) {
    const char *eq = strrchr(text, '=');
    return eq != nullptr ? eq + 1 : text;
}

}  // namespace

void NodeAttributes::readIdentity(DisplayNode *node) {
    char path[kDisplayPathMax];
    char line[kDisplayPathMax];
    int err = 0;

    NodePaths::attr(path, sizeof(path), node, "type");
    if (NodePaths::readLine(path, line, sizeof(line), &err)) {
        TextUtil::dropLast(line);
        node->type = InterfaceRegistry::nameToType(line);
    } else {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] [errno=%s] %s", "readSysfs",
                            strerror(err), path);
    }

    NodePaths::attr(path, sizeof(path), node, "property");
    if (NodePaths::readLine(path, line, sizeof(line), &err)) {
        node->property = TextUtil::leadingInt(line);
    } else {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] [errno=%s] %s", "readSysfs",
                            strerror(err), path);
    }

    NodePaths::attr(path, sizeof(path), node, "name");
    if (NodePaths::readLine(path, node->name, sizeof(node->name), &err)) {
        TextUtil::cutAtNewline(node->name);
    } else {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] [errno=%s] %s", "readSysfs",
                            strerror(err), path);
    }
}

int NodeAttributes::operateIfaceEnable(DisplayNode *node, int operate) {
    if (node == nullptr) return -1;
    if (operate == 1) return writeEnableState(node, node->enable, nullptr) ? 0 : -1;
    char path[kDisplayPathMax];
    if (operate == 0 && NodePaths::attr(path, sizeof(path), node, "enable")) {
        char line[kDisplayPathMax];
        // A missing attribute leaves the state as it was.
        if (NodePaths::readLine(path, line, sizeof(line), nullptr))
            node->enable = TextUtil::leadingInt(line);
    }
    setLed(node);
    return 0;
}

bool NodeAttributes::writeEnableState(DisplayNode *node, int previous, bool *receivedOne) {
    if (receivedOne != nullptr) *receivedOne = false;
    bool ok = false;
    char path[kDisplayPathMax];
    if (NodePaths::attr(path, sizeof(path), node, "enable")) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag,
                            "[%s] property %d iface %d operate %d value %d", "operateIfaceEnable",
                            node->property, node->type, 1, node->enable);
        // A state other than on or off opens the attribute and writes nothing.
        const char *text = node->enable == 1 ? "1" : node->enable == 0 ? "0" : "";
        ok = writeAttr("operateIfaceEnable", path, text);
        if (ok && receivedOne != nullptr) *receivedOne = node->enable == 1;
    }
    // The write did not happen: the driver keeps the state it had.
    if (!ok) node->enable = previous;
    setLed(node);
    return ok;
}

bool NodeAttributes::setEnable(DisplayNode *node, int enable) {
    const int previous = node->enable;
    node->enable = enable;
    return writeEnableState(node, previous, nullptr);
}

void NodeAttributes::setLed(DisplayNode *node) {
    char path[kDisplayPathMax];
    if (!NodePaths::ledNameUsable(node->name) ||
        !NodePaths::join(path, sizeof(path), {"/sys/class/leds/", node->name, "/brightness"})) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "interface %d not support led\n", node->type);
        return;
    }
    AttrFile file(path, AttrFile::Write);
    // An interface without an LED of its name has none to mirror its state.
    if (!file.isOpen() && file.error() == ENOENT) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "interface %d not support led\n", node->type);
        return;
    }
    // The LED is there but did not take the state: said at error priority,
    // with its path and the reason. The LED only mirrors the interface's
    // state, so the operation that set it goes on.
    if (!file.isOpen()) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] cannot open %s for writing: %s",
                            "setLed", path, strerror(file.error()));
        return;
    }
    if (!file.write(node->enable != 0 ? "1" : "0"))
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] write to %s failed: %s", "setLed", path,
                            strerror(errno));
}

int NodeAttributes::readConnect(DisplayNode *node) {
    if (node == nullptr) return -1;
    char path[kDisplayPathMax];
    char line[kDisplayPathMax];
    // A missing attribute leaves the state as it was and reports no reading.
    if (!NodePaths::attr(path, sizeof(path), node, "connect") ||
        !NodePaths::readLine(path, line, sizeof(line), nullptr))
        return -1;
    node->connect = TextUtil::leadingInt(line);
    return node->connect;
}

NodeAttributes::Offer NodeAttributes::modeOffered(const DisplayNode *node, const char *mode) {
    if (mode == nullptr || strlen(mode) >= static_cast<size_t>(kModeMax)) return kNotOffered;
    char path[kDisplayPathMax];
    if (!NodePaths::attr(path, sizeof(path), node, "modes")) return kNotOffered;
    AttrFile modes(path, AttrFile::Read);
    if (!modes.isOpen()) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] cannot open %s: %s", "modeOffered", path,
                            strerror(modes.error()));
        return kListUnreadable;
    }
    char line[kDisplayPathMax];
    while (modes.readLine(line, sizeof(line))) {
        TextUtil::dropLast(line);
        if (strcmp(line, mode) == 0) return kOffered;
    }
    if (modes.readError() != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] cannot read %s: %s", "modeOffered", path,
                            strerror(modes.readError()));
        return kListUnreadable;
    }
    return kNotOffered;
}

int NodeAttributes::operateIfaceMode(DisplayNode *node, int operate, char *mode) {
    if (node == nullptr || mode == nullptr) return -1;
    char path[kDisplayPathMax];
    if (operate == 0) {
        // Room for the longest mode and its newline: only a newline is
        // dropped, and a longer content is cut to a mode's length.
        char line[kModeMax + 1];
        if (NodePaths::attr(path, sizeof(path), node, "mode") &&
            NodePaths::readLine(path, line, sizeof(line), nullptr) && line[0] != '\0') {
            TextUtil::cutAtNewline(line);
            memset(mode, 0, kModeMax);
            TextUtil::copy(mode, kModeMax, line);
        }
    } else if (operate == 1) {
        logModeWrite(node, mode);
        // A text that cannot be held as a mode is no mode of the list.
        if (modeOffered(node, mode) != kOffered) return 0;
        if (!writeMode(node, mode)) return -1;
    }
    return 0;
}

void NodeAttributes::choose(DisplayNode *node, const char *mode) {
    if (mode == node->chosen) return;
    memset(node->chosen, 0, sizeof(node->chosen));
    TextUtil::copy(node->chosen, sizeof(node->chosen), mode);
}

int NodeAttributes::writeChosenMode(DisplayNode *node, bool *wrote) {
    if (wrote != nullptr) *wrote = false;
    ModePick pick(node->chosen);
    char path[kDisplayPathMax];
    if (NodePaths::attr(path, sizeof(path), node, "modes")) {
        AttrFile modes(path, AttrFile::Read);
        char line[kDisplayPathMax];
        while (modes.isOpen() && modes.readLine(line, sizeof(line))) {
            TextUtil::dropLast(line);
            pick.offer(line);
        }
    }
    char text[kModeMax];
    const ModePick::Rule rule = pick.result(text);
    // The list just read is the write's check: it is not read again.
    if (rule == ModePick::kNothing) {
        // An empty or unreadable list: the chosen mode is asked for and,
        // being unlisted, not written.
        logModeWrite(node, node->chosen);
        return 0;
    }
    if (rule != ModePick::kChosen)
        __android_log_print(
            ANDROID_LOG_INFO, kTag,
            "[%s] display %d iface %s chosen %s not in modes, writing %s (rule %d)", "pickMode",
            node->property == 0 ? 0 : 1, InterfaceRegistry::listName(node->type),
            node->chosen[0] != '\0' ? node->chosen : "-", text, static_cast<int>(rule));
    logModeWrite(node, text);
    if (!writeMode(node, text)) return -1;
    if (wrote != nullptr) *wrote = true;
    return 0;
}

void NodeAttributes::logModeWrite(const DisplayNode *node, const char *mode) {
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] property %d iface %d type %d mode %s\n",
                        "operateIfaceMode", node->property, node->type, 1, mode);
}

bool NodeAttributes::writeMode(DisplayNode *node, const char *mode) {
    char text[kModeMax + 1];
    char path[kDisplayPathMax];
    if (!NodePaths::join(text, sizeof(text), {mode, "\n"}) ||
        !NodePaths::attr(path, sizeof(path), node, "mode"))
        return false;
    // The remembered mode follows the driver's only when the write happened.
    if (!writeAttr("operateIfaceMode", path, text)) return false;
    if (mode != node->mode) {
        memset(node->mode, 0, sizeof(node->mode));
        TextUtil::copy(node->mode, sizeof(node->mode), mode);
    }
    return true;
}

void NodeAttributes::updatesinkaudioinfo(DisplayNode *node) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "updatesinkaudioinfo: %p\n",
                        static_cast<const void *>(node));
    if (node == nullptr) return;
    char path[kDisplayPathMax];
    if (!NodePaths::attr(path, sizeof(path), node, "audioinfo")) return;
    // The value is cut to what a property holds.
    char value[PROPERTY_VALUE_MAX] = {};
    AttrFile file(path, AttrFile::Read);
    if (file.isOpen()) {
        file.readAll(value, sizeof(value));
        __android_log_print(ANDROID_LOG_INFO, kTag, "BUF: %s\n", value);
        // What lies past the property's room is counted, not kept.
        size_t length = strlen(value);
        if (length == sizeof(value) - 1) {
            char rest[256];
            size_t more;
            while ((more = file.readAll(rest, sizeof(rest))) > 0) length += more;
            if (length > sizeof(value) - 1)
                __android_log_print(
                    ANDROID_LOG_WARN, kTag, "[%s] %s holds %zu characters: %s keeps the first %zu",
                    "updatesinkaudioinfo", path, length, kSinkAudioProperty, sizeof(value) - 1);
        }
        file.close();
    }
    property_set(kSinkAudioProperty, value);
}

int NodeAttributes::sinkAudio(char *value) {
    return property_get(kSinkAudioProperty, value, nullptr);
}

void NodeAttributes::readModes(const DisplayNode *node,
                               const std::function<void(const char *)> &each) {
    char path[kDisplayPathMax];
    if (!NodePaths::attr(path, sizeof(path), node, "modes")) return;
    AttrFile modes(path, AttrFile::Read);
    char line[kDisplayPathMax];
    while (modes.isOpen() && modes.readLine(line, sizeof(line))) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s", line);
        TextUtil::dropLast(line);
        each(line);
    }
}

bool NodeAttributes::read3D(const DisplayNode *node, int wanted, char *value) {
    char path[kDisplayPathMax];
    char line[kDisplayPathMax];
    AttrFile file;
    if (NodePaths::attr(path, sizeof(path), node, "3dmode")) file = AttrFile(path, AttrFile::Read);
    if (!file.isOpen() || !file.readLine(line, sizeof(line))) return false;
    if (wanted == 2 && !file.readLine(line, sizeof(line))) return false;
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s", line);
    // The list's line loses its last character; the current mode's is cut
    // at its first newline.
    if (wanted == 1)
        TextUtil::dropLast(line);
    else
        TextUtil::cutAtNewline(line);
    if (line[0] == '\0') return false;
    TextUtil::copy(value, kDisplayPathMax, valueAfterLastEquals(line));
    return true;
}

bool NodeAttributes::write3D(const DisplayNode *node, const char *value) {
    char path[kDisplayPathMax];
    if (!NodePaths::attr(path, sizeof(path), node, "3dmode")) return false;
    // A value the driver refuses is reported, not taken for done.
    return writeAttr("set3DMode", path, value);
}
