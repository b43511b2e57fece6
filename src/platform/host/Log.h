#pragma once
// The host's log: logcat "threadtime" lines appended to the file named by
// LUMENARD_LOG, or written to standard error (through LogSink). A log call
// never waits on a sink that is not a file on disk: lines it cannot take are
// dropped, and the next line that gets through follows a warning line
// "N log lines dropped: the log output was full or gone". The host
// LogWriter writes here.

#include <cstddef>
#include <functional>

class Log {
  public:
    // Called with every formatted message (before it is split into lines).
    using Capture = std::function<void(int bufId, int prio, const char *tag, const char *msg)>;

    // Installs (or, with an empty function, removes) a capture; used by tests.
    static void setCapture(Capture capture);
    // Makes the next message open the sink afresh (LUMENARD_LOG may have changed).
    static void reopen();
    // Formats and writes one message; whole lines per call, never interleaved.
    static void write(int bufId, int prio, const char *tag, const char *msg);
    // From hold until the matching release, the calling thread's lines are
    // kept in a buffer of its own and written together (also whenever the
    // buffer is full), in one write instead of one per line. Holds nest.
    static void hold();
    static void release();
    // The logcat letter of a priority (V D I W E F), '?' outside 2 to 7.
    static char priorityLetter(int prio);
    // Writes the lines of one message in threadtime form into out (at most size
    // bytes, NUL-terminated); returns the length written.
    static size_t formatLines(char *out, size_t size, int prio, const char *tag, const char *msg);
};
