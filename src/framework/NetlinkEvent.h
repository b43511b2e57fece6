#pragma once
// One message of a netlink socket, decoded: a kernel text uevent (action,
// device path, subsystem, KEY=VALUE parameters) or a binary route or quota
// message, which decodes to the subsystem "net".

#include <cstddef>

class NetlinkEvent {
  public:
    // Message formats of the sockets.
    static constexpr int kFormatText = 0;  // kernel uevents: "ACTION@DEVPATH" and KEY=VALUE pairs
    static constexpr int kFormatBinary =
        1;  // netlink messages (nlmsghdr) of the route and quota sockets

    // Largest message taken, in bytes; a longer one is dropped as truncated.
    static constexpr size_t kMaxMessage = 64 * 1024;
    // Parameters kept per event; further ones are ignored.
    static constexpr int kMaxParams = 64;

    enum Action {
        NlActionUnknown = 0,  // any action other than the three below
        NlActionAdd,
        NlActionRemove,
        NlActionChange,
    };

    NetlinkEvent() = default;
    NetlinkEvent(const NetlinkEvent &) = delete;
    NetlinkEvent &operator=(const NetlinkEvent &) = delete;

    // Decodes len bytes of the given format, replacing what the event held.
    // False for a malformed message; error() then says why.
    bool decode(const char *data, size_t len, int format);

    // Value of the parameter KEY=VALUE named key, or null when absent.
    const char *findParam(const char *key) const;
    // Value of SUBSYSTEM, or null when the message carries none.
    const char *getSubsystem() const { return mSubsystem; }
    int getAction() const { return mAction; }
    // Device path of the header, or null (binary messages have none).
    const char *getPath() const { return mPath; }
    // SEQNUM as a number, 0 when absent or not a number.
    unsigned long long getSeq() const { return mSeq; }
    int paramCount() const { return mParamCount; }
    // The i-th parameter kept, as its "KEY=VALUE" text; null out of range.
    const char *getParam(int i) const;
    // Why the last decode failed (static text), or null after a success.
    const char *error() const { return mError; }

  private:
    void reset();
    bool fail(const char *why);
    bool decodeText(size_t len);
    bool decodeBinary(size_t len);

    // Copy of the message, NUL-terminated; the pointers below point into it.
    char mBuffer[kMaxMessage + 1] = {};
    const char *mParams[kMaxParams] = {};
    int mParamCount = 0;
    const char *mSubsystem = nullptr;
    const char *mPath = nullptr;
    int mAction = NlActionUnknown;
    unsigned long long mSeq = 0;
    const char *mError = nullptr;
};
