#pragma once
// The daemon's two ways of reading a decimal number, written once:
//  - strict: the whole text is decimal digits and nothing else (no blank,
//    sign or newline), as the kernel writes a sequence number, the init
//    system a descriptor, a client a trial's seconds;
//  - scanned: one "%d" conversion the C way, as the scanf family makes it:
//    leading white space, an optional sign, at least one digit, the rest
//    left for the caller; TextUtil::leadingInt is its atoi form, 0 without
//    digits.

#include <cstddef>

class DecimalText {
  public:
    enum Strict {
        kValue,       // digits only, value at most max: *out holds it
        kNotDecimal,  // empty, null, or any character other than a digit
        kTooLarge,    // digits only, value above max (however many digits)
    };
    // Reads text strictly; *out is set only for kValue.
    static Strict strict(const char *text, unsigned long long max, unsigned long long *out);

    // One "%d" conversion at *text: on a match stores the value (clamped to
    // int's range) in *out, moves *text past the digits and returns true;
    // false, both untouched, when no digit follows the blanks and sign.
    static bool scanInt(const char **text, int *out);
};
