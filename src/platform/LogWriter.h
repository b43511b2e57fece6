#pragma once
// Where a formatted log message goes. One implementation per build:
// host/LogWriter.cpp (the host log, see host/Log.h) and android/LogWriter.cpp
// (the platform's log library). The header names no type of either.

class LogWriter {
  public:
    // Writes one message (it may hold several lines) to buffer bufId.
    static void write(int bufId, int prio, const char *tag, const char *msg);
    // From hold until the matching release, the calling thread's messages may
    // be kept back and written together; holds nest. A build whose log takes
    // each message at no extra cost writes at once.
    static void hold();
    static void release();
};
