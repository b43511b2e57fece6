#pragma once
// A series of measured durations (nanoseconds) and its order statistics.

#include <cstddef>
#include <cstdint>
#include <vector>

class Samples {
  public:
    void reserve(size_t n) { mValues.reserve(n); }
    void add(int64_t ns) {
        mValues.push_back(ns);
        mSorted = false;
    }
    void append(const Samples &other);
    size_t size() const { return mValues.size(); }
    bool empty() const { return mValues.empty(); }

    // Nearest-rank percentile, p in [0, 100]; 0 for an empty series.
    int64_t percentile(double p);
    int64_t median() { return percentile(50.0); }

  private:
    std::vector<int64_t> mValues;
    bool mSorted = false;
};
