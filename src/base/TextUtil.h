#pragma once
// The reading rules shared by every attribute and file reader, written once:
// leading integers, fractions, dropping the last character, bounded copies.

#include <cstddef>

class TextUtil {
  public:
    // Leading decimal integer as atoi takes it (the commands' C way; its
    // positional form is DecimalText::scanInt): leading blanks, an optional
    // sign, digits; 0 without digits. Values beyond int are clamped.
    static int leadingInt(const char *text);
    // Leading decimal fraction as strtod takes it (0 without a number),
    // narrowed to single precision (beyond float's range: infinity).
    static float leadingFloat(const char *text);
    // Removes the last character of a non-empty text (the driver's newline).
    static void dropLast(char *text);
    // Cuts the text at its first newline, if any.
    static void cutAtNewline(char *text);
    // Copies at most size-1 characters of src into dst and terminates it.
    static void copy(char *dst, size_t size, const char *src);
    // True when text begins with prefix.
    static bool startsWith(const char *text, const char *prefix);
    // The value as a report shows it, in out (size bytes, cut to fit): its
    // trailing newline dropped, any other newline as the two characters \n,
    // "-" for an empty value (or a null one).
    static void showValue(char *out, size_t size, const char *value);
    // snprintf into out, cut to fit: for texts where cutting is the intent.
    static void format(char *out, size_t size, const char *fmt, ...)
        __attribute__((format(printf, 3, 4)));
};
