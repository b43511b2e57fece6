#pragma once
// Every attribute read and write the daemon makes on an interface: its
// identity (type, property, name), enable, connect, mode and modes, the LED,
// the sink's audio description and the 3D mode. Each attribute is read with
// NodePaths' first-line reader and the newline stripped by TextUtil.
//
// A failed write is logged (path and reason) and the node keeps the value it
// had. Called with the display manager's guard held, or before any thread runs.

#include <functional>

#include "display/DisplayNode.h"

class NodeAttributes {
  public:
    // Reads type, property and name into a node of the scan; each missing one
    // is logged and left as it was.
    static void readIdentity(DisplayNode *node);

    // Operation 0 reads into the node, 1 writes from it; -1 for a failed
    // write (operateIfaceMode: the mode is remembered only once written; a
    // mode `modes` does not list is not written and gives 0).
    static int operateIfaceEnable(DisplayNode *node, int operate);
    static int readConnect(DisplayNode *node);
    static int operateIfaceMode(DisplayNode *node, int operate, char *mode);
    static void setLed(DisplayNode *node);
    // Reads the sink's audio description into "media.sink.audio".
    static void updatesinkaudioinfo(DisplayNode *node);
    // The sink audio property as stored now, into value (PROPERTY_VALUE_MAX
    // bytes); its length.
    static int sinkAudio(char *value);

    // Writes node->enable. False when the write failed; node->enable is then
    // set back to previous (what the driver still holds). *receivedOne
    // (optional): the attribute received 1.
    static bool writeEnableState(DisplayNode *node, int previous, bool *receivedOne);
    // Sets node->enable and writes it; on failure the old state is kept.
    static bool setEnable(DisplayNode *node, int enable);
    // Writes mode to the node's `mode` attribute without the `modes` check
    // and remembers it; false (the remembered mode kept) when the write failed.
    static bool writeMode(DisplayNode *node, const char *mode);
    // Writes the interface's chosen mode when its `modes` list holds it, else
    // the mode ModePick finds in its place (logged); nothing for an empty or
    // unreadable list. What is written becomes the node's mode; the chosen
    // one stays.
    // *wrote (optional): a mode was written.
    static int writeChosenMode(DisplayNode *node, bool *wrote = nullptr);
    // The debug line of every mode write the daemon asks for.
    static void logModeWrite(const DisplayNode *node, const char *mode);
    // Makes mode the interface's chosen one.
    static void choose(DisplayNode *node, const char *mode);
    // Whether the interface's `modes` attribute, read now and once, lists
    // mode. A mode of kModeMax characters or more is offered by no list. A
    // list that cannot be opened or read is logged at error priority with
    // its path and the reason.
    enum Offer { kOffered, kNotOffered, kListUnreadable };
    static Offer modeOffered(const DisplayNode *node, const char *mode);
    // Each line of `modes` (logged), without its last character; an
    // unreadable list is empty.
    static void readModes(const DisplayNode *node, const std::function<void(const char *)> &each);

    // Line wanted (1: the 3D modes, 2: the current 3D mode) of `3dmode`,
    // past its last "=", into value (kDisplayPathMax bytes); false when the
    // attribute holds none.
    static bool read3D(const DisplayNode *node, int wanted, char *value);
    // Writes value to `3dmode`; false when the driver refused it.
    static bool write3D(const DisplayNode *node, const char *value);
};
