#include "Samples.h"

#include <algorithm>
#include <cmath>

void Samples::append(const Samples &other) {
    mValues.insert(mValues.end(), other.mValues.begin(), other.mValues.end());
    mSorted = false;
}

int64_t Samples::percentile(double p) {
    if (mValues.empty()) return 0;
    if (!mSorted) {
        std::sort(mValues.begin(), mValues.end());
        mSorted = true;
    }
    // Nearest rank: the smallest value with at least p% of the series at or below it.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(mValues.size()));
    size_t index = rank < 1.0 ? 0 : static_cast<size_t>(rank) - 1;
    if (index >= mValues.size()) index = mValues.size() - 1;
    return mValues[index];
}
