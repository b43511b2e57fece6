#pragma once
// The platform's log calls, as the daemon makes them: priority, tag and a
// printf format. They format the message and hand it to the LogWriter of the
// build (host/: logcat threadtime lines in a file or on standard error;
// android/: the platform's log library).

enum LogPriority {
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_INFO = 4,
    ANDROID_LOG_WARN = 5,
    ANDROID_LOG_ERROR = 6,
    ANDROID_LOG_FATAL = 7,
};

// Log buffers; the host writes the system buffer to the same sink as the main one.
enum LogId {
    LOG_ID_MAIN = 0,
    LOG_ID_SYSTEM = 3,
};

int __android_log_print(int prio, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
int __android_log_buf_print(int bufId, int prio, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
