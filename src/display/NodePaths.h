#pragma once
// The paths of an interface's attributes and the first-line read that every
// attribute of the display class is taken with: fixed buffers, cut never,
// refused when they would not fit.

#include <cstddef>
#include <initializer_list>

struct DisplayNode;

class NodePaths {
  public:
    // Joins the parts into out; false (out empty) when they would not fit.
    static bool join(char *out, size_t size, std::initializer_list<const char *> parts);
    // Forms "<node path>/<attr>" in out; false when it would not fit.
    static bool attr(char *out, size_t size, const DisplayNode *node, const char *attr);
    // Reads the first line of an attribute (at most size-1 characters, newline
    // included) into buf. False when it cannot be opened; *err then holds
    // errno and buf is empty. An attribute that opens but is empty gives true
    // and "".
    static bool readLine(const char *path, char *buf, size_t size, int *err);
    // An LED name must stay one entry below /sys/class/leds.
    static bool ledNameUsable(const char *name);
};
