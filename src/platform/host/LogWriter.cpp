/*
 * Forwards each call unchanged to the host's Log, which does the buffering and locking.
 */
#include "platform/LogWriter.h"

#include "platform/host/Log.h"

void LogWriter::write(int bufId, int prio, const char *tag, const char *msg) {
    Log::write(bufId, prio, tag, msg);
}

void LogWriter::hold() {
    Log::hold();
}

void LogWriter::release() {
    Log::release();
}
