#pragma once
// Process-wide signal dispositions the daemon needs before its first line of work.

class ProcessSignals {
  public:
    // Ignores SIGPIPE for the whole process: a write to a pipe or socket whose
    // reader has gone (the log's standard error, a client) fails with EPIPE
    // instead of ending the daemon. Programs it runs get the default back.
    static void ignoreBrokenPipe();
};
