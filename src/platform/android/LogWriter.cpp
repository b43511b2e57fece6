#include "platform/LogWriter.h"

#include <android/log.h>

void LogWriter::write(int bufId, int prio, const char *tag, const char *msg) {
    // The message is already formatted: it goes through "%s", never as a format.
    if (bufId == LOG_ID_MAIN) {
        __android_log_print(prio, tag, "%s", msg);
    } else {
        __android_log_buf_print(bufId, prio, tag, "%s", msg);
    }
}

// The platform's log library takes each message in one call of its own.
void LogWriter::hold() {}

void LogWriter::release() {}
