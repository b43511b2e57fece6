#pragma once
// Splits one complete command line (the bytes before its NUL) into its
// sequence number and words.
//
// Words end at each blank (space) outside double quotes, so two blanks give an
// empty word and so does a trailing blank; tabs are ordinary characters.
// Double quotes group and are dropped; a backslash escapes a double quote or a
// backslash and nothing else. With sequence numbers on, the first word is the
// number and is not one of the words. The first error met, left to right,
// decides the refusal: a bad number, then a bad escape or a 27th word, then a
// quote still open at the end.

#include <cstddef>

class CommandParser {
  public:
    static constexpr size_t kMaxCommand = 4096;  // bytes before the NUL
    static constexpr int kMaxWords = 26;         // words after the number

    enum Error {
        None,
        InvalidSequence,  // "Invalid sequence number"
        BadEscape,        // "Unsupported escape sequence"
        TooLong,          // "Command too long": a 27th word, or too many bytes
        UnclosedQuotes,   // "Unclosed quotes error"
    };

    // Parses text[0..len). True when the line splits cleanly; the words then
    // stay valid until the next parse. False with error() set otherwise; a
    // line longer than kMaxCommand is refused with TooLong.
    bool parse(const char *text, size_t len, bool withSeq);

    Error error() const { return mError; }
    // The reply text of an error, nullptr for None.
    static const char *errorText(Error error);
    // The line's sequence number when its first word was a valid one, else 0
    // (also after an error, so the refusal can carry it).
    int seq() const { return mSeq; }
    // Word count (0 when only a sequence number was given) and the words,
    // argv()[argc()] being null. The words may be changed by their user.
    int argc() const { return mArgc; }
    char **argv() { return mArgv; }

  private:
    bool fail(Error error);

    Error mError = None;
    int mSeq = 0;
    int mArgc = 0;
    char *mArgv[kMaxWords + 1] = {};
    // Each byte of the line gives at most one byte of the words (a blank
    // becomes the NUL ending a word), plus the NUL ending the last word.
    char mWords[kMaxCommand + 1];
};
