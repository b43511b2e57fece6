#include "platform/RootPrefix.h"

// A device opens the paths as they are.
const char *RootPrefix::get() {
    return "";
}
