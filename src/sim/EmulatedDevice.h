#pragma once
// The emulated device as data: interface profiles and the writer that lays a
// device tree (display interfaces, LEDs, framebuffer attributes, cache,
// property store, boot parameter partition) under a root folder.

#include <optional>
#include <string>
#include <vector>

class EmulatedDevice {
  public:
    struct Interface {
        std::string entry;  // directory name under /sys/class/display
        std::string type;   // text of the `type` attribute, without newline
        int property = 0;   // display index
        std::string name;   // `name` attribute and LED name
        int connect = 0;
        int enable = 0;
        std::string mode;
        std::vector<std::string> modes;
        // The sink's audio capabilities, written with a newline; "" an empty
        // attribute (no sink), unset: no `audioinfo` attribute at all.
        std::optional<std::string> audioinfo;
        std::string threeD;  // `3dmode` content; empty: no attribute
        bool led = true;     // create /sys/class/leds/<name>/brightness
    };

    // What a plugged sink tells the driver: the modes it takes (empty: the
    // interface's `modes` stay as they are) and its audio line (unset: the
    // interface's `audioinfo` stays as it is). A real sink, as the test data
    // keeps one: NAME.modes, its modes in the driver's notation one a line
    // (preferred first), and beside it NAME.audio, its audio line.
    struct Sink {
        std::vector<std::string> modes;        // non-empty lines, in order
        std::optional<std::string> audioinfo;  // without newline; "" no audio
    };
    // Reads a sink from its modes file; the audio file is the same path with
    // ".modes" replaced by (or, without it, followed by) ".audio".
    static bool readSink(const std::string &modesFile, Sink *sink, std::string *err);
    // The sink connected to iface: its modes, connect 1, and its audio when
    // it has an audio file.
    static void attachSink(Interface *iface, const Sink &sink);
    // The content of a `modes` attribute listing modes.
    static std::string modesText(const std::vector<std::string> &modes);

    // One rewrite of an existing attribute: its host path and new content.
    struct AttrWrite {
        std::string path;
        std::string content;
    };

    // First candidate path of the boot parameter partition.
    static constexpr const char *kBootPartition =
        "/dev/block/platform/1021c000.qvsdmmc/by-name/baseparamer";

    // The interfaces of a named profile ("stb", "dual"); false for an unknown name.
    static bool profile(const std::string &name, std::vector<Interface> *out);
    // lcdcid values of the framebuffers of a profile (fb0, fb1, ...).
    static std::vector<int> framebuffers(const std::string &name);

    // Writes one interface directory (attributes end with a newline, an empty
    // `audioinfo` stays empty) and its LED.
    static bool writeInterface(const std::string &root, const Interface &iface, std::string *err);
    // Writes fb<N>/{lcdcid,scale} for each lcdcid value, fb0's bcsh and
    // screen_info, the empty /cache and /data/property folders and a 48-byte
    // boot parameter partition of zeros.
    static bool writeBase(const std::string &root, const std::vector<int> &lcdcids,
                          std::string *err);
    // The whole tree of a profile.
    static bool create(const std::string &root, const std::string &profileName, std::string *err);
    // The tree of a profile whose first HDMI interface on display (0 the main
    // display, any other value the auxiliary one) has sink connected; false
    // when the profile has no such interface.
    static bool create(const std::string &root, const std::string &profileName, const Sink &sink,
                       int display, std::string *err);

    // Entries of root's /sys/class/display, in the order the listing gives
    // them (the order the daemon scans them in).
    static bool listInterfaces(const std::string &root, std::vector<std::string> *entries,
                               std::string *err);
    // The first entry whose `type` reads typeText and whose `property` puts
    // it on display (0 the main display, any other value the auxiliary one).
    static bool findInterface(const std::string &root, const std::string &typeText, int display,
                              std::string *entry, std::string *err);
    // The emulated kernel's uevent sequence number, kept in root's
    // /sys/kernel/uevent_seqnum: peekSeqnum gives the next one without taking
    // it, storeSeqnum records seq as the last one sent.
    static unsigned long long peekSeqnum(const std::string &root);
    static bool storeSeqnum(const std::string &root, unsigned long long seq, std::string *err);

    // The sink a plug attaches unless told otherwise: for HDMI one that
    // offers "PCM 2ch 48kHz" and takes the interface's modes; for the other
    // types one that changes neither.
    static Sink defaultSink(const std::string &typeText);
    // The rewrites a driver makes, in order, when sink is plugged into the
    // interface folder dir (`audioinfo` where the interface has one and the
    // sink tells one, `modes` when the sink lists some, then `connect` 1), and
    // when it is unplugged (`connect` 0, then an emptied `audioinfo`).
    static std::vector<AttrWrite> plugWrites(const std::string &dir, const Sink &sink);
    static std::vector<AttrWrite> unplugWrites(const std::string &dir);
    // Makes the rewrites in order; false (err set) at the first that fails.
    static bool apply(const std::vector<AttrWrite> &writes, std::string *err);
    // One line that says what create made: the profile, its interfaces
    // (entry, type, display, and whether the tree has them connected) and
    // the root.
    static std::string describe(const std::string &root, const std::string &profileName);

    // Whether root already holds a device tree: its /sys/class/display exists.
    static bool hasTree(const std::string &root);
    // Removes the folders a profile fills with interfaces, LEDs and
    // framebuffers (/sys/class/display, /sys/class/leds, /sys/class/graphics
    // under root), so that a new profile is not mixed with an old one.
    // Everything else under root stays.
    static bool removeTree(const std::string &root, std::string *err);

    // Small file helpers on host paths (parents created as needed).
    static bool writeFile(const std::string &path, const std::string &content, std::string *err);
    static bool makeDirs(const std::string &path, std::string *err);
    // Rewrites an existing file (an attribute); never creates one.
    static bool writeExisting(const std::string &path, const std::string &content,
                              std::string *err);
    // The whole content of a file; false when it cannot be read.
    static bool readFile(const std::string &path, std::string *content);
    // The first line of a file without its newline; false when it cannot be read.
    static bool readFirstLine(const std::string &path, std::string *line);
};
