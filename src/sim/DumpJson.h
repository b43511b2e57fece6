#pragma once
// The daemon's `dump` as one JSON document, for `lumenctl status --json` and
// the field capture: every fact of the dump in a named field, numbers as
// numbers, a value the dump shows as "-" (none) as null. docs/dump.md lists
// the fields.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class DumpJson {
  public:
    // texts: the dump's 112 lines without code and sequence number.
    static nlohmann::ordered_json convert(const std::vector<std::string> &texts);
    // A dump line's words: the text split at each blank (two blanks in a row
    // give an empty word, as the dump's own fields may).
    static std::vector<std::string> words(const std::string &text);
};
