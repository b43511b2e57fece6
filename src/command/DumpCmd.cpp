/*
 * Answers the dump command with a text report, one reply line at a time, closed by an ok reply.
 * The plain form takes one DisplayReport and mixes its lines with stored picture settings, client
 * and uevent counts, recent events, running trials and checks; the history form prints a snapshot
 * of HistoryRing instead. The listener and the journal may be null, in which case their counts
 * show as 0, but the plain form needs gDisplayManager to be set. Its lines share one buffer, so
 * each is sent before the next is formatted.
 */
#include "command/DumpCmd.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/HistoryRing.h"
#include "base/ProcessClock.h"
#include "base/TextUtil.h"
#include "base/Version.h"
#include "command/CommandListener.h"
#include "command/Reply.h"
#include "display/DisplayManager.h"
#include "display/DisplayReport.h"
#include "framework/IntakeHistory.h"
#include "framework/SocketListener.h"
#include "picture/BcshManger.h"
#include "picture/ScreenScaleManager.h"
#include "platform/Properties.h"
#include "protocol/ReplyCode.h"

namespace {

// One line of the report; the longest texts come formatted from the report.
constexpr size_t kLineMax = 1024;

// Holds the display form of one value. Used as a temporary among a call's arguments, it lives
// until that full expression ends, so its text is valid throughout the format() call but the
// pointer must not be kept. The doubled size leaves room for a property value whose newlines each
// become two characters.
struct Shown {
    explicit Shown(const char *value) { TextUtil::showValue(text, sizeof(text), value); }
    char text[2 * PROPERTY_VALUE_MAX];
};

}  // namespace

DumpCmd::DumpCmd(SocketListener *listener) : DisplayCommand("dump"), mListener(listener) {}

// argc counts the command word itself, so a bare dump has 1. Every path returns 0; a wrong
// argument is reported to the client only through the reply.
int DumpCmd::runCommand(SocketClient *cli, int argc, char **argv) {
    // dump history
    if (argc == 2 && strcmp(argv[1], "history") == 0) {
        history(cli);
        return 0;
    }
    // dump
    if (argc != 1) {
        Reply::missingArgument(cli);
        return 0;
    }
    // Also handed to facts() and audio(), so the report's own lines go out with the same reply
    // code as those built here.
    auto line = [cli](const char *text) { Reply::line(cli, ReplyCode::DumpResult, text); };
    char text[kLineMax];

    // Everything of the displays is read first, in one look.
    const DisplayReport look(*gDisplayManager);

    TextUtil::format(text, sizeof(text), "lumenard %s pid %d uptime %lld", kLumenardVersion,
                     static_cast<int>(getpid()), ProcessClock::uptimeSeconds());
    line(text);

    look.facts(line);

    char main[PROPERTY_VALUE_MAX];
    char aux[PROPERTY_VALUE_MAX];
    ScreenScaleManager::storedOverscan(0, main);
    ScreenScaleManager::storedOverscan(1, aux);
    TextUtil::format(text, sizeof(text), "overscan main %s aux %s", Shown(main).text,
                     Shown(aux).text);
    line(text);

    char b[PROPERTY_VALUE_MAX];
    char c[PROPERTY_VALUE_MAX];
    char s[PROPERTY_VALUE_MAX];
    char h[PROPERTY_VALUE_MAX];
    BcshManger::storedValue(BcshManger::kBrightness, b);
    BcshManger::storedValue(BcshManger::kContrast, c);
    BcshManger::storedValue(BcshManger::kSaturation, s);
    BcshManger::storedValue(BcshManger::kHue, h);
    TextUtil::format(text, sizeof(text), "bcsh brightness %s contrast %s saturation %s hue %s",
                     Shown(b).text, Shown(c).text, Shown(s).text, Shown(h).text);
    line(text);

    look.audio(line);

    TextUtil::format(text, sizeof(text), "clients %d",
                     mListener != nullptr ? mListener->clientCount() : 0);
    line(text);

    const unsigned long long accepted = mJournal != nullptr ? mJournal->acceptedCount() : 0;
    const unsigned long long dropped = mJournal != nullptr ? mJournal->droppedCount() : 0;
    const unsigned long long superseded = mJournal != nullptr ? mJournal->supersededCount() : 0;
    const unsigned long long other = mJournal != nullptr ? mJournal->otherCount() : 0;
    TextUtil::format(text, sizeof(text),
                     "uevents accepted %llu dropped %llu superseded %llu other %llu", accepted,
                     dropped, superseded, other);
    line(text);

    if (mJournal != nullptr) {
        IntakeHistory::Entry events[IntakeHistory::kKept];
        const int count = mJournal->recent(events);
        const long long now = ProcessClock::nowMs();
        for (int i = 0; i < count; ++i) {
            const IntakeHistory::Entry &e = events[i];
            // Held at 0 should the stamp not lie before now; a stamp of 5000 and a now of 5250
            // give 250.
            const long long age = now > e.atMs ? now - e.atMs : 0;
            TextUtil::format(text, sizeof(text), "event %lld %s %s %s %s", age,
                             Shown(e.action).text, Shown(e.subsystem).text, Shown(e.iface).text,
                             Shown(e.screen).text);
            line(text);
        }
    }

    // The running mode trials, one line each, display 0 first.
    ModeTrial::Snapshot trials[ModeTrial::kDisplays];
    const int running = look.trials(trials);
    for (int i = 0; i < running; ++i) {
        const ModeTrial::Snapshot &t = trials[i];
        TextUtil::format(text, sizeof(text), "trial %d %s %s target %s remaining %d", t.display,
                         Shown(t.iface).text, Shown(t.mode).text, Shown(t.target).text,
                         t.remainingSeconds);
        line(text);
    }

    int problems = look.problems([&](const char *problem) {
        TextUtil::format(text, sizeof(text), "check %s", problem);
        line(text);
    });
    // Messages dropped after the last one taken: plugs or changes that the
    // daemon never acted on (an emulated device's, for instance, when root
    // senders are not allowed).
    const char *reason = nullptr;
    const unsigned long long unheeded =
        mJournal != nullptr ? mJournal->dropsSinceAccepted(&reason) : 0;
    if (unheeded > 0) {
        TextUtil::format(text, sizeof(text), "check uevents dropped %llu, last: %s", unheeded,
                         reason != nullptr ? reason : "-");
        line(text);
        // Counts as one problem however many messages were dropped.
        ++problems;
    }
    // Sent only when look.problems() returned 0 and the journal has no drops since the last
    // accepted message.
    if (problems == 0) line("check ok");

    Reply::ok(cli, "Dump completed");
    return 0;
}

// Sends the held slots oldest first, one reply line each. An entry longer than kSlotText therefore
// spans several lines, the later ones marked "more".
void DumpCmd::history(SocketClient *cli) {
    // A copy, taken in one hold of the ring's lock, so that nothing
    // recorded meanwhile waits for the replies to be queued.
    std::unique_ptr<HistoryRing::Slot[]> slots(new (std::nothrow)
                                                   HistoryRing::Slot[HistoryRing::kSlots]);
    // The nothrow form yields null when memory is short, so the client gets a failed reply instead
    // of the daemon meeting an exception.
    if (!slots) {
        Reply::failed(cli, "Dump failed: no memory");
        return;
    }
    const int count = HistoryRing::snapshot(slots.get());
    // The slots were stamped with the ring's coarse clock, so ages are taken against that one;
    // ProcessClock can run a few milliseconds ahead of it.
    const long long now = HistoryRing::nowMs();
    // The 64 extra bytes hold what precedes the slot's text: "history ", an age of up to 19
    // digits, the longest kind name "property" and two blanks come to 37, plus the NUL, so a full
    // slot is not cut.
    char text[HistoryRing::kSlotText + 64];
    for (int i = 0; i < count; ++i) {
        const HistoryRing::Slot &s = slots[i];
        const long long age = now > s.atMs ? now - s.atMs : 0;
        TextUtil::format(text, sizeof(text), "history %lld %s %s", age,
                         HistoryRing::kindName(s.kind), s.text);
        Reply::line(cli, ReplyCode::DumpResult, text);
    }
    Reply::ok(cli, "Dump completed");
}
