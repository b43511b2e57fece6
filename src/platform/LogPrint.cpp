// The log calls of Log.h: format, then hand the message to the build's LogWriter.

#include <cstdarg>
#include <cstdio>

#include "base/AccessTrace.h"
#include "platform/Log.h"
#include "platform/LogWriter.h"

namespace {

// Includes the terminating NUL: vsnprintf cuts a longer message to 4095 characters.
constexpr size_t kMessageMax = 4096;

// Both public calls end here, each having started the argument list and ending it afterwards. Any
// buffer other than the system one is traced as "main", but LogWriter still receives the real
// bufId.
void vlog(int bufId, int prio, const char *tag, const char *fmt, va_list ap) {
    char msg[kMessageMax];
    vsnprintf(msg, sizeof(msg), fmt, ap);
    AccessTrace::record("log", "write", bufId == LOG_ID_SYSTEM ? "system" : "main");
    LogWriter::write(bufId, prio, tag, msg);
}

}  // namespace

// The result is a constant 1 and tells nothing about whether the message was written.
int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vlog(LOG_ID_MAIN, prio, tag, fmt, ap);
    va_end(ap);
    return 1;
}

int __android_log_buf_print(int bufId, int prio, const char *tag, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vlog(bufId, prio, tag, fmt, ap);
    va_end(ap);
    return 1;
}
