#pragma once
// The daemon's recent history, for field reports: what it learned (uevents,
// the `connect` values its reactions read, commands with their final reply)
// and what it did (writes with the value they replaced, saves, mode trial
// changes), each with its monotonic time. It keeps the last kSlots slots in a
// static array: the memory is fixed when the program is loaded, and
// recording copies text into the next slot under one brief lock, allocating
// nothing. Until start() it records nothing and a call costs one atomic load.
//
// An entry's text is fields separated by one blank, each field made by
// Text::field (so a blank, a newline or binary data never splits or breaks a
// field). A text longer than one slot continues in the following slots, of
// kind More; when the ring drops the head of such an entry, its remaining
// slots are dropped from every snapshot too.

#include <cstddef>

class HistoryRing {
  public:
    static constexpr int kSlots = 256;
    // Text bytes per slot: with "112 SEQ history AGE KIND " in front a line
    // of the dump stays within 256 bytes.
    static constexpr size_t kSlotText = 192;
    // The longest text of one entry (the rest is cut and marked "%+").
    static constexpr size_t kEntryMax = 6 * kSlotText;

    enum Kind : unsigned char {
        Start,     // the daemon started: VERSION PID
        Uevent,    // an accepted uevent: ACTION SUBSYSTEM INTERFACE SCREEN
        Read,      // a reaction's (or the start-up's) read: PATH VALUE
        Command,   // a command and its final reply: CODE WORD...
        Write,     // an attribute or file written: PATH ok|failed VALUE REPLACED
        Property,  // a property set: NAME ok|failed VALUE REPLACED
        Save,      // a save: ok|failed
        Trial,     // a mode trial change: WHAT DISPLAY IFACE MODE [SECONDS]
        More,      // the continuation of the entry before
    };
    static const char *kindName(Kind kind);

    struct Slot {
        long long atMs;  // nowMs() when recorded
        Kind kind;
        unsigned char len;         // bytes of text
        char text[kSlotText + 1];  // NUL-terminated
    };

    // Starts recording. hostRoot (may be null or empty) is taken off the
    // front of host paths given to hostPath(). A second start is ignored.
    static void start(const char *hostRoot);
    static bool on();
    // The history's clock: monotonic milliseconds, at the kernel tick's
    // resolution. Ages in `dump history` are taken against it.
    static long long nowMs();
    // Records one entry (text of len bytes) at the time now.
    static void record(Kind kind, const char *text, size_t len);
    // Copies the slots held, oldest first, into out (room for kSlots) and
    // returns their count.
    static int snapshot(Slot *out);
    // Forgets every slot and stops recording (tests only).
    static void resetForTest();

    // A path as the daemon forms it: hostPath without the root start() got.
    static const char *daemonPath(const char *hostPath);

    // An entry's text being built, in a fixed buffer (no allocation).
    class Text {
      public:
        Text() { mBuf[0] = '\0'; }
        // Appends a field: its bytes, each blank, control byte, byte above
        // 0x7e and '%' as "%XX" (upper-case hex); an empty field as "%".
        Text &field(const char *data, size_t len);
        Text &field(const char *text);
        // A field of a value that is not there (no file, no key): "%-".
        Text &absent();
        // A field of a value that could not be known: "%?".
        Text &unknown();
        // A field of text already in field form (a number, a word).
        Text &word(const char *text);
        const char *data() const { return mBuf; }
        size_t size() const { return mLen; }

      private:
        bool room(size_t n);
        void put(char c);
        void blank();
        char mBuf[kEntryMax + 1];  // mLen bytes and a NUL (set by the constructor)
        size_t mLen = 0;
        bool mCut = false;
    };

    // While one lives, nothing its thread would record is recorded (the
    // atomic replace's own steps, the property store's files).
    class Quiet {
      public:
        Quiet();
        ~Quiet();
        Quiet(const Quiet &) = delete;
        Quiet &operator=(const Quiet &) = delete;
    };
    static bool quiet();

    // While one lives, the reads of `connect` and `audioinfo` attributes its
    // thread makes are recorded (kind Read): the first of each path, then
    // each read that differs from the one before, so that a poll of a
    // steady value costs one slot. Scopes do not nest (an inner one is a no-op).
    class Reads {
      public:
        Reads();
        ~Reads();
        Reads(const Reads &) = delete;
        Reads &operator=(const Reads &) = delete;

      private:
        bool mOwner;  // false: an outer scope was already watching
    };
    static bool watchingReads();
    // The same for a stretch that is no block (the start-up in main).
    static void beginReads();
    static void endReads();
    // Records the Start entry: this program's version and process id.
    static void recordStart();
    // A line read from the attribute at path (the daemon's form).
    static void noteRead(const char *path, const char *data, size_t len);
};
