/*
 * Turns the text lines of a state dump into one ordered JSON document. convert tests each line
 * against a chain of prefixes and word counts, and the first branch that fits stores it. Fixed
 * fields come from the split words, while fields that may hold blanks are cut from the line itself
 * or joined again. A line that no branch can place is kept whole under "other".
 */
#include "sim/DumpJson.h"

#include <cstdlib>

namespace {

using Json = nlohmann::ordered_json;

// A text shorter than the prefix compares unequal, so it needs no length check first.
bool startsWith(const std::string &text, const char *prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Drops the first n words by stepping past n blanks: with n = 2, "saved display.cfg a b" gives "a
// b". Fewer than n blanks give an empty string.
std::string after(const std::string &text, int n) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = text.find(' ', at);
        if (at == std::string::npos) return std::string();
        ++at;
    }
    return text.substr(at);
}

// At most 18 characters pass, sign included, so std::stoll in value cannot overflow a 64-bit
// number. A lone "-" fails because no digit follows the sign.
bool isInteger(const std::string &w) {
    size_t i = (!w.empty() && w[0] == '-') ? 1 : 0;
    return w.size() > i && w.size() < 19 &&
           w.find_first_not_of("0123456789", i) == std::string::npos;
}

// A number when the word is one, else the text; "-" (the dump's none) is null.
Json value(const std::string &w) {
    if (w == "-") return nullptr;
    if (isInteger(w)) return std::stoll(w);
    return w;
}

// Unlike value, this keeps digits as a string: "1080" stays "1080", so the field's type does not
// change with its content.
Json text(const std::string &w) {
    if (w == "-") return nullptr;
    return w;
}

// "iface D NAME enable E connect C mode MODE... modes N [chosen MODE...]"
bool parseIface(const std::string &line, Json *out) {
    const std::vector<std::string> w = DumpJson::words(line);
    size_t at = 0;
    // The mode may span several words, so its end has to be searched for. Starting at 9 leaves at
    // least one word for it at 8. In "iface 0 HDMI enable 1 connect 1 mode 1280 x modes 12 chosen
    // auto", at becomes 10, the mode is "1280 x" and the chosen mode starts at 13.
    for (size_t k = 9; k + 1 < w.size() && at == 0; ++k)
        if (w[k] == "modes" && isInteger(w[k + 1]) &&
            (k + 2 == w.size() || (k + 3 < w.size() && w[k + 2] == "chosen")))
            at = k;
    // The size test comes first because it guards the fixed indexes after it. Zero can mean "not
    // found" since the search starts at 9.
    if (w.size() < 11 || at == 0 || w[3] != "enable" || w[5] != "connect" || w[7] != "mode")
        return false;
    std::string mode;
    for (size_t i = 8; i < at; ++i) mode += (i > 8 ? " " : "") + w[i];
    std::string chosen;
    // When the line ends at the count, this loop does not run and chosen becomes null below.
    for (size_t i = at + 3; i < w.size(); ++i) chosen += (i > at + 3 ? " " : "") + w[i];
    Json j;
    j["display"] = value(w[1]);
    j["name"] = w[2];
    j["enable"] = value(w[4]);
    j["connect"] = value(w[6]);
    j["mode"] = text(mode);
    j["modes"] = value(w[at + 1]);
    j["chosen"] = chosen.empty() ? Json(nullptr) : Json(chosen);
    *out = j;
    return true;
}

}  // namespace

Json DumpJson::convert(const std::vector<std::string> &texts) {
    // Every key is set up front: it is then present even when no line fills it, and the ordered
    // type keeps this order in the output.
    Json doc;
    doc["daemon"] = nullptr;
    doc["interfaces"] = Json::array();
    doc["saved"] = {{"present", false}, {"lines", Json::array()}};
    doc["boot_record"] = nullptr;
    doc["properties"] = Json::object();
    doc["clients"] = nullptr;
    doc["uevents"] = nullptr;
    doc["events"] = Json::array();
    doc["trials"] = Json::array();
    doc["checks"] = Json::array();
    doc["other"] = Json::array();
    bool savedSeen = false;
    for (const std::string &t : texts) {
        const std::vector<std::string> w = DumpJson::words(t);
        // The word count is tested before any index, here and in the branches below, so a short
        // line falls through instead of being read past its end.
        if (startsWith(t, "lumenard ") && w.size() == 6 && w[2] == "pid" && w[4] == "uptime") {
            doc["daemon"] = {{"version", w[1]}, {"pid", value(w[3])}, {"uptime_s", value(w[5])}};
        } else if (startsWith(t, "iface ")) {
            Json iface;
            if (parseIface(t, &iface))
                doc["interfaces"].push_back(iface);
            else
                doc["other"].push_back(t);
        } else if (startsWith(t, "saved display.cfg ")) {
            const std::string rest = after(t, 2);
            // "missing" means an absent file only on the first such line; later it is taken as a
            // line of the file's content.
            if (!savedSeen && rest == "missing") {
                doc["saved"]["present"] = false;
            } else {
                doc["saved"]["present"] = true;
                doc["saved"]["lines"].push_back(rest);
            }
            savedSeen = true;
        } else if (startsWith(t, "bootrecord ")) {
            if (w.size() == 2 && w[1] == "missing")
                doc["boot_record"] = {{"state", "missing"}};
            else if (w.size() == 3 && w[1] == "short")
                doc["boot_record"] = {{"state", "short"}, {"bytes", value(w[2])}};
            else if (w.size() == 5 && w[1] == "hdmi" && w[3] == "tv")
                doc["boot_record"] = {{"state", "read"}, {"hdmi", text(w[2])}, {"tv", text(w[4])}};
            else
                doc["other"].push_back(t);
        } else if (startsWith(t, "overscan main ") && t.rfind(" aux ") > 13) {
            // The values hold blanks ("overscan 100,100,100,100"): aux is the last.
            const size_t aux = t.rfind(" aux ");
            doc["properties"]["overscan"] = {{"main", text(t.substr(14, aux - 14))},
                                             {"aux", text(t.substr(aux + 5))}};
        } else if (startsWith(t, "bcsh ") && w.size() == 9) {
            // The keys come from the line itself: nine words are the prefix and four name and
            // value pairs.
            doc["properties"]["bcsh"] = {
                {w[1], value(w[2])}, {w[3], value(w[4])}, {w[5], value(w[6])}, {w[7], value(w[8])}};
        } else if (startsWith(t, "audio ")) {
            doc["properties"]["sink_audio"] = text(after(t, 1));
        } else if (startsWith(t, "clients ") && w.size() == 2) {
            doc["clients"] = value(w[1]);
        } else if (startsWith(t, "uevents ") && w.size() >= 7 && w.size() % 2 == 1) {
            // Name and count pairs: accepted, dropped, superseded, other.
            doc["uevents"] = Json::object();
            // The odd word count leaves whole pairs after the prefix: seven words give pairs at 1,
            // 3 and 5.
            for (size_t k = 1; k + 1 < w.size(); k += 2) doc["uevents"][w[k]] = value(w[k + 1]);
        } else if (startsWith(t, "event ") && w.size() == 6) {
            doc["events"].push_back({{"age_ms", value(w[1])},
                                     {"action", text(w[2])},
                                     {"subsystem", text(w[3])},
                                     {"interface", text(w[4])},
                                     {"screen", text(w[5])}});
        } else if (startsWith(t, "trial ") && w.size() == 8 && w[4] == "target" &&
                   w[6] == "remaining") {
            doc["trials"].push_back({{"display", value(w[1])},
                                     {"interface", w[2]},
                                     {"mode", text(w[3])},
                                     {"target", text(w[5])},
                                     {"remaining_s", value(w[7])}});
        } else if (startsWith(t, "check ")) {
            // "check ok" leaves the list empty, and problems below is true only when some other
            // check text was stored.
            const std::string c = after(t, 1);
            if (c != "ok") doc["checks"].push_back(c);
        } else {
            doc["other"].push_back(t);
        }
    }
    doc["problems"] = !doc["checks"].empty();
    return doc;
}

// Splits at each single blank, so two blanks in a row yield an empty word and raise the count that
// convert tests. The result has at least one word, even for an empty text.
std::vector<std::string> DumpJson::words(const std::string &text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t blank = text.find(' ', from);
        out.push_back(
            text.substr(from, blank == std::string::npos ? std::string::npos : blank - from));
        if (blank == std::string::npos) return out;
        from = blank + 1;
    }
}
