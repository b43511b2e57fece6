/*
 * Formats each trial change as one line of text, logs it, then broadcasts the same text to the
 * listener's clients. The kind selects the wording; display, interface and mode follow in that
 * order, and a start adds the seconds.
 */
#include "command/TrialBroadcast.h"

#include <cstdio>

#include "framework/SocketListener.h"
#include "platform/Log.h"
#include "protocol/ReplyCode.h"

namespace {
// The change is the display manager's: it is logged under its tag.
constexpr const char *kTag = "Displaymanager";
// snprintf cuts a longer text to 255 characters and still terminates it.
constexpr size_t kTextMax = 256;
}  // namespace

void TrialBroadcast::trialChanged(const Change &change) {
    char text[kTextMax];
    switch (change.kind) {
        case Started:
            snprintf(text, sizeof(text), "Mode trial started %d %s %s %d", change.display,
                     change.iface, change.mode, change.seconds);
            break;
        case Confirmed:
            snprintf(text, sizeof(text), "Mode trial confirmed %d %s %s", change.display,
                     change.iface, change.mode);
            break;
        // Both kinds share one format and differ only in the words "reverted" and "revert failed".
        case Reverted:
        case RevertFailed:
            snprintf(text, sizeof(text), "Mode trial %s %d %s %s",
                     change.kind == Reverted ? "reverted" : "revert failed", change.display,
                     change.iface, change.mode);
            break;
        case Ended:
        default:
            snprintf(text, sizeof(text), "Mode trial ended %d %s %s", change.display, change.iface,
                     change.mode);
            break;
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "[%s] %s", "modeTrial", text);
    if (mListener != nullptr) mListener->sendBroadcast(ReplyCode::ModeTrialChange, text, false);
}
