/*
 * Turns a device's display state into one JSON document and such a document back into a tree of
 * files. Collecting reads files and properties into JSON; parsing checks that JSON and fills a
 * Capture; rewinding changes the Capture in place by undoing its recorded history; writing lays
 * the result under a root. The path and property checks are made while parsing, so the later steps
 * use the names as they stand and only put the root in front. The steps share no state beyond
 * constant tables, and failures come back as false with a text in why.
 */
#include "sim/FieldCapture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include "base/ProcessClock.h"
#include "platform/Properties.h"
#include "sim/DumpJson.h"
#include "sim/EmulatedDevice.h"
#include "sim/HistoryText.h"

namespace {

using Json = nlohmann::ordered_json;

// The framebuffer attributes the daemon reads or writes.
const char *const kFramebufferAttrs[] = {"lcdcid", "scale", "bcsh", "screen_info"};
// The save's marker is there only while a save is at work or after one was
// cut short; a box that holds it is captured with it.
const char *const kCacheFiles[] = {"/cache/display.cfg", "/cache/display.cfg.pending",
                                   "/cache/display.trial"};
// No attribute of a capture is larger (a sysfs attribute holds a page).
constexpr size_t kFileMax = 64 * 1024;

// Needs no length check of its own: compare() clips to the end of s, so a string shorter than the
// prefix compares unequal.
bool startsWith(const std::string &s, const std::string &prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// One path component as a driver names a folder or attribute.
bool plainName(const std::string &name) {
    // A slash is not in the accepted set and "." and ".." are refused here, so a name that passes
    // stays one step below its folder. 64 characters still pass, 65 do not.
    if (name.empty() || name == "." || name == ".." || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-' || c == ':' || c == '+';
    });
}

// "PREFIX NAME/LEAF" split; false unless path is prefix, one plain name, then the rest.
bool underFolder(const std::string &path, const std::string &prefix, std::string *name,
                 std::string *leaf) {
    // With the prefix "/sys/class/leds/", the path "/sys/class/leds/red/brightness" gives the name
    // "red" and the leaf "brightness". A deeper path leaves a slash in the leaf, which plainName
    // refuses. Both outputs are set before that test, so they mean something only when the result
    // is true.
    if (!startsWith(path, prefix)) return false;
    const std::string rest = path.substr(prefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return false;
    *name = rest.substr(0, slash);
    *leaf = rest.substr(slash + 1);
    return plainName(*name) && plainName(*leaf);
}

// lstat judges the last component itself, so an attribute that is a symbolic link or a folder is
// passed over, while the folders above it may still be links, as sysfs class entries are.
bool readLimited(const std::string &path, std::string *content) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!EmulatedDevice::readFile(path, content)) return false;
    // Longer content is cut, not refused, which keeps the entry within the limit that parseFile
    // enforces when the document is read back.
    if (content->size() > kFileMax) content->resize(kFileMax);
    return true;
}

// Text when every byte is printable ASCII, a tab or a newline.
bool isText(const std::string &bytes) {
    // Empty content counts as text. One byte outside the range, even a carriage return, sends the
    // whole content to hex; that also keeps bytes that are not valid UTF-8 out of the JSON
    // strings, where the library would throw on dumping them.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return (u >= 0x20 && u < 0x7f) || u == '\n' || u == '\t';
    });
}

// Writes exactly one of "text" and "hex", the condition parseFile checks on the way back.
Json fileJson(const std::string &path, const std::string &content) {
    Json j;
    j["path"] = path;
    if (isText(content))
        j["text"] = content;
    else
        j["hex"] = FieldCapture::toHex(content);
    return j;
}

std::vector<std::string> listDir(const std::string &dir) {
    std::vector<std::string> names;
    // The deleter closes the folder on every return. A folder that cannot be opened gives an empty
    // list, so collect() treats a missing class as one without entries.
    std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
    if (!d) return names;
    while (const dirent *e = readdir(d.get()))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    // readdir promises no order; sorting makes two captures of the same tree list their files
    // alike.
    std::sort(names.begin(), names.end());
    return names;
}

std::string utcNow() {
    const time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    char text[32];
    // The text takes 20 characters and a terminator, which fits the buffer. The literal Z holds
    // because gmtime_r breaks the time down in UTC.
    strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Returning false lets a caller set the reason and leave in one statement. A null why is accepted
// and drops the text.
bool fail(std::string *why, const std::string &text) {
    if (why) *why = text;
    return false;
}

// Serves both the "properties" object and the history's property entries, so the two accept the
// same names.
bool validProperty(const std::string &name) {
    const auto &names = FieldCapture::propertyNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Reads a file entry {"path", "text" | "hex"}; what names the list it is in.
bool parseFile(const Json &j, const std::string &what, FieldCapture::File *out, std::string *why) {
    // The presence tests must come before the lookups: operator[] on a const JSON object does not
    // handle a missing key. The path is only read here; whether it is allowed is for the caller to
    // decide.
    if (!j.is_object() || !j.contains("path") || !j["path"].is_string())
        return fail(why, what + ": an entry without a \"path\" text");
    out->path = j["path"].get<std::string>();
    const bool hasText = j.contains("text");
    const bool hasHex = j.contains("hex");
    // The flags are equal when both keys are there or neither is, so one comparison refuses both
    // cases.
    if (hasText == hasHex)
        return fail(why, what + " " + out->path + ": needs exactly one of \"text\" and \"hex\"");
    const Json &v = hasText ? j["text"] : j["hex"];
    if (!v.is_string()) return fail(why, what + " " + out->path + ": its content is not a text");
    if (hasText) {
        out->content = v.get<std::string>();
    } else if (!FieldCapture::fromHex(v.get<std::string>(), &out->content)) {
        return fail(why, what + " " + out->path + ": malformed hex");
    }
    // Measured on the decoded bytes, so a hex text may be twice as long as the limit. Content of
    // exactly kFileMax bytes passes.
    if (out->content.size() > kFileMax)
        return fail(
            why, what + " " + out->path + ": larger than " + std::to_string(kFileMax) + " bytes");
    return true;
}

// Appends as it goes, so out may hold the first lines when a later one is refused; parse() passes
// lists of a local Capture that it then drops.
bool stringList(const Json &j, const std::string &what, std::vector<std::string> *out,
                std::string *why) {
    if (!j.is_array()) return fail(why, what + " is not a list");
    for (const Json &line : j) {
        if (!line.is_string()) return fail(why, what + " holds something that is not a text");
        out->push_back(line.get<std::string>());
    }
    return true;
}

// The pointer leads into the capture itself and is good only until files grows or shrinks or the
// boot record is reset; setFile uses it at once.
FieldCapture::File *findFile(FieldCapture::Capture *c, const std::string &path) {
    if (c->bootRecord && c->bootRecord->path == path) return &*c->bootRecord;
    for (FieldCapture::File &f : c->files)
        if (f.path == path) return &f;
    return nullptr;
}

// Replaces the content where the path is known, else adds it. A boot candidate goes to bootRecord
// and never to files, so a record from another candidate path is replaced and the capture keeps at
// most one.
void setFile(FieldCapture::Capture *c, const std::string &path, const std::string &content) {
    if (FieldCapture::File *f = findFile(c, path)) {
        f->content = content;
        return;
    }
    const auto &boot = FieldCapture::bootCandidates();
    if (std::find(boot.begin(), boot.end(), path) != boot.end()) {
        c->bootRecord = FieldCapture::File{path, content};
        return;
    }
    c->files.push_back({path, content});
}

// A path the capture does not hold is no error: nothing matches and files stays as it was.
void removeFile(FieldCapture::Capture *c, const std::string &path) {
    if (c->bootRecord && c->bootRecord->path == path) {
        c->bootRecord.reset();
        return;
    }
    c->files.erase(std::remove_if(c->files.begin(), c->files.end(),
                                  [&](const FieldCapture::File &f) { return f.path == path; }),
                   c->files.end());
}

}  // namespace

// Both sides work from this one list: collect() asks for each name in it and parse() refuses a
// name that is not in it.
const std::vector<std::string> &FieldCapture::propertyNames() {
    static const std::vector<std::string> names = {
        "media.sink.audio",          "persist.sys.overscan.main",
        "persist.sys.overscan.aux",  "persist.sys.bcsh.brightness",
        "persist.sys.bcsh.contrast", "persist.sys.bcsh.saturation",
        "persist.sys.bcsh.hue"};
    return names;
}

// The order is a precedence, since collect() takes the first candidate that suits. The list also
// tells parse() and setFile which paths are boot records, not ordinary files.
const std::vector<std::string> &FieldCapture::bootCandidates() {
    static const std::vector<std::string> paths = {
        "/dev/block/platform/1021c000.qvsdmmc/by-name/baseparamer",
        "/dev/block/platform/30020000.qvsdmmc/by-name/baseparamer",
        "/dev/block/platform/ff0f0000.qvsdmmc/by-name/baseparamer",
        "/dev/block/qvnand_baseparamer"};
    return paths;
}

bool FieldCapture::allowedPath(const std::string &path) {
    std::string name, leaf;
    // In the display class any plain attribute of any plain interface passes; the other classes
    // are narrowed to named attributes below.
    if (underFolder(path, "/sys/class/display/", &name, &leaf)) return true;
    if (underFolder(path, "/sys/class/leds/", &name, &leaf)) return leaf == "brightness";
    if (underFolder(path, "/sys/class/graphics/", &name, &leaf)) {
        // Takes "fb" followed by one to three digits: "fb0" and "fb999" pass, "fb" is too short,
        // "fb1000" too long, and "fb1x" has a character other than a digit after position 2.
        if (name.size() < 3 || name.compare(0, 2, "fb") != 0 || name.size() > 5 ||
            name.find_first_not_of("0123456789", 2) != std::string::npos)
            return false;
        for (const char *attr : kFramebufferAttrs)
            if (leaf == attr) return true;
        return false;
    }
    for (const char *file : kCacheFiles)
        if (path == file) return true;
    // Boot records pass here because the history may name them as well; parse() refuses them
    // separately inside "files".
    const auto &boot = bootCandidates();
    return std::find(boot.begin(), boot.end(), path) != boot.end();
}

std::string FieldCapture::toHex(const std::string &bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // Without the cast a byte from 0x80 up could be a negative char, and the shift would give
        // an index before the table. The high half goes first: 0x4f becomes "4f".
        const unsigned char u = static_cast<unsigned char>(c);
        out += kHex[u >> 4];
        out += kHex[u & 15];
    }
    return out;
}

// Takes both letter cases, though toHex writes lowercase only. "4f" gives 4 * 16 + 15 = 79, and an
// empty text gives empty bytes and true. After a bad digit, bytes holds the pairs decoded so far.
bool FieldCapture::fromHex(const std::string &hex, std::string *bytes) {
    if (hex.size() % 2 != 0) return false;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    bytes->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]);
        const int lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        *bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// The root is put in front only for reading; each entry stores the path without it, so the
// document can be laid under another root. Files that cannot be read are left out without an
// error. The properties come from the running platform, whatever the root.
Json FieldCapture::collect(const std::string &root, const DaemonAnswers &daemon) {
    Json doc;
    doc["format"] = kFormat;
    doc["version"] = kVersion;
    doc["captured"] = {{"utc", utcNow()}, {"monotonic_ms", ProcessClock::nowMs()}};
    doc["root"] = root;

    Json files = Json::array();
    std::set<std::string> ledNames;
    const std::string display = "/sys/class/display/";
    for (const std::string &entry : listDir(root + display)) {
        if (!plainName(entry)) continue;
        for (const std::string &attr : listDir(root + display + entry)) {
            const std::string path = display + entry + "/" + attr;
            std::string content;
            if (!plainName(attr) || !readLimited(root + path, &content)) continue;
            files.push_back(fileJson(path, content));
            // An interface's `name` attribute also names its LED folder: "main\n" leads to
            // /sys/class/leds/main/brightness. Without a newline, find() gives npos and the whole
            // content is taken. The set keeps a name shared by two interfaces from listing its LED
            // twice, which parse() would refuse.
            if (attr == "name") {
                std::string name = content.substr(0, content.find('\n'));
                if (plainName(name)) ledNames.insert(name);
            }
        }
    }
    for (const std::string &name : ledNames) {
        const std::string path = "/sys/class/leds/" + name + "/brightness";
        std::string content;
        if (readLimited(root + path, &content)) files.push_back(fileJson(path, content));
    }
    // The framebuffers as the daemon finds them: fb0, fb1, ... up to the
    // first without `lcdcid`.
    for (int n = 0; n < 32; ++n) {
        const std::string fb = "/sys/class/graphics/fb" + std::to_string(n) + "/";
        std::string content;
        // Only a number above 0 ends the scan. fb0 without lcdcid still has its other attributes
        // tried, while a missing fb2 means that fb3 is not looked at.
        if (!readLimited(root + fb + "lcdcid", &content)) {
            if (n > 0) break;
        }
        for (const char *attr : kFramebufferAttrs)
            if (readLimited(root + fb + attr, &content))
                files.push_back(fileJson(fb + attr, content));
    }
    for (const char *path : kCacheFiles) {
        std::string content;
        if (readLimited(root + path, &content)) files.push_back(fileJson(path, content));
    }
    doc["files"] = files;

    // The boot record where the daemon finds it: the first candidate it may
    // read and write, else the first that is there.
    doc["boot_record"] = nullptr;
    // The first pass wants read and write access, the second only that the path exists. A writable
    // second candidate therefore wins over a read-only first one. A candidate that passes the
    // access test but cannot be read is skipped, and the record stays null if none is left.
    for (int pass = 0; pass < 2 && doc["boot_record"].is_null(); ++pass) {
        for (const std::string &candidate : bootCandidates()) {
            const std::string host = root + candidate;
            if (pass == 0 ? access(host.c_str(), R_OK | W_OK) != 0
                          : access(host.c_str(), F_OK) != 0)
                continue;
            std::string bytes;
            if (!EmulatedDevice::readFile(host, &bytes)) continue;
            // The record is the partition's first 48 bytes; what follows is not the daemon's.
            if (bytes.size() > 48) bytes.resize(48);
            doc["boot_record"] = {{"path", candidate}, {"hex", toHex(bytes)}};
            break;
        }
    }

    Json props = Json::object();
    for (const std::string &name : propertyNames()) {
        char value[PROPERTY_VALUE_MAX] = {};
        // property_get returns the length of the value, so unset and empty both become null, in
        // line with how rewind() treats them.
        if (property_get(name.c_str(), value, nullptr) > 0)
            props[name] = value;
        else
            props[name] = nullptr;
    }
    doc["properties"] = props;

    Json d;
    d["asked"] = daemon.asked;
    // An unasked daemon leaves only the flag and the reason; parse() asks for "dump" and "history"
    // only when the flag is true.
    if (!daemon.asked) {
        d["error"] = daemon.why;
    } else {
        // Set to null first so that the key is there even without a daemon object in the status,
        // and so that it keeps its place ahead of "status" in the ordered document.
        d["version"] = nullptr;
        const Json status = DumpJson::convert(daemon.dump);
        if (status["daemon"].is_object()) d["version"] = status["daemon"]["version"];
        d["status"] = status;
        d["dump"] = daemon.dump;
        d["history"] = daemon.history;
    }
    doc["daemon"] = d;
    return doc;
}

bool FieldCapture::parse(const std::string &text, Capture *out, std::string *why) {
    // With exceptions switched off, malformed text gives a discarded value instead of a throw, so
    // it has to be tested before any other use.
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded()) return fail(why, "not JSON");
    if (!doc.is_object()) return fail(why, "not a capture: the document is not a JSON object");
    if (!doc.contains("format") || !doc["format"].is_string())
        return fail(why, "not a capture: no \"format\"");
    if (doc["format"].get<std::string>() != kFormat)
        return fail(why, "format \"" + doc["format"].get<std::string>() + "\" is not " + kFormat);
    if (!doc.contains("version") || !doc["version"].is_number_integer())
        return fail(why, "no integer \"version\"");
    if (doc["version"].get<long long>() != kVersion)
        return fail(why, "capture version " + doc["version"].dump() + ", this tool reads version " +
                             std::to_string(kVersion));

    // Everything is gathered in a local capture and copied to out at the very end, so a refused
    // document leaves the caller's capture as it was.
    Capture c;
    if (!doc.contains("files") || !doc["files"].is_array()) return fail(why, "no \"files\" list");
    std::set<std::string> seen;
    for (const Json &f : doc["files"]) {
        File file;
        if (!parseFile(f, "file", &file, why)) return false;
        if (!allowedPath(file.path))
            return fail(why, "file " + file.path +
                                 " lies outside the display class and the daemon's files");
        // allowedPath lets boot candidates through, so they need this refusal of their own. It
        // keeps the record in one place, where findFile and setFile look for it first.
        const auto &boot = bootCandidates();
        if (std::find(boot.begin(), boot.end(), file.path) != boot.end())
            return fail(why, "file " + file.path + ": the boot record belongs in \"boot_record\"");
        if (!seen.insert(file.path).second) return fail(why, "file " + file.path + " given twice");
        c.files.push_back(file);
    }
    // A missing key and a null both mean that there was no record, and bootRecord stays empty.
    if (doc.contains("boot_record") && !doc["boot_record"].is_null()) {
        File record;
        if (!parseFile(doc["boot_record"], "boot_record", &record, why)) return false;
        const auto &boot = bootCandidates();
        if (std::find(boot.begin(), boot.end(), record.path) == boot.end())
            return fail(why,
                        "boot_record " + record.path + " is not a boot parameter partition path");
        c.bootRecord = record;
    }
    if (doc.contains("properties")) {
        const Json &props = doc["properties"];
        if (!props.is_object()) return fail(why, "\"properties\" is not an object");
        for (const auto &[name, value] : props.items()) {
            if (!validProperty(name))
                return fail(why, "property " + name + " is not one of the daemon's");
            // Null and a missing key differ later: a null entry makes write() remove the
            // property's file, while a property not listed is left alone. A text must be shorter
            // than PROPERTY_VALUE_MAX to leave room for the terminator, and an embedded zero byte
            // would end it early for C readers.
            if (value.is_null()) {
                c.properties[name] = std::nullopt;
            } else if (value.is_string() && value.get<std::string>().size() < PROPERTY_VALUE_MAX &&
                       value.get<std::string>().find('\0') == std::string::npos) {
                c.properties[name] = value.get<std::string>();
            } else {
                return fail(why, "property " + name + ": not a text of at most 91 bytes");
            }
        }
    }
    if (!doc.contains("daemon") || !doc["daemon"].is_object())
        return fail(why, "no \"daemon\" object");
    const Json &d = doc["daemon"];
    if (!d.contains("asked") || !d["asked"].is_boolean())
        return fail(why, "daemon: no \"asked\" flag");
    c.daemonAsked = d["asked"].get<bool>();
    if (c.daemonAsked) {
        // The key test comes first so that a missing list is never looked up. stringList has
        // already set why for a malformed list, so only the missing key needs a reason of its own.
        if (!d.contains("dump") || !stringList(d["dump"], "daemon.dump", &c.dump, why)) {
            if (!d.contains("dump")) return fail(why, "daemon: no \"dump\"");
            return false;
        }
        if (!d.contains("history") ||
            !stringList(d["history"], "daemon.history", &c.history, why)) {
            if (!d.contains("history")) return fail(why, "daemon: no \"history\"");
            return false;
        }
    }
    // The history is read whole now, so that a rewind or replay of it
    // cannot fail half-way, and every path it wrote must be one of the
    // daemon's.
    std::vector<HistoryText::Entry> entries;
    if (!HistoryText::parse(c.history, &entries, why)) return false;
    for (const HistoryText::Entry &e : entries) {
        if (e.kind == "write" || e.kind == "read") {
            // The path must be a real value, as an absent or unknown field decodes to an empty
            // one. The property branch needs no such state test, since an empty name is not in the
            // list anyway.
            if (e.fields.empty() || e.fields[0].state != HistoryText::Field::Value)
                return fail(why, "history: a " + e.kind + " without a path");
            if (!allowedPath(e.fields[0].value))
                return fail(why, "history: " + e.kind + " of " + e.fields[0].value +
                                     ", outside the display class and the daemon's files");
        } else if (e.kind == "property") {
            if (e.fields.empty() || !validProperty(e.fields[0].value))
                return fail(why, "history: a property set of a property not the daemon's");
        }
    }
    *out = c;
    return true;
}

bool FieldCapture::rewind(Capture *c, std::vector<std::string> *notes, std::string *why) {
    std::vector<HistoryText::Entry> entries;
    // Parsed before anything is changed, so a malformed history leaves the capture untouched.
    if (!HistoryText::parse(c->history, &entries, why)) return false;
    // Per path, whether its oldest write left it as captured (its replaced
    // value unknown): only that one matters, an older write sets the rest.
    std::map<std::string, bool> oldestUnknown;
    // Goes from the newest entry to the oldest, each step putting back what that write replaced.
    // If a file went from a to b and then to c, the capture holds c, the first step gives b and
    // the second a. This relies on the history listing its oldest entry first.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const HistoryText::Entry &e = *it;
        // Field 0 is the path or property name and field 3 the value that was replaced, hence the
        // need for four fields.
        if ((e.kind != "write" && e.kind != "property") || e.fields.size() < 4) continue;
        const std::string &name = e.fields[0].value;
        const HistoryText::Field &old = e.fields[3];
        // The end of a cut entry is lost, so its old value may be incomplete and is not put back.
        if (e.cut) {
            oldestUnknown[name] = true;
            continue;
        }
        // Anything but a non-empty value becomes nullopt, which write() turns into a removed
        // property file.
        if (e.kind == "property") {
            // Unset and empty read the same.
            if (old.state == HistoryText::Field::Value && !old.value.empty())
                c->properties[name] = old.value;
            else
                c->properties[name] = std::nullopt;
            continue;
        }
        // Assigned afresh at each step, so an older write of the same file overrules a newer one:
        // unknown first and then a known value ends as false, and no note is made.
        oldestUnknown[name] = old.state == HistoryText::Field::Unknown;
        if (old.state == HistoryText::Field::Value)
            setFile(c, name, old.value);
        else if (old.state == HistoryText::Field::Absent)
            removeFile(c, name);
    }
    for (const auto &[name, unknown] : oldestUnknown)
        if (unknown && notes != nullptr)
            notes->push_back(name +
                             ": the value its first recorded write replaced is unknown (a node the "
                             "daemon only writes, or a cut entry); left as its first write set it");
    // The first reads tell what the attributes held when the history began.
    std::set<std::string> first;
    for (const HistoryText::Entry &e : entries) {
        if (e.kind != "read" || e.fields.size() < 2) continue;
        const std::string &path = e.fields[0].value;
        // The path is claimed before the state is looked at, so when the first read found no
        // value, a later read of that path is not taken in its place.
        if (!first.insert(path).second || e.fields[1].state != HistoryText::Field::Value) continue;
        setFile(c, path, e.fields[1].value);
    }
    return true;
}

// Checks no paths itself and relies on parse() having done so. It stops at the first failure, with
// the files written until then left in place.
bool FieldCapture::write(const Capture &c, const std::string &root, std::string *why) {
    std::string err;
    for (const File &f : c.files)
        if (!EmulatedDevice::writeFile(root + f.path, f.content, &err)) return fail(why, err);
    if (c.bootRecord &&
        !EmulatedDevice::writeFile(root + c.bootRecord->path, c.bootRecord->content, &err))
        return fail(why, err);
    // Made even when the capture has no saved configuration or no property with a value, so both
    // folders exist in the finished tree.
    if (!EmulatedDevice::makeDirs(root + "/cache", &err) ||
        !EmulatedDevice::makeDirs(root + "/data/property", &err))
        return fail(why, err);
    for (const auto &[name, value] : c.properties) {
        const std::string path = root + "/data/property/" + name;
        if (!value) {
            // A root used before may still hold the property from an earlier write; a file that is
            // already gone counts as removed.
            if (unlink(path.c_str()) != 0 && errno != ENOENT)
                return fail(why, "cannot remove " + path + ": " + strerror(errno));
            continue;
        }
        if (!EmulatedDevice::writeFile(path, *value, &err)) return fail(why, err);
    }
    return true;
}
