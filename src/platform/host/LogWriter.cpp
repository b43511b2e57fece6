#include "platform/LogWriter.h"

#include "platform/host/Log.h"

void LogWriter::write(int bufId, int prio, const char *tag, const char *msg) {
    Log::write(bufId, prio, tag, msg);
}
