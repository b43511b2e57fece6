// Feeds arbitrary attribute content through the shared reading rules: line
// reads of every size, leading integers and fractions, last-character drops.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/TextUtil.h"
#include "io/AttrFile.h"
#include "support/FuzzFixture.h"

namespace {
std::string gPath;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The scratch path is made on the first run and kept for later ones; when making it fails it
    // stays empty, and the next input tries again.
    if (gPath.empty()) {
        gPath = fuzz::scratchFile("text");
        if (gPath.empty()) return 0;
        unsetenv("LUMENARD_ROOT");
    }
    int fd = open(gPath.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    close(fd);

    // The first byte picks a size from 1 to 64, so small always has room: 200 gives 1 + 200 % 64 =
    // 9, and 63 gives the full 64.
    const size_t lineSize = size > 0 ? 1 + data[0] % 64 : 36;
    AttrFile file(gPath.c_str(), AttrFile::Read);
    char line[256];
    char small[64];
    while (file.readLine(small, lineSize)) {
        TextUtil::leadingInt(small);
        TextUtil::leadingFloat(small);
        TextUtil::dropLast(small);
        TextUtil::cutAtNewline(small);
        TextUtil::copy(line, sizeof(line), small);
        // A read of lineSize bytes includes the NUL, and the helpers may shorten the text but not
        // lengthen it.
        if (strlen(line) >= lineSize) __builtin_trap();
    }
    char all[92];
    AttrFile again(gPath.c_str(), AttrFile::Read);
    // The count leaves one byte for the NUL, so 91 is the most.
    if (again.readAll(all, sizeof(all)) > sizeof(all) - 1) __builtin_trap();
    return 0;
}
