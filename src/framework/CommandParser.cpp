#include "framework/CommandParser.h"

#include "framework/SequenceNumber.h"

const char *CommandParser::errorText(Error error) {
    switch (error) {
        case None:
            return nullptr;
        case InvalidSequence:
            return "Invalid sequence number";
        case BadEscape:
            return "Unsupported escape sequence";
        case TooLong:
            return "Command too long";
        case UnclosedQuotes:
            return "Unclosed quotes error";
    }
    return nullptr;
}

bool CommandParser::fail(Error error) {
    mError = error;
    mArgc = 0;
    mArgv[0] = nullptr;
    return false;
}

bool CommandParser::parse(const char *text, size_t len, bool withSeq) {
    mError = None;
    mSeq = 0;
    mArgc = 0;
    mArgv[0] = nullptr;

    size_t pos = 0;
    bool seqValid = true;
    if (withSeq) {
        // The number is the raw text up to the first blank: no quotes, no escapes.
        SequenceNumber seq;
        while (pos < len && text[pos] != ' ') seq.add(text[pos++]);
        seqValid = seq.valid();
        mSeq = seq.value();
    }
    // An over-long line is refused as such, whatever its first word.
    if (len > kMaxCommand) return fail(TooLong);
    if (!seqValid) return fail(InvalidSequence);
    if (withSeq) {
        if (pos == len) return true;  // a number alone: no words
        ++pos;                        // the blank after the number
    }

    bool quoted = false;
    char *out = mWords;
    mArgv[0] = out;
    for (; pos < len; ++pos) {
        const char c = text[pos];
        if (c == '\\') {
            if (pos + 1 == len || (text[pos + 1] != '"' && text[pos + 1] != '\\'))
                return fail(BadEscape);
            *out++ = text[++pos];
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            *out++ = '\0';
            if (++mArgc == kMaxWords) return fail(TooLong);  // a 27th word begins
            mArgv[mArgc] = out;
        } else {
            *out++ = c;
        }
    }
    if (quoted) return fail(UnclosedQuotes);
    *out = '\0';
    mArgv[++mArgc] = nullptr;
    return true;
}
