/*
 * Takes the display interfaces from a fresh scan to driven outputs, stopping before any output is
 * driven when the framebuffer's screen information cannot be read. The registry's node lists are
 * the shared state: the early steps set enable and the chosen mode on the nodes, and the later
 * ones write them out through NodeAttributes, the main list first, then the auxiliary one. Within
 * a list, modes are written before enables. When no node of a list is marked on, one interface of
 * it is picked instead.
 */
#include "display/StartupPolicy.h"

#include <cerrno>
#include <cstring>

#include "display/DisplayConfig.h"
#include "display/DisplayNode.h"
#include "display/InterfaceRegistry.h"
#include "display/NodeAttributes.h"
#include "io/AttrFile.h"
#include "platform/Log.h"

namespace {
constexpr const char *kTag = "Displaymanager";
constexpr const char *kScreenInfo = "/sys/class/graphics/fb0/screen_info";
}  // namespace

bool StartupPolicy::run(bool *choiceSaved) {
    *choiceSaved = readChoice();
    // Must precede the drive steps: writeChosenMode takes the chosen mode, which is set here from
    // node->mode.
    chooseCurrentModes();
    if (!framebufferReady()) return false;
    driveMain();
    driveAux();
    return true;
}

bool StartupPolicy::readChoice() {
    mRegistry.clear();

    mRegistry.scan();

    const bool saved = DisplayConfig::read(mRegistry.mMain, mRegistry.mAux) == 0;
    if (!saved) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "Read CFG File error");
        // No saved choice: the first connected main interface wins, every
        // main interface after it is switched off.
        bool chosen = false;
        for (DisplayNode *node = mRegistry.mMain; node != nullptr; node = node->next) {
            // Tested before this node can become the chosen one, so only nodes after it are
            // cleared. With connect 0, 1, 1 and enable 1, 0, 1 in list order, enable ends as 1, 1,
            // 0. Nothing is written to the driver yet.
            if (chosen && node->enable != 0) node->enable = 0;
            if (node->connect != 0) {
                if (!chosen) node->enable = 1;
                chosen = true;
            }
        }
    }
    return saved;
}

void StartupPolicy::chooseCurrentModes() {
    // What start-up took (the saved choice, the boot record or the driver)
    // is each interface's chosen mode.
    for (DisplayNode *list : {mRegistry.mMain, mRegistry.mAux})
        for (DisplayNode *node = list; node != nullptr; node = node->next)
            NodeAttributes::choose(node, node->mode);
}

bool StartupPolicy::framebufferReady() {
    AttrFile screenInfo(kScreenInfo, AttrFile::Read);
    if (!screenInfo.isOpen()) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "open screen info file error: %s",
                            strerror(screenInfo.error()));
        return false;
    }
    char buf[256];
    // Only a failed read closes the gate: the content is not looked at, and a read of zero bytes
    // passes.
    if (screenInfo.read(buf, sizeof(buf)) < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "read screen info file error: %s",
                            strerror(errno));
        return false;
    }
    return true;
}

void StartupPolicy::refreshAudio(DisplayNode *node) {
    NodeAttributes::updatesinkaudioinfo(node);
    mLastAudio = node;
}

void StartupPolicy::enableMain(DisplayNode *node) {
    bool receivedOne = false;
    NodeAttributes::writeEnableState(node, node->enable, &receivedOne);
    if (receivedOne && node->type == IFACE_HDMI && node->connect == 1 && mHdmiOn == nullptr)
        mHdmiOn = node;
}

// Only the 0 reaches the driver here. The 1 stays in node->enable until the caller's enableMain
// writes it, so that call must follow or the output stays off.
void StartupPolicy::restartTv(DisplayNode *node) {
    node->enable = 0;
    NodeAttributes::operateIfaceEnable(node, 1);
    node->enable = 1;
}

void StartupPolicy::driveMain() {
    // "media.sink.audio" must end up describing the sink that is on: the
    // passes below refresh it per main interface, so the first connected HDMI
    // interface they switch on gets one more refresh when another came last.
    mLastAudio = nullptr;
    mHdmiOn = nullptr;

    // HDMI is always driven on when some interface is marked on.
    bool mainFound = false;
    for (DisplayNode *node = mRegistry.mMain; node != nullptr; node = node->next) {
        NodeAttributes::writeChosenMode(node);
        // Looked at before the HDMI line below sets enable; the other way round, any HDMI
        // interface would count as marked on and the first-connected fallback would not run.
        if (node->enable == 1) mainFound = true;
        if (node->type == IFACE_HDMI) node->enable = 1;
        refreshAudio(node);
    }
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "main display enabled interface found %d",
                        mainFound ? 1 : 0);
    if (mainFound)
        enableMarkedMain();
    else
        enableFirstConnectedMain();
    // With a connected HDMI listed before a TV, the loop above refreshes HDMI, then TV, so
    // mLastAudio is the TV and HDMI is refreshed again. With HDMI alone the two pointers match and
    // nothing is repeated.
    if (mHdmiOn != nullptr && mHdmiOn != mLastAudio) refreshAudio(mHdmiOn);
}

// Writes enable for every main interface, zeros included, so unmarked ones are switched off. The
// TV restart depends on list order: hdmiConnected knows only the HDMI interfaces already passed.
void StartupPolicy::enableMarkedMain() {
    bool hdmiConnected = false;
    for (DisplayNode *node = mRegistry.mMain; node != nullptr; node = node->next) {
        if (node->type == IFACE_HDMI) {
            enableMain(node);
            if (node->connect == 1) hdmiConnected = true;
        } else if (node->type == IFACE_TV && node->enable == 1 && !hdmiConnected) {
            restartTv(node);
            enableMain(node);
        } else {
            enableMain(node);
        }
    }
}

void StartupPolicy::enableFirstConnectedMain() {
    DisplayNode *node = mRegistry.mMain;
    while (node != nullptr) {
        // Connect is read again here, so the pick follows the present state rather than the
        // scan's.
        NodeAttributes::readConnect(node);
        if (node->connect != 0) break;
        node = node->next;
    }
    if (node != nullptr) {
        NodeAttributes::writeChosenMode(node);
        node->enable = 1;
        if (node->type == IFACE_TV) restartTv(node);
        enableMain(node);
        refreshAudio(node);
    } else if (mRegistry.mMain != nullptr) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "main display no interface is connected");
        node = mRegistry.mMain;
        NodeAttributes::writeChosenMode(node);
        node->enable = 1;
        enableMain(node);
        refreshAudio(node);
    }
}

void StartupPolicy::driveAux() {
    bool auxFound = false;
    for (DisplayNode *node = mRegistry.mAux; node != nullptr; node = node->next) {
        // As for the main display, the mark is tested before HDMI is forced on, so a forced HDMI
        // does not count as found.
        if (node->enable == 1) {
            NodeAttributes::writeChosenMode(node);
            auxFound = true;
        }
        if (node->type == IFACE_HDMI) node->enable = 1;
    }
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "aux display enabled interface found %d",
                        auxFound ? 1 : 0);
    if (auxFound) {
        for (DisplayNode *node = mRegistry.mAux; node != nullptr; node = node->next)
            NodeAttributes::operateIfaceEnable(node, 1);
        return;
    }
    DisplayNode *node = mRegistry.mAux;
    while (node != nullptr) {
        NodeAttributes::readConnect(node);
        if (node->connect != 0) break;
        node = node->next;
    }
    // With nothing connected the head of the list is driven; an empty list leaves node null and
    // nothing is written.
    if (node == nullptr && mRegistry.mAux != nullptr) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "aux display no interface is connected");
        node = mRegistry.mAux;
    }
    if (node != nullptr) {
        NodeAttributes::writeChosenMode(node);
        node->enable = 1;
        NodeAttributes::operateIfaceEnable(node, 1);
    }
}
