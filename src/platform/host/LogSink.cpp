#include "platform/LogSink.h"

#include "platform/host/Log.h"

void LogSink::write(int bufId, int prio, const char *tag, const char *msg) {
    Log::write(bufId, prio, tag, msg);
}
