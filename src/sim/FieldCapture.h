#pragma once
// A field report in one JSON document: a box's display files (every
// attribute of every display interface, the LEDs and framebuffer attributes
// the daemon uses, the saved configuration, the trial record and the boot
// record), the daemon's properties, and what the daemon answered to `dump`
// and `dump history`. collect() takes it from a tree (the real one, or one
// under a root); parse() reads one back and refuses anything but a capture
// of this format and version whose paths all lie where the daemon's files
// do; rewind() winds it back to before its history's first entry; write()
// lays it under a root as an emulated device tree.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

class FieldCapture {
  public:
    static constexpr const char *kFormat = "lumenard-capture";
    static constexpr int kVersion = 1;

    // The properties the daemon reads and writes, in the capture's order.
    static const std::vector<std::string> &propertyNames();
    // The boot parameter partition's candidate paths, in the daemon's order.
    static const std::vector<std::string> &bootCandidates();

    struct File {
        std::string path;     // as the daemon names it
        std::string content;  // raw bytes
    };
    struct Capture {
        std::vector<File> files;         // attributes, display.cfg, the trial record
        std::optional<File> bootRecord;  // none: no candidate partition was there
        std::map<std::string, std::optional<std::string>> properties;  // unset: nullopt
        bool daemonAsked = false;
        std::vector<std::string> dump;     // the texts of `dump` (without code and sequence)
        std::vector<std::string> history;  // the texts of `dump history`
    };

    // What the daemon answered, for collect(): asked false with why when it
    // could not be asked.
    struct DaemonAnswers {
        bool asked = false;
        std::string why;
        std::vector<std::string> dump;
        std::vector<std::string> history;
    };

    // Reads the files under root ("" for the real paths) and the
    // properties through the platform's calls, and makes the document.
    static nlohmann::ordered_json collect(const std::string &root, const DaemonAnswers &daemon);

    // Reads a document; false, with why naming what is wrong, when it is not
    // JSON, not a capture of kFormat and kVersion, or holds a path or
    // property the daemon does not use, or a malformed field.
    static bool parse(const std::string &text, Capture *out, std::string *why);

    // Winds the capture back to before its history's first entry: every
    // recorded write and property set, newest first, to the value it
    // replaced, and `connect` and `audioinfo` to what the first read of each
    // recorded found. notes gets one text per write that cannot be wound
    // back (its replaced value was not known). False when the history is
    // malformed.
    static bool rewind(Capture *capture, std::vector<std::string> *notes, std::string *why);

    // Writes the capture's files, boot record and properties (into the
    // default property store, root/data/property) under root, with the
    // folders they need; false with why on the first failure.
    static bool write(const Capture &capture, const std::string &root, std::string *why);

    // Whether the daemon uses a file at this path (its form, no root).
    static bool allowedPath(const std::string &path);

    // Lowercase hex of bytes, and back (false on odd length or a non-hex digit).
    static std::string toHex(const std::string &bytes);
    static bool fromHex(const std::string &hex, std::string *bytes);
};
