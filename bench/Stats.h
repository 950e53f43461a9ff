#pragma once

// The benchmarks' order statistics over their samples.

#include <algorithm>
#include <cmath>
#include <vector>

// The value at share p (0 to 1) of the samples in order: index p x count, the last for p = 1;
// NaN for no samples.
inline double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    const auto at = values.begin() + std::min(values.size() - 1, size_t(p * double(values.size())));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

inline double Median(std::vector<double> values) {
    return Percentile(std::move(values), 0.5);
}
