#include "display/HotplugReaction.h"

#include <unistd.h>

#include <utility>

#include "display/DisplayNode.h"
#include "display/InterfaceRegistry.h"
#include "display/NodeAttributes.h"
#include "display/TrialController.h"
#include "platform/Log.h"

namespace {

constexpr const char *kTag = "Displaymanager";

// The pause before the sink audio refresh after a plug, and the connect polls
// after an unplug.
constexpr unsigned kAudioRefreshDelayUs = 500000;
constexpr int kUnplugPolls = 30;
constexpr unsigned kUnplugPollUs = 10000;

}  // namespace

HotplugReaction::HotplugReaction(std::mutex &guard, InterfaceRegistry &registry,
                                 TrialController &trials, const int &initialized)
    : mGuard(guard), mRegistry(registry), mTrials(trials), mInitialized(initialized) {}

void HotplugReaction::sleepFor(unsigned usec) {
    if (mSleep)
        mSleep(usec);
    else
        usleep(usec);
}

void HotplugReaction::writeChosenMode(int display, DisplayNode *node) {
    bool wrote = false;
    NodeAttributes::writeChosenMode(node, &wrote);
    // A trial on the interface is overtaken by the mode written in its place.
    if (wrote) mTrials.endTrialOf(display == 0 ? 0 : 1, node);
}

void HotplugReaction::plugged(int display) {
    DisplayNode *hdmi = nullptr;
    {
        TrialController::RecordFlush flush{mTrials};
        std::lock_guard<std::mutex> lock(mGuard);
        if (mInitialized == 0) return;
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] display %d", "setHDMIEnable", display);
        int count = 0;
        DisplayNode *other = nullptr;  // last enabled interface that is not HDMI
        for (DisplayNode *node = mRegistry.list(display); node != nullptr; node = node->next) {
            ++count;
            if (node->type == IFACE_HDMI)
                hdmi = node;
            else if (node->enable == 1)
                other = node;
        }
        if (count == 1) return;
        // Nothing to take over without an HDMI interface.
        if (hdmi == nullptr) return;
        NodeAttributes::readConnect(hdmi);
        if (other == nullptr || other->type < IFACE_HDMI) {
            if (other != nullptr) NodeAttributes::setEnable(other, 0);
            writeChosenMode(display, hdmi);
            NodeAttributes::setEnable(hdmi, 1);
        }
        // An enabled interface that ranks above HDMI (LCD) keeps the display.
    }
    // The sink's audio capabilities are readable only a while after the plug.
    sleepFor(kAudioRefreshDelayUs);
    std::lock_guard<std::mutex> lock(mGuard);
    NodeAttributes::updatesinkaudioinfo(hdmi);
}

bool HotplugReaction::unplugged(int display, const std::function<bool()> &laterEvent) {
    DisplayNode *hdmi = nullptr;
    DisplayNode *enabled = nullptr;  // last enabled interface, HDMI included
    {
        TrialController::RecordFlush flush{mTrials};
        std::lock_guard<std::mutex> lock(mGuard);
        if (mInitialized == 0) return false;
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] display %d", "setHDMIDisable", display);
        int count = 0;
        for (DisplayNode *node = mRegistry.list(display); node != nullptr; node = node->next) {
            ++count;
            if (node->type == IFACE_HDMI) hdmi = node;
            if (node->enable == 1) enabled = node;
        }
        NodeAttributes::updatesinkaudioinfo(hdmi);
        // A trial on the display's HDMI interface is reverted before the
        // polls, so that the next plug does not bring the unconfirmed mode back.
        mTrials.revertHdmi(display == 0 ? 0 : 1);
        if (count == 1) return false;
    }
    // A cable that comes back within the polls was only wobbling.
    // A later event of the display ends them first: a cable still bouncing
    // is reacted to once, for its last event, instead of once per wobble.
    for (int poll = 0; poll < kUnplugPolls; ++poll) {
        sleepFor(kUnplugPollUs);
        if (laterEvent && laterEvent()) return true;
        std::lock_guard<std::mutex> lock(mGuard);
        if (NodeAttributes::readConnect(hdmi) == 1) return false;
    }
    TrialController::RecordFlush flush{mTrials};
    std::lock_guard<std::mutex> lock(mGuard);
    if (hdmi == nullptr || enabled != hdmi) return false;
    // HDMI had the display: every other connected interface comes back.
    for (DisplayNode *node = mRegistry.list(display); node != nullptr; node = node->next) {
        NodeAttributes::readConnect(node);
        if (node->connect != 0 && node->enable == 0) {
            writeChosenMode(display, node);
            NodeAttributes::setEnable(node, 1);
        }
    }
    return false;
}
