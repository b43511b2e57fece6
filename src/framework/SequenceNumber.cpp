/*
 * Checks a word as its characters arrive: add gathers sign and magnitude, and a misplaced
 * character sets mBad until reset.
 */
#include "framework/SequenceNumber.h"

void SequenceNumber::add(char c) {
    if (mBad) return;
    if ((c == '-' || c == '+') && !mSigned && !mDigits) {
        mSigned = true;
        mNegative = c == '-';
        return;
    }
    if (c < '0' || c > '9') {
        mBad = true;
        return;
    }
    mDigits = true;
    mMagnitude = mMagnitude * 10 + (c - '0');
    // Clamping after each digit keeps the next multiplication far from overflowing, however long
    // the word.
    if (mMagnitude > kOverflow) mMagnitude = kOverflow;
}

bool SequenceNumber::valid() const {
    if (mBad || !mDigits) return false;
    return mNegative ? mMagnitude <= 2147483648LL : mMagnitude <= 2147483647LL;
}

int SequenceNumber::value() const {
    if (!valid()) return 0;
    return static_cast<int>(mNegative ? -mMagnitude : mMagnitude);
}
