// Feeds arbitrary content as "/cache/display.cfg" to the reader over a fixed
// pair of interface lists, with a boot parameter record in place. Checks that
// every mode field stays terminated and that one read switches on at most one
// interface per display.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "display/DisplayConfig.h"
#include "support/FuzzFixture.h"

namespace {

// Filled in once by setUp and then reused, so all inputs rewrite one configuration file under the
// same folder.
std::string gRoot;

bool writeAll(const std::string &path, const void *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // Zero bytes count as success, since fwrite then returns 0, which equals size; an empty input
    // therefore still reaches the reader as an empty file.
    const bool ok = fwrite(data, 1, size, f) == size;
    // fclose comes first in the test so that the file is closed even after a short write; it also
    // reports errors from flushing buffered data.
    return fclose(f) == 0 && ok;
}

bool setUp() {
    gRoot = fuzz::scratchDir("config");
    if (gRoot.empty()) return false;
    setenv("LUMENARD_ROOT", gRoot.c_str(), 1);
    setenv("LUMENARD_LOG", "/dev/null", 1);
    fuzz::makeDirs(gRoot, "/cache", 0755);
    const std::string bootFolder = "/dev/block/platform/1021c000.qvsdmmc/by-name";
    fuzz::makeDirs(gRoot, bootFolder, 0755);
    // HDMI 1920x1080p-60, TV 720x576i-50, little-endian.
    const unsigned char record[48] = {
        0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 60, 0, 0, 0, 0, 0, 0, 0,
        0xd0, 0x02, 0, 0, 0x40, 0x02, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 50, 0, 0, 0, 0, 0, 0, 0};
    return writeAll(gRoot + bootFolder + "/baseparamer", record, sizeof(record));
}

void fill(DisplayNode *node, int type, int property, int connect, const char *mode,
          DisplayNode *next) {
    // Zeroing sets enable to 0, so whatever check later counts was switched on by the read.
    memset(node, 0, sizeof(*node));
    snprintf(node->path, sizeof(node->path), "/sys/class/display/n%d%d", property, type);
    snprintf(node->mode, sizeof(node->mode), "%s", mode);
    node->type = type;
    node->property = property;
    node->connect = connect;
    node->next = next;
}

void check(const DisplayNode *list) {
    int on = 0;
    for (; list != nullptr; list = list->next) {
        // strnlen returns the full field size when it finds no NUL, so equality already means an
        // unterminated mode.
        if (strnlen(list->mode, sizeof(list->mode)) >= sizeof(list->mode)) __builtin_trap();
        // Restricting each value to 0 or 1 makes the sum a true count; otherwise 2 and -1 would
        // add up to 1 and pass.
        if (list->enable != 0 && list->enable != 1) __builtin_trap();
        on += list->enable;
    }
    if (on > 1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Runs on the first input only; a failed setup is not retried, and later inputs return early.
    static const bool ready = setUp();
    if (!ready || !writeAll(gRoot + DisplayConfig::kPath, data, size)) return 0;

    // Rebuilt for each input, because the read changes the nodes and one input's result must not
    // carry into the next.
    DisplayNode main[6], aux[3];
    fill(&main[0], IFACE_LCD, 0, 1, "1280x800p-60", &main[1]);
    fill(&main[1], IFACE_HDMI, 0, 0, "1920x1080p-60", &main[2]);
    fill(&main[2], IFACE_VGA, 0, 2, "1024x768p-60", &main[3]);
    fill(&main[3], IFACE_YPBPR, 0, 0, "1080i", &main[4]);
    fill(&main[4], IFACE_TV, 0, 1, "720x576i-50", &main[5]);
    fill(&main[5], IFACE_UNKNOWN, 0, 1, "", nullptr);
    fill(&aux[0], IFACE_HDMI, 1, 1, "1280x720p-60", &aux[1]);
    fill(&aux[1], IFACE_VGA, 1, 0, "800x600p-60", &aux[2]);
    fill(&aux[2], IFACE_TV, 1, 0, "720x480i-60", nullptr);

    // Malformed content is no excuse for a failure code: any nonzero result is a finding.
    if (DisplayConfig::read(main, aux) != 0) __builtin_trap();
    check(main);
    check(aux);
    return 0;
}
