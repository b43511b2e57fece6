// Feeds arbitrary bytes as a field capture to the reading that
// `lumenard-sim create --from` does before it writes anything. Checks that a
// capture taken in names only paths the daemon uses, that its rewind (whose
// history the reading has already checked) never fails, and that the rewound
// capture still names only such paths.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/FieldCapture.h"
#include "support/FuzzFixture.h"

namespace {

void checkPaths(const FieldCapture::Capture &c) {
    for (const FieldCapture::File &f : c.files) fuzz::check(FieldCapture::allowedPath(f.path));
    if (c.bootRecord) {
        const auto &boot = FieldCapture::bootCandidates();
        bool candidate = false;
        for (const std::string &p : boot) candidate = candidate || p == c.bootRecord->path;
        fuzz::check(candidate);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    FieldCapture::Capture capture;
    std::string why;
    if (!FieldCapture::parse(text, &capture, &why)) {
        // A refusal always says why.
        fuzz::check(!why.empty());
        return 0;
    }
    checkPaths(capture);
    std::vector<std::string> notes;
    fuzz::check(FieldCapture::rewind(&capture, &notes, &why));
    checkPaths(capture);
    return 0;
}
