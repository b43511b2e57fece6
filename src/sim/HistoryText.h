#pragma once
// The daemon's history as `dump history` answers it, read back: lines
// "history AGE KIND TEXT" joined with their "more" continuations into
// entries, each text split into its fields and each field decoded (the
// daemon writes blanks, newlines, '%' and binary bytes as "%XX", an empty
// field as "%", a missing value as "%-", an unknown one as "%?").

#include <string>
#include <vector>

class HistoryText {
  public:
    struct Field {
        enum State { Value, Absent, Unknown };
        State state = Value;
        std::string value;  // decoded bytes (Value only)
    };
    struct Entry {
        long long ageMs = 0;  // at the dump
        std::string kind;     // start, uevent, read, command, write, property, save, trial
        std::vector<Field> fields;
        bool cut = false;  // the daemon cut the text ("%+" at its end)
    };

    // The entries of the dump's texts (each without its "112 " and sequence
    // number: "history AGE KIND TEXT"); texts of another kind are skipped,
    // and continuations without their head. False (why set) when a line is
    // malformed.
    static bool parse(const std::vector<std::string> &lines, std::vector<Entry> *entries,
                      std::string *why);
    // Decodes one field; false when it holds a malformed escape.
    static bool decodeField(const std::string &text, Field *field);
};
