// Feeds arbitrary bytes to the boot parameter record: the first 48 are a
// stored record, the rest are display-0 interfaces, each a type byte and a
// mode text up to a newline. Checks the byte layout round-trips, the fields
// no save touches stay, and a text the record yields reads back to the same
// record fields.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/BaseParameter.h"

namespace {

bool sameHalf(const BaseParameterHalf &a, const BaseParameterHalf &b) {
    return a.xres == b.xres && a.yres == b.yres && a.flags == b.flags && a.type == b.type &&
           a.refresh == b.refresh && a.reserved == b.reserved;
}

void node(DisplayNode *n, int type, const char *mode, size_t len, DisplayNode *next) {
    memset(n, 0, sizeof(*n));
    if (len > sizeof(n->mode) - 1) len = sizeof(n->mode) - 1;
    memcpy(n->mode, mode, len);
    n->type = type;
    n->next = next;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = setenv("LUMENARD_LOG", "/dev/null", 1) == 0;
    (void)quiet;
    if (size < BaseParameter::kSize) return 0;

    // Layout: decode then encode gives the same bytes back.
    const BaseParameter stored = BaseParameter::decode(data);
    unsigned char bytes[BaseParameter::kSize];
    stored.encode(bytes);
    if (memcmp(bytes, data, sizeof(bytes)) != 0) __builtin_trap();

    // The texts the record yields fit and read back to the same fields.
    char hdmi[BaseParameter::kModeTextMax], tv[BaseParameter::kModeTextMax];
    stored.modeTexts(hdmi, tv, sizeof(hdmi));
    if (strnlen(hdmi, sizeof(hdmi)) >= sizeof(hdmi) || strnlen(tv, sizeof(tv)) >= sizeof(tv))
        __builtin_trap();
    if ((hdmi[0] != '\0' && strlen(hdmi) < kModeMax) || (tv[0] != '\0' && strlen(tv) < kModeMax)) {
        DisplayNode h, t;
        node(&h, IFACE_HDMI, hdmi, strlen(hdmi), &t);
        node(&t, IFACE_TV, tv, strlen(tv), nullptr);
        BaseParameter again = stored;
        again.applyModes(&h);
        if (hdmi[0] != '\0' && strlen(hdmi) < kModeMax) {
            BaseParameterHalf want = stored.hdmi;
            want.type = IFACE_HDMI;
            if (!sameHalf(again.hdmi, want)) __builtin_trap();
        }
        if (tv[0] != '\0' && strlen(tv) < kModeMax) {
            BaseParameterHalf want = stored.tve;
            want.flags = BaseParameter::kFlagInterlaced;
            if (!sameHalf(again.tve, want)) __builtin_trap();
        }
    }

    // Fuzzed interfaces over the stored record.
    DisplayNode nodes[8];
    size_t count = 0;
    const char *p = reinterpret_cast<const char *>(data) + BaseParameter::kSize;
    const char *end = reinterpret_cast<const char *>(data) + size;
    while (p < end && count < 8) {
        const int type = static_cast<unsigned char>(*p++) % 7;
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *stop = nl != nullptr ? nl : end;
        node(&nodes[count], type, p, static_cast<size_t>(stop - p),
             nullptr);  // a NUL inside the text ends it, as in a node's field
        if (count > 0) nodes[count - 1].next = &nodes[count];
        ++count;
        p = nl != nullptr ? nl + 1 : end;
    }
    BaseParameter record = stored;
    record.applyModes(count > 0 ? nodes : nullptr);
    if (record.hdmi.reserved != stored.hdmi.reserved || record.tve.type != stored.tve.type ||
        record.tve.reserved != stored.tve.reserved)
        __builtin_trap();
    bool anyHdmi = false, anyTv = false;
    for (size_t i = 0; i < count; ++i) {
        anyHdmi = anyHdmi || nodes[i].type == IFACE_HDMI;
        anyTv = anyTv || nodes[i].type == IFACE_TV;
    }
    if (!anyHdmi && !sameHalf(record.hdmi, stored.hdmi)) __builtin_trap();
    if (!anyTv && !sameHalf(record.tve, stored.tve)) __builtin_trap();
    if (anyHdmi && record.hdmi.type != IFACE_HDMI) __builtin_trap();
    if (anyTv && record.tve.flags != BaseParameter::kFlagInterlaced) __builtin_trap();
    record.encode(bytes);
    const BaseParameter back = BaseParameter::decode(bytes);
    if (!sameHalf(back.hdmi, record.hdmi) || !sameHalf(back.tve, record.tve)) __builtin_trap();
    return 0;
}
