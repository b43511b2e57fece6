/*
 * Reads the root prefix from LUMENARD_ROOT, empty when unset.
 */
#include "platform/RootPrefix.h"

#include <cstdlib>

const char *RootPrefix::get() {
    const char *root = getenv("LUMENARD_ROOT");
    return root != nullptr ? root : "";
}
