/*
 * Decodes one netlink message into an event that points into its own copy of the bytes. decode
 * checks the size, copies and terminates the data, then hands over to the text or the binary
 * decoder. Every pointer it gives out lasts only until the next decode. Each failure passes
 * through fail, which empties the event, so a half-decoded message is never visible.
 */
#include "framework/NetlinkEvent.h"

#include <linux/netlink.h>

#include <cstring>

#include "base/DecimalText.h"

namespace {

// SEQNUM as the kernel writes it: decimal digits only.
// Anything else (or a value past 64 bits) reads as 0, no sequence number.
unsigned long long parseSeq(const char *text) {
    unsigned long long v = 0;
    return DecimalText::strict(text, ~0ULL, &v) == DecimalText::kValue ? v : 0;
}

// The text is not terminated at len, since '@' follows it, so lengths are compared before bytes:
// "add" matches, "added" is unknown.
int actionOf(const char *text, size_t len) {
    struct Name {
        const char *text;
        int action;
    };
    static const Name kNames[] = {
        {"add", NetlinkEvent::NlActionAdd},
        {"remove", NetlinkEvent::NlActionRemove},
        {"change", NetlinkEvent::NlActionChange},
    };
    for (const auto &n : kNames)
        if (strlen(n.text) == len && memcmp(n.text, text, len) == 0) return n.action;
    return NetlinkEvent::NlActionUnknown;
}

}  // namespace

// Old pointers stay in mParams, but a count of 0 hides them from findParam and getParam.
void NetlinkEvent::reset() {
    mParamCount = 0;
    mSubsystem = nullptr;
    mPath = nullptr;
    mAction = NlActionUnknown;
    mSeq = 0;
    mError = nullptr;
    mBuffer[0] = '\0';
}

bool NetlinkEvent::fail(const char *why) {
    reset();
    // Set after reset, which clears mError.
    mError = why;
    return false;
}

bool NetlinkEvent::decode(const char *data, size_t len, int format) {
    reset();
    if (data == nullptr || len == 0) return fail("empty message");
    if (len > kMaxMessage) return fail("message too long");
    memcpy(mBuffer, data, len);
    // mBuffer has one byte more than kMaxMessage, so the longest message still leaves room for
    // this NUL.
    mBuffer[len] = '\0';
    if (format == kFormatText) return decodeText(len);
    if (format == kFormatBinary) return decodeBinary(len);
    return fail("unknown message format");
}

bool NetlinkEvent::decodeText(size_t len) {
    // Header "ACTION@DEVPATH", NUL-terminated.
    const char *nul = static_cast<const char *>(memchr(mBuffer, '\0', len));
    if (nul == nullptr) return fail("no NUL after the header");
    const size_t headerLen = static_cast<size_t>(nul - mBuffer);
    // Only the header is searched, and its first '@' splits it: "add@/x@1" has the action "add"
    // and the path "/x@1".
    char *at = static_cast<char *>(memchr(mBuffer, '@', headerLen));
    if (at == nullptr) return fail("no '@' in the header");
    if (at == mBuffer) return fail("empty action in the header");
    if (at + 1 == nul) return fail("empty device path in the header");
    const int action = actionOf(mBuffer, static_cast<size_t>(at - mBuffer));
    const char *path = at + 1;

    // KEY=VALUE strings, each NUL-terminated; empty strings and strings
    // without '=' carry nothing and are skipped.
    int count = 0;
    size_t pos = headerLen + 1;
    while (pos < len) {
        const char *s = mBuffer + pos;
        const char *end = static_cast<const char *>(memchr(s, '\0', len - pos));
        // The search stops at len, so the NUL that decode appended does not count and a string cut
        // off at the end is noticed. Strings beyond kMaxParams are still checked this way, though
        // not kept.
        if (end == nullptr) return fail("unterminated parameter (truncated message)");
        if (end != s && memchr(s, '=', static_cast<size_t>(end - s)) != nullptr &&
            count < kMaxParams)
            mParams[count++] = s;
        pos += static_cast<size_t>(end - s) + 1;
    }

    // Must precede the findParam calls below, which look at mParamCount entries only. A SUBSYSTEM
    // that came after the kept parameters therefore reads as absent.
    mParamCount = count;
    mAction = action;
    mPath = path;
    mSubsystem = findParam("SUBSYSTEM");
    mSeq = parseSeq(findParam("SEQNUM"));
    return true;
}

bool NetlinkEvent::decodeBinary(size_t len) {
    // A chain of netlink messages; every header must lie inside the datagram.
    size_t off = 0;
    while (off < len) {
        nlmsghdr hdr;
        if (len - off < sizeof(hdr)) return fail("truncated netlink message header");
        // Copied out because a header inside the buffer need not be aligned for nlmsghdr.
        memcpy(&hdr, mBuffer + off, sizeof(hdr));
        if (hdr.nlmsg_len < sizeof(hdr) || hdr.nlmsg_len > len - off)
            return fail("netlink message length out of bounds");
        // The length is at least a header, so the loop always advances. It is rounded up to 4: a
        // message of 18 bytes moves off by 20. If the last one lacks its padding, off passes len
        // and the loop ends.
        off += NLMSG_ALIGN(hdr.nlmsg_len);
    }
    // Route and quota messages are no device events: they carry the
    // subsystem "net" only, which the uevent handling ignores.
    mSubsystem = "net";
    return true;
}

const char *NetlinkEvent::findParam(const char *key) const {
    if (key == nullptr) return nullptr;
    const size_t keyLen = strlen(key);
    for (int i = 0; i < mParamCount; ++i) {
        const char *p = mParams[i];
        // The '=' test keeps "SUB" from matching "SUBSYSTEM=net". With duplicate keys the first
        // one wins.
        if (strncmp(p, key, keyLen) == 0 && p[keyLen] == '=') return p + keyLen + 1;
    }
    return nullptr;
}

const char *NetlinkEvent::getParam(int i) const {
    if (i < 0 || i >= mParamCount || i >= kMaxParams) return nullptr;
    return mParams[i];
}
