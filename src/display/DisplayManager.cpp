#include "display/DisplayManager.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "base/AccessTrace.h"
#include "base/TextUtil.h"
#include "display/BaseParameter.h"
#include "display/DisplayConfig.h"
#include "display/ModePick.h"
#include "display/NodePaths.h"
#include "display/TrialRecord.h"
#include "io/AttrFile.h"
#include "io/Framebuffer.h"
#include "io/RootedPath.h"
#include "platform/Log.h"
#include "platform/Properties.h"

namespace {

constexpr const char *kTag = "Displaymanager";
constexpr const char *kDisplayDir = "/sys/class/display/";
constexpr const char *kScreenInfo = "/sys/class/graphics/fb0/screen_info";
constexpr const char *kSinkAudioProperty = "media.sink.audio";

// Hot-plug timing: the pause before the sink audio refresh after a plug, and
// the connect polls after an unplug.
constexpr unsigned kAudioRefreshDelayUs = 500000;
constexpr int kUnplugPolls = 30;
constexpr unsigned kUnplugPollUs = 10000;

// Shown where an interface of unrecognised type needs a name.
constexpr const char *kUnknownName = "Unknown";

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

const char *typeNameOrUnknown(int type) {
    const char *name = DisplayManager::ifaceTypeToName(type);
    return name != nullptr ? name : kUnknownName;
}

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

DisplayManager::DisplayManager() {
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] VER 3.0", "DisplayManager");
    mInitialized = 0;
    init();
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] success", "DisplayManager");
}

DisplayManager::~DisplayManager() {
    // The timer thread reaches into the lists; it goes first.
    mTrial.stop();
    clearLists();
}

void DisplayManager::clearLists() {
    for (DisplayNode **list : {&mMainDisplayList, &mAuxDisplayList}) {
        DisplayNode *node = *list;
        while (node != nullptr) {
            DisplayNode *next = node->next;
            delete node;
            node = next;
        }
        *list = nullptr;
    }
}

DisplayNode *DisplayManager::listFor(int display) const {
    return display == 0 ? mMainDisplayList : mAuxDisplayList;
}

DisplayNode *DisplayManager::findIface(int display, const char *iface) const {
    const int type = ifaceNameToType(iface);
    DisplayNode *node = listFor(display);
    while (node != nullptr && node->type != type) node = node->next;
    return node;
}

void DisplayManager::setSleep(SleepFn sleep) {
    mSleep = std::move(sleep);
}

void DisplayManager::sleepFor(unsigned usec) {
    if (mSleep)
        mSleep(usec);
    else
        usleep(usec);
}

// ---------------------------------------------------------------------------
// Registry

const char *DisplayManager::ifaceTypeToName(int type) {
    switch (type) {
        case IFACE_TV:
            return "TV";
        case IFACE_YPBPR:
            return "YPbPr";
        case IFACE_VGA:
            return "VGA";
        case IFACE_HDMI:
            return "HDMI";
        case IFACE_LCD:
            return "LCD";
        default:
            return nullptr;
    }
}

int DisplayManager::ifaceNameToType(const char *name) {
    if (name == nullptr) return IFACE_UNKNOWN;
    for (int type = IFACE_TV; type <= IFACE_LCD; ++type)
        if (strcmp(name, ifaceTypeToName(type)) == 0) return type;
    return IFACE_UNKNOWN;
}

const char *DisplayManager::ifaceListName(int type) {
    return typeNameOrUnknown(type);
}

int DisplayManager::readSysfs() {
    const RootedPath displayDir(kDisplayDir);
    AccessTrace::file(displayDir.c_str(), "list");
    DirHandle dir(opendir(displayDir.c_str()));
    if (!dir) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] Cannot open sysfs display node",
                            "readSysfs");
        return -1;
    }
    const size_t dirLen = strlen(kDisplayDir);
    const size_t longestSuffix = strlen("/property");
    for (;;) {
        // readdir tells the end of the folder from a failure only by errno.
        errno = 0;
        const struct dirent *entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno == 0) break;
            __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] [errno=%s] cannot read %s",
                                "readSysfs", strerror(errno), kDisplayDir);
            return -1;
        }
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        // Every attribute path of the node must fit its 256-byte buffer.
        if (dirLen + strlen(entry->d_name) + longestSuffix >= kDisplayPathMax) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] entry name too long, skipped: %s",
                                "readSysfs", entry->d_name);
            continue;
        }
        DisplayNode *node = new (std::nothrow) DisplayNode{};
        if (node == nullptr) {
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "[%s] Cannot malloc memory for display node", "readSysfs");
            return -1;
        }
        NodePaths::join(node->path, sizeof(node->path), {kDisplayDir, entry->d_name});

        char path[kDisplayPathMax];
        char line[kDisplayPathMax];
        int err = 0;

        NodePaths::attr(path, sizeof(path), node, "type");
        if (NodePaths::readLine(path, line, sizeof(line), &err)) {
            TextUtil::dropLast(line);
            node->type = ifaceNameToType(line);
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
            const size_t len = strlen(node->name);
            if (len > 0 && node->name[len - 1] == '\n') node->name[len - 1] = '\0';
        } else {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] [errno=%s] %s", "readSysfs",
                                strerror(err), path);
        }

        operateIfaceEnable(node, 0);
        readConnect(node);
        // A disconnected interface is not on, whatever the driver says.
        if (node->connect == 0 && node->enable == 1) node->enable = 0;
        operateIfaceMode(node, 0, node->mode);
        display_list_add(node);
    }
    return 0;
}

void DisplayManager::display_list_add(DisplayNode *node) {
    __android_log_print(ANDROID_LOG_DEBUG, kTag,
                        "[%s] display %d iface %s connect %d enable %d mode %s\n",
                        "display_list_add", node->property, typeNameOrUnknown(node->type),
                        node->connect, node->enable, node->mode);
    node->next = nullptr;
    DisplayNode **head = node->property == 0 ? &mMainDisplayList : &mAuxDisplayList;
    if (*head == nullptr) {
        *head = node;
        return;
    }
    if (node->type > (*head)->type) {
        node->next = *head;
        *head = node;
        return;
    }
    DisplayNode *at = *head;
    while (at->next != nullptr && at->next->type >= node->type) at = at->next;
    node->next = at->next;
    at->next = node;
}

// ---------------------------------------------------------------------------
// Node access

int DisplayManager::operateIfaceEnable(DisplayNode *node, int operate) {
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

bool DisplayManager::writeEnableState(DisplayNode *node, int previous, bool *receivedOne) {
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

bool DisplayManager::setEnable(DisplayNode *node, int enable) {
    const int previous = node->enable;
    node->enable = enable;
    return writeEnableState(node, previous, nullptr);
}

void DisplayManager::setLed(DisplayNode *node) {
    char path[kDisplayPathMax];
    AttrFile file;
    if (NodePaths::ledNameUsable(node->name) &&
        NodePaths::join(path, sizeof(path), {"/sys/class/leds/", node->name, "/brightness"}))
        file = AttrFile(path, AttrFile::Write);
    if (!file.isOpen()) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "interface %d not support led\n", node->type);
        return;
    }
    file.write(node->enable != 0 ? "1" : "0");
}

int DisplayManager::readConnect(DisplayNode *node) {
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

bool DisplayManager::modeListed(const DisplayNode *node, const char *mode) const {
    char path[kDisplayPathMax];
    if (!NodePaths::attr(path, sizeof(path), node, "modes")) return false;
    AttrFile modes(path, AttrFile::Read);
    char line[kDisplayPathMax];
    while (modes.isOpen() && modes.readLine(line, sizeof(line))) {
        TextUtil::dropLast(line);
        if (strcmp(line, mode) == 0) return true;
    }
    return false;
}

int DisplayManager::operateIfaceMode(DisplayNode *node, int operate, char *mode) {
    if (node == nullptr || mode == nullptr) return -1;
    char path[kDisplayPathMax];
    if (operate == 0) {
        // Room for the longest mode and its newline: only a newline is
        // dropped, and a longer content is cut to a mode's length.
        char line[kModeMax + 1];
        if (NodePaths::attr(path, sizeof(path), node, "mode") &&
            NodePaths::readLine(path, line, sizeof(line), nullptr) && line[0] != '\0') {
            const size_t len = strlen(line);
            if (line[len - 1] == '\n') line[len - 1] = '\0';
            memset(mode, 0, kModeMax);
            TextUtil::copy(mode, kModeMax, line);
        }
    } else if (operate == 1) {
        logModeWrite(node, mode);
        // A text that cannot be held as a mode is no mode of the list.
        if (strlen(mode) >= static_cast<size_t>(kModeMax)) return 0;
        if (!modeListed(node, mode)) return 0;
        if (!writeMode(node, mode)) return -1;
    }
    return 0;
}

void DisplayManager::choose(DisplayNode *node, const char *mode) {
    if (mode == node->chosen) return;
    memset(node->chosen, 0, sizeof(node->chosen));
    TextUtil::copy(node->chosen, sizeof(node->chosen), mode);
}

int DisplayManager::writeChosenMode(DisplayNode *node) {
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
        __android_log_print(ANDROID_LOG_INFO, kTag,
                            "[%s] display %d iface %s chosen %s not in modes, writing %s (rule %d)",
                            "pickMode", node->property == 0 ? 0 : 1, typeNameOrUnknown(node->type),
                            node->chosen[0] != '\0' ? node->chosen : "-", text,
                            static_cast<int>(rule));
    logModeWrite(node, text);
    return writeMode(node, text) ? 0 : -1;
}

void DisplayManager::logModeWrite(const DisplayNode *node, const char *mode) {
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] property %d iface %d type %d mode %s\n",
                        "operateIfaceMode", node->property, node->type, 1, mode);
}

bool DisplayManager::writeMode(DisplayNode *node, const char *mode) {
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

void DisplayManager::updatesinkaudioinfo(DisplayNode *node) {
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
        file.close();
    }
    property_set(kSinkAudioProperty, value);
}

// ---------------------------------------------------------------------------
// Saved configuration and boot parameter record

int DisplayManager::readConfig() {
    return DisplayConfig::read(mMainDisplayList, mAuxDisplayList);
}

int DisplayManager::saveConfig() {
    // One save at a time: a later save's content is never overwritten by an
    // earlier one that was slower to reach the disk.
    std::lock_guard<std::mutex> saving(mSaveLock);
    SavedList mainCopy;
    SavedList auxCopy;
    {
        // What is written is taken under the guard; the writing and its
        // flushes happen outside it, so that a trial due or a plug meanwhile
        // is served on time however slow the storage is.
        std::lock_guard<std::mutex> lock(mLock);
        if (!copyForSave(mMainDisplayList, &mainCopy) || !copyForSave(mAuxDisplayList, &auxCopy)) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] no memory for the lists to save",
                                "saveConfig");
            return -1;
        }
    }
    const bool saved = DisplayConfig::save(mainCopy.head, auxCopy.head);
    return saved ? 0 : -1;
}

bool DisplayManager::copyForSave(const DisplayNode *list, SavedList *out) {
    size_t count = 0;
    for (const DisplayNode *node = list; node != nullptr; node = node->next) ++count;
    out->head = nullptr;
    if (count == 0) return true;
    out->nodes.reset(new (std::nothrow) DisplayNode[count]);
    if (!out->nodes) return false;
    size_t i = 0;
    for (const DisplayNode *node = list; node != nullptr; node = node->next, ++i) {
        DisplayNode &copy = out->nodes[i];
        copy = *node;
        copy.next = i + 1 < count ? &out->nodes[i + 1] : nullptr;
        // Each interface is saved with its chosen mode: neither a mode
        // written in its place for a sink that lacks it nor a trial nobody
        // has confirmed is saved.
        memcpy(copy.mode, node->chosen, kModeMax);
    }
    out->head = &out->nodes[0];
    return true;
}

const char *DisplayManager::findBaseParameterPath() {
    return BaseParameter::findPath();
}

int DisplayManager::readUbootConfig(char *hdmiMode, char *tvMode) {
    return BaseParameter::readModes(hdmiMode, tvMode);
}

// ---------------------------------------------------------------------------
// Start-up activation policy

void DisplayManager::init() {
    std::lock_guard<std::mutex> lock(mLock);
    if (mInitialized != 0) return;
    mInitialized = 1;
    // A sequence stopped at the framebuffer gate writes nothing; a trial
    // record then waits for a start that gets through.
    if (runStartupSequence()) {
        restoreInterruptedTrials();
    } else if (TrialRecord::exists()) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "[%s] %s kept: start-up wrote no mode",
                            "restoreTrial", TrialRecord::kPath);
    }
}

void DisplayManager::restoreInterruptedTrials() {
    TrialRecord::Entry entries[TrialRecord::kEntriesMax];
    int count = 0;
    bool malformed = false;
    if (!TrialRecord::load(entries, &count, &malformed)) return;
    if (malformed)
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] %s is malformed: what it holds besides "
                            "%d trial(s) is ignored", "restoreTrial", TrialRecord::kPath, count);
    // A trial the restart cut short was never confirmed: its mode is set back
    // as its revert would have (no `modes` check). No client is connected yet,
    // so nothing is broadcast.
    for (int i = 0; i < count; ++i) {
        DisplayNode *node = listFor(entries[i].display);
        while (node != nullptr && node->type != entries[i].type) node = node->next;
        if (node == nullptr) {
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "[%s] %s names no interface: display %d iface %d", "restoreTrial",
                                TrialRecord::kPath, entries[i].display, entries[i].type);
            continue;
        }
        const bool written = writeMode(node, entries[i].mode);
        // Without a saved choice start-up took the driver's mode, the one
        // under trial, for the chosen one: the mode set back is chosen instead.
        if (written && !mChoiceSaved) choose(node, entries[i].mode);
        __android_log_print(ANDROID_LOG_INFO, kTag,
                            "[%s] display %d iface %s: trial cut short by a restart, mode %s %s",
                            "restoreTrial", entries[i].display, typeNameOrUnknown(node->type),
                            entries[i].mode, written ? "set back" : "could not be set back");
    }
    if (!TrialRecord::store(nullptr, 0))
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] cannot remove %s: %s", "restoreTrial",
                            TrialRecord::kPath, strerror(errno));
}

bool DisplayManager::runStartupSequence() {
    clearLists();

    readSysfs();

    mChoiceSaved = readConfig() == 0;
    if (!mChoiceSaved) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "Read CFG File error");
        // No saved choice: the first connected main interface wins, every
        // main interface after it is switched off.
        bool chosen = false;
        for (DisplayNode *node = mMainDisplayList; node != nullptr; node = node->next) {
            if (chosen && node->enable != 0) node->enable = 0;
            if (node->connect != 0) {
                if (!chosen) node->enable = 1;
                chosen = true;
            }
        }
    }

    // What start-up took (the saved choice, the boot record or the driver)
    // is each interface's chosen mode.
    for (DisplayNode *list : {mMainDisplayList, mAuxDisplayList})
        for (DisplayNode *node = list; node != nullptr; node = node->next) choose(node, node->mode);

    // The framebuffer driver must be up before any output is driven.
    {
        AttrFile screenInfo(kScreenInfo, AttrFile::Read);
        if (!screenInfo.isOpen()) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "open screen info file error: %s",
                                strerror(screenInfo.error()));
            return false;
        }
        char buf[256];
        if (screenInfo.read(buf, sizeof(buf)) < 0) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "read screen info file error: %s",
                                strerror(errno));
            return false;
        }
    }

    // "media.sink.audio" must end up describing the sink that is on: the
    // passes below refresh it per main interface, so the first connected HDMI
    // interface they switch on gets one more refresh when another came last.
    DisplayNode *lastAudio = nullptr;  // interface of the last refresh
    DisplayNode *hdmiOn = nullptr;     // first connected HDMI whose enable received 1
    auto refreshAudio = [&](DisplayNode *node) {
        updatesinkaudioinfo(node);
        lastAudio = node;
    };
    auto enableMain = [&](DisplayNode *node) {
        bool receivedOne = false;
        writeEnableState(node, node->enable, &receivedOne);
        if (receivedOne && node->type == IFACE_HDMI && node->connect == 1 && hdmiOn == nullptr)
            hdmiOn = node;
    };

    // Main display. HDMI is always driven on when some interface is marked on.
    bool mainFound = false;
    for (DisplayNode *node = mMainDisplayList; node != nullptr; node = node->next) {
        writeChosenMode(node);
        if (node->enable == 1) mainFound = true;
        if (node->type == IFACE_HDMI) node->enable = 1;
        refreshAudio(node);
    }
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "main display enabled interface found %d",
                        mainFound ? 1 : 0);
    if (mainFound) {
        bool hdmiConnected = false;
        for (DisplayNode *node = mMainDisplayList; node != nullptr; node = node->next) {
            if (node->type == IFACE_HDMI) {
                enableMain(node);
                if (node->connect == 1) hdmiConnected = true;
            } else if (node->type == IFACE_TV && node->enable == 1 && !hdmiConnected) {
                // The composite encoder is restarted to take the mode.
                node->enable = 0;
                operateIfaceEnable(node, 1);
                node->enable = 1;
                enableMain(node);
            } else {
                enableMain(node);
            }
        }
    } else {
        DisplayNode *node = mMainDisplayList;
        while (node != nullptr) {
            readConnect(node);
            if (node->connect != 0) break;
            node = node->next;
        }
        if (node != nullptr) {
            writeChosenMode(node);
            node->enable = 1;
            if (node->type == IFACE_TV) {
                node->enable = 0;
                operateIfaceEnable(node, 1);
                node->enable = 1;
            }
            enableMain(node);
            refreshAudio(node);
        } else if (mMainDisplayList != nullptr) {
            __android_log_print(ANDROID_LOG_DEBUG, kTag, "main display no interface is connected");
            node = mMainDisplayList;
            writeChosenMode(node);
            node->enable = 1;
            enableMain(node);
            refreshAudio(node);
        }
    }
    if (hdmiOn != nullptr && hdmiOn != lastAudio) refreshAudio(hdmiOn);

    // Auxiliary display: the same without the TV restart and the audio property.
    bool auxFound = false;
    for (DisplayNode *node = mAuxDisplayList; node != nullptr; node = node->next) {
        if (node->enable == 1) {
            writeChosenMode(node);
            auxFound = true;
        }
        if (node->type == IFACE_HDMI) node->enable = 1;
    }
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "aux display enabled interface found %d",
                        auxFound ? 1 : 0);
    if (auxFound) {
        for (DisplayNode *node = mAuxDisplayList; node != nullptr; node = node->next)
            operateIfaceEnable(node, 1);
        return true;
    }
    DisplayNode *node = mAuxDisplayList;
    while (node != nullptr) {
        readConnect(node);
        if (node->connect != 0) break;
        node = node->next;
    }
    if (node == nullptr && mAuxDisplayList != nullptr) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "aux display no interface is connected");
        node = mAuxDisplayList;
    }
    if (node != nullptr) {
        writeChosenMode(node);
        node->enable = 1;
        operateIfaceEnable(node, 1);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Operations behind the interface, mode and utils commands

int DisplayManager::listInterfaces(int display, const ItemFn &each) {
    std::lock_guard<std::mutex> lock(mLock);
    DisplayNode *node = listFor(display);
    if (node == nullptr) return -1;
    for (; node != nullptr; node = node->next) each(typeNameOrUnknown(node->type));
    return 0;
}

int DisplayManager::getCurrentInterface(int display, const char **name) {
    std::lock_guard<std::mutex> lock(mLock);
    DisplayNode *head = listFor(display);
    if (head == nullptr) return -1;
    for (DisplayNode *node = head; node != nullptr; node = node->next) {
        readConnect(node);
        if (node->enable == 1 && node->connect == 1) {
            *name = typeNameOrUnknown(node->type);
            return 0;
        }
    }
    // Nothing is both on and connected: the display's first interface.
    *name = typeNameOrUnknown(head->type);
    return 0;
}

int DisplayManager::listModes(int display, const char *iface, const ItemFn &each) {
    std::lock_guard<std::mutex> lock(mLock);
    DisplayNode *node = findIface(display, iface);
    if (node == nullptr) return -1;
    char path[kDisplayPathMax];
    if (NodePaths::attr(path, sizeof(path), node, "modes")) {
        // An unreadable list is an empty one.
        AttrFile modes(path, AttrFile::Read);
        char line[kDisplayPathMax];
        while (modes.isOpen() && modes.readLine(line, sizeof(line))) {
            __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s", line);
            TextUtil::dropLast(line);
            each(line);
        }
    }
    return 0;
}

int DisplayManager::getMode(int display, const char *iface, char *mode) {
    std::lock_guard<std::mutex> lock(mLock);
    DisplayNode *node = findIface(display, iface);
    if (node == nullptr) return -1;
    operateIfaceMode(node, 0, node->mode);
    memcpy(mode, node->mode, sizeof(node->mode));
    return 0;
}

DisplayManager::Query3D DisplayManager::findHdmiFor3D(int display, const char *iface,
                                                      DisplayNode **node) {
    if (ifaceNameToType(iface) != IFACE_HDMI) return NotHdmi3D;
    *node = findIface(display, iface);
    return *node != nullptr ? Found3D : NoIface3D;
}

DisplayManager::Query3D DisplayManager::read3DLine(int display, const char *iface, int wanted,
                                                   char *value) {
    std::lock_guard<std::mutex> lock(mLock);
    DisplayNode *node = nullptr;
    const Query3D found = findHdmiFor3D(display, iface, &node);
    if (found != Found3D) return found;
    char path[kDisplayPathMax];
    char line[kDisplayPathMax];
    AttrFile file;
    if (NodePaths::attr(path, sizeof(path), node, "3dmode")) file = AttrFile(path, AttrFile::Read);
    if (!file.isOpen() || !file.readLine(line, sizeof(line))) return None3D;
    if (wanted == 2 && !file.readLine(line, sizeof(line))) return None3D;
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s", line);
    // The list's line loses its last character; the current mode's is cut
    // at its first newline.
    if (wanted == 1)
        TextUtil::dropLast(line);
    else
        TextUtil::cutAtNewline(line);
    if (line[0] == '\0') return None3D;
    TextUtil::copy(value, kDisplayPathMax, valueAfterLastEquals(line));
    return Found3D;
}

DisplayManager::Query3D DisplayManager::get3DModes(int display, const char *iface, char *value) {
    // The list of 3D modes is the first line.
    return read3DLine(display, iface, 1, value);
}

DisplayManager::Query3D DisplayManager::get3DMode(int display, const char *iface, char *value) {
    // The current 3D mode is the second line.
    return read3DLine(display, iface, 2, value);
}

int DisplayManager::enableIface(int display, const char *iface, int enable) {
    std::lock_guard<std::mutex> lock(mLock);
    if (mInitialized == 0) return -1;
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] display %d iface %s enable %d",
                        "enableIface", display, iface != nullptr ? iface : "", enable);
    DisplayNode *node = findIface(display, iface);
    if (node != nullptr && !setEnable(node, enable)) return -1;
    return 0;
}

int DisplayManager::setMode(int display, const char *iface, const char *mode) {
    TrialRecordFlush flush{this};
    std::lock_guard<std::mutex> lock(mLock);
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] display %d iface %s mode %s", "setMode",
                        display, iface != nullptr ? iface : "", mode != nullptr ? mode : "");
    DisplayNode *node = findIface(display, iface);
    if (node == nullptr) return -1;
    if (mode != nullptr) {
        // A text longer than any mode stays too long once cut here, and is refused.
        char text[kDisplayPathMax];
        TextUtil::copy(text, sizeof(text), mode);
        // The list is read once: it decides both the write and the choice.
        logModeWrite(node, text);
        if (strlen(text) < static_cast<size_t>(kModeMax) && modeListed(node, text)) {
            // Nothing changed: a trial running on the interface goes on.
            if (!writeMode(node, text)) return kWriteFailed;
            // A listed mode the interface now shows is its user's choice; any
            // other was asked for as it is, and chooses nothing.
            choose(node, text);
        }
    }
    // Whatever was written, the interface's remembered mode now stands.
    endTrialOf(display == 0 ? 0 : 1, node);
    return 0;
}

int DisplayManager::switchInterface(int display) {
    std::lock_guard<std::mutex> lock(mLock);
    DisplayNode *current = listFor(display);
    while (current != nullptr && current->enable != 1) current = current->next;
    // Nothing is on (or there is nothing): there is nothing to rotate from.
    if (current == nullptr) return 0;
    DisplayNode *next = current->next != nullptr ? current->next : listFor(display);
    // The interface that is on stays on when it cannot be switched off.
    if (!setEnable(current, 0)) return -1;
    // Once it is off the next one is switched on even without its mode,
    // rather than leaving the display dark.
    const bool modeWritten = writeChosenMode(next) == 0;
    const bool enabled = setEnable(next, 1);
    return modeWritten && enabled ? 0 : -1;
}

void DisplayManager::switchFramebuffer(int display, int xres, int yres) {
    std::lock_guard<std::mutex> lock(mLock);
    const char *device = display == 0 ? "/dev/graphics/fb0" : "/dev/graphics/fb2";
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s display %d new res is x %d y %d",
                        "switchFramebuffer", display, xres, yres);
    AttrFile fb(device, AttrFile::ReadWrite);
    if (!fb.isOpen()) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s open fb %s failed", "switchFramebuffer",
                            device);
        return;
    }
    fb_var_screeninfo info{};
    AccessTrace::file(RootedPath(device).c_str(), "ioctl");
    if (Framebuffer::getVarScreenInfo(fb.fd(), &info) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s %s get fb_var_screeninfo failed",
                            "switchFramebuffer", device);
        return;
    }
    info.xres = static_cast<__u32>(xres);
    info.yres = static_cast<__u32>(yres);
    if (Framebuffer::putVarScreenInfo(fb.fd(), &info) != 0)
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s %s set fb_var_screeninfo failed",
                            "switchFramebuffer", device);
}

int DisplayManager::set3DMode(int display, const char *iface, const char *value) {
    std::lock_guard<std::mutex> lock(mLock);
    if (ifaceNameToType(iface) != IFACE_HDMI || value == nullptr) return -1;
    DisplayNode *node = findIface(display, iface);
    if (node == nullptr) return -1;
    char path[kDisplayPathMax];
    if (!NodePaths::attr(path, sizeof(path), node, "3dmode")) return -1;
    // A value the driver refuses is reported, not taken for done.
    return writeAttr("set3DMode", path, value) ? 0 : -1;
}

// ---------------------------------------------------------------------------
// State report

void DisplayManager::readState(const LookFn &look) {
    std::lock_guard<std::mutex> lock(mLock);
    look(mMainDisplayList, mAuxDisplayList);
}

int DisplayManager::sinkAudio(char *value) {
    return property_get(kSinkAudioProperty, value, nullptr);
}

// ---------------------------------------------------------------------------
// Hot-plug reaction. Each step holds mLock; every pause is taken without it,
// so commands are served meanwhile. Nodes are never freed while the manager
// lives, so a node found under the lock stays valid after it is released.

void DisplayManager::setHDMIEnable(int display) {
    DisplayNode *hdmi = nullptr;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mInitialized == 0) return;
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] display %d", "setHDMIEnable", display);
        int count = 0;
        DisplayNode *other = nullptr;  // last enabled interface that is not HDMI
        for (DisplayNode *node = listFor(display); node != nullptr; node = node->next) {
            ++count;
            if (node->type == IFACE_HDMI)
                hdmi = node;
            else if (node->enable == 1)
                other = node;
        }
        if (count == 1) return;
        // Nothing to take over without an HDMI interface.
        if (hdmi == nullptr) return;
        readConnect(hdmi);
        if (other == nullptr || other->type < IFACE_HDMI) {
            if (other != nullptr) setEnable(other, 0);
            writeChosenMode(hdmi);
            setEnable(hdmi, 1);
        }
        // An enabled interface that ranks above HDMI (LCD) keeps the display.
    }
    // The sink's audio capabilities are readable only a while after the plug.
    sleepFor(kAudioRefreshDelayUs);
    std::lock_guard<std::mutex> lock(mLock);
    updatesinkaudioinfo(hdmi);
}

void DisplayManager::setHDMIDisable(int display) {
    DisplayNode *hdmi = nullptr;
    DisplayNode *enabled = nullptr;  // last enabled interface, HDMI included
    {
        TrialRecordFlush flush{this};
        std::lock_guard<std::mutex> lock(mLock);
        if (mInitialized == 0) return;
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] display %d", "setHDMIDisable", display);
        int count = 0;
        for (DisplayNode *node = listFor(display); node != nullptr; node = node->next) {
            ++count;
            if (node->type == IFACE_HDMI) hdmi = node;
            if (node->enable == 1) enabled = node;
        }
        updatesinkaudioinfo(hdmi);
        // A trial on the display's HDMI interface is reverted before the
        // polls, so that the next plug does not bring the unconfirmed mode back.
        ModeTrial::Trial trial;
        const int index = display == 0 ? 0 : 1;
        if (mTrial.find(index, &trial) && trial.node != nullptr &&
            trial.node->type == IFACE_HDMI && mTrial.end(index, &trial))
            applyRevert(trial);
        if (count == 1) return;
    }
    // A cable that comes back within the polls was only wobbling.
    for (int poll = 0; poll < kUnplugPolls; ++poll) {
        sleepFor(kUnplugPollUs);
        std::lock_guard<std::mutex> lock(mLock);
        if (readConnect(hdmi) == 1) return;
    }
    std::lock_guard<std::mutex> lock(mLock);
    if (hdmi == nullptr || enabled != hdmi) return;
    // HDMI had the display: every other connected interface comes back.
    for (DisplayNode *node = listFor(display); node != nullptr; node = node->next) {
        readConnect(node);
        if (node->connect != 0 && node->enable == 0) {
            writeChosenMode(node);
            setEnable(node, 1);
        }
    }
}

// ---------------------------------------------------------------------------
// Mode trials. Each operation holds mLock and tells the trial bookkeeping
// under it (mLock before the bookkeeping's lock); the timer thread takes
// mLock only in expireTrial, for the revert's own writes.

void DisplayManager::setTrialObserver(TrialObserver *observer) {
    std::lock_guard<std::mutex> lock(mLock);
    mTrialObserver = observer;
}

void DisplayManager::tellTrial(TrialObserver::Kind kind, int display, const char *iface,
                               const char *mode, int seconds) {
    if (mTrialObserver != nullptr) mTrialObserver->trialChanged({kind, display, iface, mode, seconds});
}

DisplayManager::TrialResult DisplayManager::tryMode(int display, const char *iface,
                                                    const char *mode, int seconds) {
    std::lock_guard<std::mutex> lock(mLock);
    const int index = display == 0 ? 0 : 1;
    DisplayNode *node = findIface(display, iface);
    if (node == nullptr) return TrialNoIface;
    ModeTrial::Trial running;
    const bool restart = mTrial.find(index, &running);
    if (restart && running.node != node) return TrialOtherIface;
    if (mode == nullptr || strlen(mode) >= static_cast<size_t>(kModeMax) || !modeListed(node, mode))
        return TrialModeNotSupported;
    if (seconds < ModeTrial::kMinSeconds || seconds > ModeTrial::kMaxSeconds)
        return TrialInvalidTime;
    if (!mTrial.ensureTimer()) return TrialFailed;

    ModeTrial::Trial trial;
    trial.node = node;
    trial.display = index;
    trial.seconds = seconds;
    TextUtil::copy(trial.iface, sizeof(trial.iface), typeNameOrUnknown(node->type));
    TextUtil::copy(trial.mode, sizeof(trial.mode), mode);
    if (restart) {
        // A chain of tries comes back to the mode before the first of them.
        memcpy(trial.target, running.target, sizeof(trial.target));
    } else {
        // The remembered mode, refreshed as a mode query refreshes it.
        operateIfaceMode(node, 0, node->mode);
        TextUtil::copy(trial.target, sizeof(trial.target), node->mode);
    }
    __android_log_print(ANDROID_LOG_DEBUG, kTag,
                        "[%s] display %d iface %s mode %s seconds %d target %s", "tryMode", index,
                        trial.iface, trial.mode, seconds, trial.target);
    // The way back is on disk before the mode is written, so that a restart
    // meanwhile sets it back. When it cannot be kept there (logged), the
    // trial still runs: its timer reverts it as long as the daemon lives.
    if (!restart) storeTrialRecord(&trial);
    char text[kDisplayPathMax];
    TextUtil::copy(text, sizeof(text), mode);
    // The driver did not take the mode: there is nothing to try, nor to revert.
    if (operateIfaceMode(node, 1, text) != 0) {
        if (!restart) storeTrialRecord(nullptr);
        return TrialFailed;
    }
    mTrial.begin(trial);

    tellTrial(TrialObserver::Started, index, trial.iface, trial.mode, seconds);
    return TrialStarted;
}

DisplayManager::TrialResult DisplayManager::confirmTrial(int display) {
    TrialRecordFlush flush{this};
    std::lock_guard<std::mutex> lock(mLock);
    ModeTrial::Trial trial;
    if (!mTrial.end(display == 0 ? 0 : 1, &trial)) return TrialNone;
    if (trial.node != nullptr) choose(trial.node, trial.mode);
    noteTrialRecord(nullptr);
    tellTrial(TrialObserver::Confirmed, trial.display, trial.iface, trial.mode);
    return TrialConfirmed;
}

DisplayManager::TrialResult DisplayManager::revertTrial(int display) {
    TrialRecordFlush flush{this};
    std::lock_guard<std::mutex> lock(mLock);
    ModeTrial::Trial trial;
    if (!mTrial.end(display == 0 ? 0 : 1, &trial)) return TrialNone;
    return applyRevert(trial) ? TrialReverted : TrialRevertFailed;
}

int DisplayManager::runningTrials(ModeTrial::Snapshot out[ModeTrial::kDisplays]) const {
    return mTrial.snapshot(out);
}

void DisplayManager::expireTrial(int display, unsigned long generation) {
    TrialRecordFlush flush{this};
    std::lock_guard<std::mutex> lock(mLock);
    ModeTrial::Trial trial;
    // Confirmed, reverted or restarted meanwhile: nothing is due any more.
    if (!mTrial.takeExpired(display, generation, &trial)) return;
    __android_log_print(ANDROID_LOG_INFO, kTag, "[%s] display %d iface %s mode %s not confirmed",
                        "expireTrial", trial.display, trial.iface, trial.mode);
    applyRevert(trial);
}

bool DisplayManager::applyRevert(const ModeTrial::Trial &trial) {
    // The target was the driver's own mode a moment ago: it is written back
    // whether or not `modes` lists it now (the driver may have emptied the
    // list when the sink went, or never listed its own mode).
    bool ok = true;
    if (trial.node != nullptr && trial.target[0] != '\0') {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] property %d iface %d type %d mode %s\n",
                            "operateIfaceMode", trial.node->property, trial.node->type, 1,
                            trial.target);
        ok = writeMode(trial.node, trial.target);
    }
    // The trial is over either way: the record goes (a failed revert is not
    // tried again at the next start, as it is not tried again now).
    noteTrialRecord(nullptr);
    tellTrial(ok ? TrialObserver::Reverted : TrialObserver::RevertFailed, trial.display,
              trial.iface, trial.target);
    return ok;
}

void DisplayManager::endTrialOf(int display, DisplayNode *node) {
    ModeTrial::Trial trial;
    if (!mTrial.find(display, &trial) || trial.node != node || !mTrial.end(display, &trial))
        return;
    // The mode the trial leaves standing is kept as a confirmed one would be.
    choose(node, node->mode);
    noteTrialRecord(nullptr);
    char mode[sizeof(node->mode) + 1] = {};
    memcpy(mode, node->mode, strnlen(node->mode, sizeof(node->mode)));
    tellTrial(TrialObserver::Ended, trial.display, trial.iface, mode);
}

void DisplayManager::noteTrialRecord(const ModeTrial::Trial *adding) {
    PendingRecord next;
    auto add = [&](const ModeTrial::Trial &trial) {
        if (trial.node == nullptr || next.count >= TrialRecord::kEntriesMax) return;
        TrialRecord::Entry &e = next.entries[next.count++];
        e.display = trial.display;
        e.type = trial.node->type;
        memcpy(e.mode, trial.target, sizeof(e.mode));
        e.mode[sizeof(e.mode) - 1] = '\0';
    };
    for (int d = 0; d < ModeTrial::kDisplays; ++d) {
        ModeTrial::Trial running;
        if (adding != nullptr && adding->display == d)
            add(*adding);
        else if (mTrial.find(d, &running))
            add(running);
    }
    {
        std::lock_guard<std::mutex> lock(mPendingLock);
        next.version = mPendingRecord.version + 1;
        mPendingRecord = next;
    }
    // No trial left: the record goes at once, so that whoever hears of the
    // trial's end finds it gone; only the flush that makes the removal
    // durable waits until the guard is released.
    if (next.count == 0 && !TrialRecord::unlinkNow())
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] cannot remove %s: %s", "trialRecord",
                            TrialRecord::kPath, strerror(errno));
}

bool DisplayManager::writeTrialRecord() {
    std::lock_guard<std::mutex> writing(mRecordLock);
    PendingRecord pending;
    {
        std::lock_guard<std::mutex> lock(mPendingLock);
        pending = mPendingRecord;
    }
    // Written already, or a later state was written by another thread.
    if (pending.version <= mWrittenVersion) return true;
    mWrittenVersion = pending.version;
    if (TrialRecord::store(pending.entries, pending.count)) return true;
    __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] cannot %s %s: %s", "trialRecord",
                        pending.count > 0 ? "write" : "remove", TrialRecord::kPath,
                        strerror(errno));
    return false;
}

bool DisplayManager::storeTrialRecord(const ModeTrial::Trial *adding) {
    noteTrialRecord(adding);
    return writeTrialRecord();
}
