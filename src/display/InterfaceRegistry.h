#pragma once
// The registry of output interfaces: the scan of "/sys/class/display/", the
// two display lists in ranking order, lookup by display and name, and the
// names of the interface types. It owns the nodes; they live until clear.
// Guarded by the display manager's guard, like every node field.

#include "display/DisplayNode.h"

class InterfaceRegistry {
  public:
    InterfaceRegistry() = default;
    ~InterfaceRegistry() { clear(); }
    InterfaceRegistry(const InterfaceRegistry &) = delete;
    InterfaceRegistry &operator=(const InterfaceRegistry &) = delete;

    // Reads every entry of the display class into a node of its list; -1
    // when the folder cannot be read or no memory could be had.
    int scan();
    // Inserts the node into its display's list, before the first of lower type.
    void add(DisplayNode *node);
    // Frees every node of both lists and empties them.
    void clear();
    // Head of the list a display index selects: 0 main, anything else aux.
    DisplayNode *list(int display) const { return display == 0 ? mMain : mAux; }
    // First node of the display's list whose type is that of the name.
    DisplayNode *find(int display, const char *iface) const;

    static const char *typeToName(int type);
    static int nameToType(const char *name);
    // The name shown for a type: its text, "Unknown" for none.
    static const char *listName(int type);

    DisplayNode *mMain = nullptr;  // display 0
    DisplayNode *mAux = nullptr;   // display 1
};
