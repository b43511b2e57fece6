// Feeds arbitrary bytes to the netlink message decoder, in both formats: the
// first byte picks text uevents (even) or binary netlink messages (odd), the
// rest is the message. Whatever it accepts must read back consistently.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "framework/NetlinkEvent.h"
#include "support/FuzzFixture.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static auto *evt = new NetlinkEvent;  // large; kept for every run
    if (size == 0) return 0;
    const int format = (data[0] & 1) ? NetlinkEvent::kFormatBinary : NetlinkEvent::kFormatText;
    const char *msg = reinterpret_cast<const char *>(data + 1);
    const size_t len = size - 1;

    if (!evt->decode(msg, len, format)) {
        check(evt->error() != nullptr && evt->getSubsystem() == nullptr && evt->paramCount() == 0 &&
              evt->findParam("SUBSYSTEM") == nullptr);
        return 0;
    }
    check(evt->error() == nullptr);
    check(evt->paramCount() >= 0 && evt->paramCount() <= NetlinkEvent::kMaxParams);
    const int action = evt->getAction();
    check(action >= NetlinkEvent::NlActionUnknown && action <= NetlinkEvent::NlActionChange);
    for (int i = 0; i < evt->paramCount(); ++i) {
        const char *p = evt->getParam(i);
        check(p != nullptr && strlen(p) < len && strchr(p, '=') != nullptr);
    }
    for (const char *key :
         {"ACTION", "DEVPATH", "SUBSYSTEM", "INTERFACE", "SCREEN", "SEQNUM", ""}) {
        const char *v = evt->findParam(key);
        if (v != nullptr) check(strlen(v) < len);
    }
    if (format == NetlinkEvent::kFormatBinary) check(strcmp(evt->getSubsystem(), "net") == 0);
    if (const char *path = evt->getPath()) check(*path != '\0' && strlen(path) < len);
    (void)evt->getSeq();
    return 0;
}
