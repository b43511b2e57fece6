#pragma once
// The seam every attribute access and property write passes: tests install a
// recorder and compare the exact sequence of opens, writes and property sets.

#include <cstddef>
#include <functional>

class IoTrace {
  public:
    enum Op : char {
        OpenRead = 'R',       // opened for reading
        OpenWrite = 'W',      // opened for writing (truncating, never creating)
        OpenReadWrite = 'B',  // opened for reading and writing
        Write = 'w',          // data written to an open file
        Property = 'P',       // property set: path is the name, data the value
        Command = 'C',        // a call that is no file access (path names it: "sync")
    };
    // path is the path as the daemon formed it, without the root.
    using Recorder = std::function<void(Op op, const char *path, const char *data, size_t len)>;

    static void setRecorder(Recorder recorder);
    static void record(Op op, const char *path, const char *data = nullptr, size_t len = 0);
};
