#include "base/DecimalText.h"

#include <cctype>
#include <climits>

DecimalText::Strict DecimalText::strict(const char *text, unsigned long long max,
                                        unsigned long long *out) {
    if (text == nullptr || *text == '\0') return kNotDecimal;
    unsigned long long value = 0;
    bool above = false;
    // Every character is looked at: a non-digit after the value has grown
    // past max still makes the text no number.
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return kNotDecimal;
        const unsigned digit = static_cast<unsigned>(*p - '0');
        if (above) continue;
        if (max < digit || value > (max - digit) / 10) {
            above = true;
            continue;
        }
        value = value * 10 + digit;
    }
    if (above) return kTooLarge;
    *out = value;
    return kValue;
}

bool DecimalText::scanInt(const char **text, int *out) {
    const char *p = *text;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    // The magnitude stops growing at the bound of its sign: past it the value
    // is clamped there.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long v = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        if (v < limit) v = v * 10 + (*p - '0');
        if (v > limit) v = limit;
    }
    *out = static_cast<int>(negative ? -v : v);
    *text = p;
    return true;
}
