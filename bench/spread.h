// The median of a benchmark's times and their interquartile range, to judge the noise by.
#pragma once
#include <algorithm>
#include <vector>

struct Spread {
    double median, iqr;
};

inline Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return Spread{v[n / 2], v[n * 3 / 4] - v[n / 4]};
}
