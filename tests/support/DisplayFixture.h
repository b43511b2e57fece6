#pragma once
// A display fixture tree: a temporary root (LUMENARD_ROOT) holding emulated
// interfaces, plus helpers to describe node lists and attribute traces briefly.

#include <string>
#include <vector>

#include "display/DisplayManager.h"
#include "display/DisplayNode.h"
#include "sim/EmulatedDevice.h"
#include "support/TestEnv.h"

class DisplayFixture {
  public:
    // An empty root with the property store at its default place.
    DisplayFixture();

    const std::string &root() const { return mDir.path(); }
    // Host path of a path as the daemon forms it.
    std::string host(const std::string &path) const { return mDir.path() + path; }

    // Writes one interface directory (and its LED).
    void add(const EmulatedDevice::Interface &iface);
    // Writes fb0 (screen_info, bcsh, ...), /cache, the property store and the
    // boot parameter partition: the gate of the start-up policy then opens.
    void addBase();
    // Writes a whole profile ("stb", "dual").
    void addProfile(const std::string &name);

    // Content of an interface attribute, and writing one.
    std::string attr(const std::string &entry, const std::string &name) const;
    void setAttr(const std::string &entry, const std::string &name, const std::string &content);
    void removeAttr(const std::string &entry, const std::string &name);

  private:
    TempDir mDir;
    ScopedEnv mRoot;
    ScopedEnv mProperties;
};

// An interface record; type is the `type` text, modes the `modes` lines.
EmulatedDevice::Interface makeIface(const std::string &entry, const std::string &type, int property,
                                    int connect, int enable, const std::string &mode = "",
                                    const std::vector<std::string> &modes = {});

// A list as "entry:TYPE c<connect> e<enable> <mode>" texts, in list order
// (the entry is the last component of the node's path; type 0 shows as "?").
std::vector<std::string> describe(const DisplayNode *list);
// The node of a directory entry in either list of the manager, or null.
DisplayNode *findNode(const DisplayManager &dm, const std::string &entry);

// The writes, property sets and commands of a trace, in order, shortened:
// "hdmi0/enable=1", "led:hdmi=1", "prop:media.sink.audio=...", "cmd:...". With a
// non-empty `after`, only events after the first open of that path count.
std::vector<std::string> shortTrace(const IoRecorder &rec, const std::string &after = "");
