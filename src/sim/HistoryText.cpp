/*
 * Turns the text lines of a history dump into entries with decoded fields. Parsing takes two
 * passes: the first checks each line and joins continuations to their head, the second splits the
 * joined text at blanks and decodes each word. The entries keep the order of the lines, which
 * callers that replay or undo them depend on.
 */
#include "sim/HistoryText.h"

#include <cstdlib>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool allDigits(const std::string &s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool HistoryText::decodeField(const std::string &text, Field *field) {
    field->state = Field::Value;
    field->value.clear();
    // The whole-field marks are tested before the loop, which would refuse "%" and "%-" as broken
    // escapes.
    if (text == "%") return true;
    if (text == "%-") {
        field->state = Field::Absent;
        return true;
    }
    if (text == "%?") {
        field->state = Field::Unknown;
        return true;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            field->value += text[i];
            continue;
        }
        // An escape needs two characters after the percent sign, so "%4" at the end of a field is
        // refused.
        if (i + 2 >= text.size()) return false;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        field->value += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

bool HistoryText::parse(const std::vector<std::string> &lines, std::vector<Entry> *entries,
                        std::string *why) {
    struct Raw {
        long long age;
        std::string kind, text;
    };
    std::vector<Raw> raws;
    for (const std::string &line : lines) {
        if (line.compare(0, 8, "history ") != 0) continue;
        const size_t ageEnd = line.find(' ', 8);
        if (ageEnd == std::string::npos) {
            if (why) *why = "history line without a kind: " + line;
            return false;
        }
        const std::string age = line.substr(8, ageEnd - 8);
        const size_t kindEnd = line.find(' ', ageEnd + 1);
        const std::string kind = line.substr(
            ageEnd + 1, kindEnd == std::string::npos ? std::string::npos : kindEnd - ageEnd - 1);
        // At most 15 digits keeps the age within the range of long long for atoll.
        if (!allDigits(age) || age.size() > 15 || kind.empty()) {
            if (why) *why = "malformed history line: " + line;
            return false;
        }
        const std::string text =
            kindEnd == std::string::npos ? std::string() : line.substr(kindEnd + 1);
        // Joined without a blank, so a word or escape split between two lines is whole again
        // before the second pass.
        if (kind == "more") {
            if (!raws.empty()) raws.back().text += text;
            continue;
        }
        raws.push_back({atoll(age.c_str()), kind, text});
    }
    entries->clear();
    for (const Raw &r : raws) {
        Entry e;
        e.ageMs = r.age;
        e.kind = r.kind;
        size_t from = 0;
        // The bound includes the size itself, so a trailing blank gives one last empty field.
        while (from <= r.text.size() && !r.text.empty()) {
            size_t blank = r.text.find(' ', from);
            if (blank == std::string::npos) blank = r.text.size();
            const std::string word = r.text.substr(from, blank - from);
            from = blank + 1;
            // Marks a cut only as the last word; anywhere else decodeField refuses it.
            if (word == "%+" && from > r.text.size()) {
                e.cut = true;
                break;
            }
            Field f;
            if (!decodeField(word, &f)) {
                if (why) *why = "malformed field '" + word + "' in history entry " + r.kind;
                return false;
            }
            e.fields.push_back(f);
        }
        entries->push_back(e);
    }
    return true;
}
