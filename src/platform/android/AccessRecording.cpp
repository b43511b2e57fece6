#include "platform/AccessRecording.h"

// A device records no accesses: the trace stays off.
void AccessRecording::begin() {}
