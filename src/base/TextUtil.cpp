/*
 * Turns attribute text into numbers and fits text into fixed buffers. The number parsers give zero
 * for null text, and the functions that fill a sized buffer do nothing when it is null or has no
 * room, and otherwise leave it NUL-terminated.
 */
#include "base/TextUtil.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int TextUtil::leadingInt(const char *text) {
    if (text == nullptr) return 0;
    errno = 0;
    long long v = strtoll(text, nullptr, 10);
    // strtoll saturates at the limits of long long, so even longer digit strings still reach these
    // clamps: "3000000000" gives INT_MAX.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

float TextUtil::leadingFloat(const char *text) {
    if (text == nullptr) return 0.0f;
    double d = strtod(text, nullptr);
    if (std::isnan(d)) return static_cast<float>(d);
    // Converting a double beyond float's range is undefined in C++, so such values are turned into
    // infinity before the cast.
    if (d > FLT_MAX) return HUGE_VALF;
    if (d < -FLT_MAX) return -HUGE_VALF;
    return static_cast<float>(d);
}

void TextUtil::dropLast(char *text) {
    if (text == nullptr) return;
    const size_t len = strlen(text);
    if (len > 0) text[len - 1] = '\0';
}

void TextUtil::cutAtNewline(char *text) {
    if (text == nullptr) return;
    char *nl = strchr(text, '\n');
    if (nl != nullptr) *nl = '\0';
}

void TextUtil::copy(char *dst, size_t size, const char *src) {
    if (dst == nullptr || size == 0) return;
    if (src == nullptr) src = "";
    size_t len = strnlen(src, size - 1);
    // memmove allows src to overlap dst, as when a text is shifted within its own buffer.
    memmove(dst, src, len);
    dst[len] = '\0';
}

bool TextUtil::startsWith(const char *text, const char *prefix) {
    return text != nullptr && prefix != nullptr && strncmp(text, prefix, strlen(prefix)) == 0;
}

void TextUtil::showValue(char *out, size_t size, const char *value) {
    if (out == nullptr || size == 0) return;
    size_t len = value != nullptr ? strlen(value) : 0;
    // Only one trailing newline goes, so a lone newline shows as "-".
    if (len > 0 && value[len - 1] == '\n') --len;
    if (len == 0) {
        copy(out, size, "-");
        return;
    }
    size_t used = 0;
    for (size_t i = 0; i < len; ++i) {
        const bool newline = value[i] == '\n';
        const size_t need = newline ? 2 : 1;
        // An escaped newline is never split: with size 4, "ab", a newline and "c" stop at "ab",
        // since 2 + 2 leaves no byte for the NUL.
        if (used + need >= size) break;
        if (newline) {
            out[used++] = '\\';
            out[used++] = 'n';
        } else {
            out[used++] = value[i];
        }
    }
    out[used] = '\0';
}

void TextUtil::format(char *out, size_t size, const char *fmt, ...) {
    if (out == nullptr || size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    if (vsnprintf(out, size, fmt, ap) < 0) out[0] = '\0';
    va_end(ap);
}
