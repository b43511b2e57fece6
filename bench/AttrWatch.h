#pragma once
// Watches attribute files of an emulated device with inotify: tells the
// moment a writer has closed one of them after writing (IN_CLOSE_WRITE).

#include <cstdint>
#include <string>

#include "OwnedFd.h"

class AttrWatch {
  public:
    bool open();
    // Watches path; the watch's number, or -1 (errno set).
    int add(const std::string &path);
    // Watches the files of a folder, a file closed after writing or renamed
    // into it (an atomic replace); the watch's number, or -1.
    int addFolder(const std::string &path);
    // Waits at most timeoutMs for a write to any watched file; true with
    // *atNs the moment it was seen, after passing over every queued event.
    bool waitAny(int timeoutMs, int64_t *atNs);
    // Waits until a writer closes the file of watch wd and the file then
    // holds text (other files' events are passed over); *atNs gets the
    // moment the event was seen. False after timeoutMs.
    bool waitWritten(int wd, const std::string &path, const std::string &text, int timeoutMs,
                     int64_t *atNs);
    // Passes over the events already queued.
    void drain();

  private:
    OwnedFd mFd;
};
