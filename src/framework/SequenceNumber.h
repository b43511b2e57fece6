#pragma once
// Checks the first word of a command, fed one character at a time, against
// the form of a sequence number: an optional sign, then decimal digits whose
// value fits a signed 32-bit integer (leading zeros allowed).

class SequenceNumber {
  public:
    void reset() { *this = SequenceNumber(); }
    // Adds the next character of the word.
    void add(char c);
    bool valid() const;
    // The value when valid, else 0.
    int value() const;

  private:
    // Magnitudes above 2^31 can never fit; further digits keep it there.
    static constexpr long long kOverflow = 2147483649LL;

    bool mBad = false;
    bool mNegative = false;
    bool mSigned = false;
    bool mDigits = false;
    long long mMagnitude = 0;
};
