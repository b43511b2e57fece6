#include "display/DisplayManager.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "base/AccessTrace.h"
#include "base/TextUtil.h"
#include "display/BaseParameter.h"
#include "display/DisplayConfig.h"
#include "display/StartupPolicy.h"
#include "io/AttrFile.h"
#include "io/Framebuffer.h"
#include "io/RootedPath.h"
#include "platform/Log.h"

namespace {
constexpr const char *kTag = "Displaymanager";
}  // namespace

DisplayManager::DisplayManager() {
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] VER 3.0", "DisplayManager");
    mInitialized = 0;
    init();
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] success", "DisplayManager");
}

DisplayManager::~DisplayManager() {
    // The timer thread reaches into the lists; it goes first.
    mTrials.stop();
    mRegistry.clear();
}

void DisplayManager::init() {
    std::lock_guard<std::mutex> lock(mLock);
    if (mInitialized != 0) return;
    mInitialized = 1;
    StartupPolicy policy(mRegistry);
    const bool wrote = policy.run(&mChoiceSaved);
    mTrials.afterStartup(wrote, mChoiceSaved);
}

// ---------------------------------------------------------------------------
// Saved configuration and boot parameter record

int DisplayManager::readConfig() {
    return DisplayConfig::read(mRegistry.mMain, mRegistry.mAux);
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
        if (!copyForSave(mRegistry.mMain, &mainCopy) || !copyForSave(mRegistry.mAux, &auxCopy)) {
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
// Operations behind the interface, mode and utils commands

int DisplayManager::listInterfaces(int display, const ItemFn &each) {
    std::lock_guard<std::mutex> lock(mLock);
    DisplayNode *node = mRegistry.list(display);
    if (node == nullptr) return -1;
    for (; node != nullptr; node = node->next) each(InterfaceRegistry::listName(node->type));
    return 0;
}

int DisplayManager::getCurrentInterface(int display, const char **name) {
    std::lock_guard<std::mutex> lock(mLock);
    DisplayNode *head = mRegistry.list(display);
    if (head == nullptr) return -1;
    for (DisplayNode *node = head; node != nullptr; node = node->next) {
        NodeAttributes::readConnect(node);
        if (node->enable == 1 && node->connect == 1) {
            *name = InterfaceRegistry::listName(node->type);
            return 0;
        }
    }
    // Nothing is both on and connected: the display's first interface.
    *name = InterfaceRegistry::listName(head->type);
    return 0;
}

int DisplayManager::listModes(int display, const char *iface, const ItemFn &each) {
    std::lock_guard<std::mutex> lock(mLock);
    DisplayNode *node = mRegistry.find(display, iface);
    if (node == nullptr) return -1;
    NodeAttributes::readModes(node, each);
    return 0;
}

int DisplayManager::getMode(int display, const char *iface, char *mode) {
    std::lock_guard<std::mutex> lock(mLock);
    DisplayNode *node = mRegistry.find(display, iface);
    if (node == nullptr) return -1;
    NodeAttributes::operateIfaceMode(node, 0, node->mode);
    memcpy(mode, node->mode, sizeof(node->mode));
    return 0;
}

DisplayManager::Query3D DisplayManager::findHdmiFor3D(int display, const char *iface,
                                                      DisplayNode **node) {
    if (InterfaceRegistry::nameToType(iface) != IFACE_HDMI) return NotHdmi3D;
    *node = mRegistry.find(display, iface);
    return *node != nullptr ? Found3D : NoIface3D;
}

DisplayManager::Query3D DisplayManager::read3DLine(int display, const char *iface, int wanted,
                                                   char *value) {
    std::lock_guard<std::mutex> lock(mLock);
    DisplayNode *node = nullptr;
    const Query3D found = findHdmiFor3D(display, iface, &node);
    if (found != Found3D) return found;
    return NodeAttributes::read3D(node, wanted, value) ? Found3D : None3D;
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
    DisplayNode *node = mRegistry.find(display, iface);
    if (node == nullptr) return kNoIface;
    return NodeAttributes::setEnable(node, enable) ? 0 : -1;
}

int DisplayManager::setMode(int display, const char *iface, const char *mode) {
    TrialController::RecordFlush flush{mTrials};
    std::lock_guard<std::mutex> lock(mLock);
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] display %d iface %s mode %s", "setMode",
                        display, iface != nullptr ? iface : "", mode != nullptr ? mode : "");
    DisplayNode *node = mRegistry.find(display, iface);
    if (node == nullptr) return kNoIface;
    if (mode == nullptr) return kNotOffered;
    // The list is read once: it decides both the write and the choice. A
    // refused mode changes nothing: a trial running on the interface goes on.
    switch (NodeAttributes::modeOffered(node, mode)) {
        case NodeAttributes::kOffered:
            break;
        case NodeAttributes::kListUnreadable:
            return kWriteFailed;  // logged with the list's path and reason
        case NodeAttributes::kNotOffered:
            __android_log_print(ANDROID_LOG_INFO, kTag,
                                "[%s] display %d iface %s does not offer mode %.*s%s", "setMode",
                                display == 0 ? 0 : 1, iface, kModeMax, mode,
                                strlen(mode) > static_cast<size_t>(kModeMax) ? "..." : "");
            return kNotOffered;
    }
    NodeAttributes::logModeWrite(node, mode);
    if (!NodeAttributes::writeMode(node, mode)) return kWriteFailed;
    // A listed mode the interface now shows is its user's choice.
    NodeAttributes::choose(node, mode);
    // The mode written now stands: a trial running on the interface ends.
    mTrials.endTrialOf(display == 0 ? 0 : 1, node);
    return 0;
}

int DisplayManager::switchInterface(int display) {
    TrialController::RecordFlush flush{mTrials};
    std::lock_guard<std::mutex> lock(mLock);
    DisplayNode *current = mRegistry.list(display);
    while (current != nullptr && current->enable != 1) current = current->next;
    // Nothing is on (or there is nothing): there is nothing to rotate from.
    if (current == nullptr) return 0;
    DisplayNode *next = current->next != nullptr ? current->next : mRegistry.list(display);
    // The interface that is on stays on when it cannot be switched off.
    if (!NodeAttributes::setEnable(current, 0)) return -1;
    // Once it is off the next one is switched on even without its mode,
    // rather than leaving the display dark.
    bool wrote = false;
    const bool modeWritten = NodeAttributes::writeChosenMode(next, &wrote) == 0;
    // A trial on the interface is overtaken by the mode written in its place.
    if (wrote) mTrials.endTrialOf(display == 0 ? 0 : 1, next);
    const bool enabled = NodeAttributes::setEnable(next, 1);
    return modeWritten && enabled ? 0 : -1;
}

int DisplayManager::switchFramebuffer(int display, int xres, int yres) {
    std::lock_guard<std::mutex> lock(mLock);
    const char *device = display == 0 ? "/dev/graphics/fb0" : "/dev/graphics/fb2";
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s display %d new res is x %d y %d",
                        "switchFramebuffer", display, xres, yres);
    AttrFile fb(device, AttrFile::ReadWrite);
    if (!fb.isOpen()) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s open fb %s failed", "switchFramebuffer",
                            device);
        return -1;
    }
    fb_var_screeninfo info{};
    AccessTrace::file(RootedPath(device).c_str(), "ioctl");
    if (Framebuffer::getVarScreenInfo(fb.fd(), &info) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s %s get fb_var_screeninfo failed",
                            "switchFramebuffer", device);
        return -1;
    }
    info.xres = static_cast<__u32>(xres);
    info.yres = static_cast<__u32>(yres);
    if (Framebuffer::putVarScreenInfo(fb.fd(), &info) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s %s set fb_var_screeninfo failed",
                            "switchFramebuffer", device);
        return -1;
    }
    return 0;
}

int DisplayManager::set3DMode(int display, const char *iface, const char *value) {
    std::lock_guard<std::mutex> lock(mLock);
    if (InterfaceRegistry::nameToType(iface) != IFACE_HDMI || value == nullptr) return -1;
    DisplayNode *node = mRegistry.find(display, iface);
    if (node == nullptr) return -1;
    return NodeAttributes::write3D(node, value) ? 0 : -1;
}

// ---------------------------------------------------------------------------
// State report

void DisplayManager::readState(const LookFn &look) {
    std::lock_guard<std::mutex> lock(mLock);
    look(mRegistry.mMain, mRegistry.mAux);
}

// ---------------------------------------------------------------------------
// Mode trials: the guard is taken here, the work done by TrialController.

void DisplayManager::setTrialObserver(TrialObserver *observer) {
    std::lock_guard<std::mutex> lock(mLock);
    mTrials.setObserver(observer);
}

DisplayManager::TrialResult DisplayManager::tryMode(int display, const char *iface,
                                                    const char *mode, int seconds) {
    // A start abandoned or failed leaves a record to rewrite, after the guard.
    TrialController::RecordFlush flush{mTrials};
    std::unique_lock<std::mutex> lock(mLock);
    DisplayNode *node = mRegistry.find(display, iface);
    if (node == nullptr) return TrialNoIface;
    return mTrials.start(lock, node, display == 0 ? 0 : 1, mode, seconds);
}

DisplayManager::TrialResult DisplayManager::confirmTrial(int display) {
    TrialController::RecordFlush flush{mTrials};
    std::lock_guard<std::mutex> lock(mLock);
    return mTrials.confirm(display == 0 ? 0 : 1);
}

DisplayManager::TrialResult DisplayManager::revertTrial(int display) {
    TrialController::RecordFlush flush{mTrials};
    std::lock_guard<std::mutex> lock(mLock);
    return mTrials.revert(display == 0 ? 0 : 1);
}
