// Phi(x) relatively accurate in the lower tail, one at a time or over arrays.
//
// 0.5 erfc(-x / sqrt 2) with glibc's erfc, which keeps its relative accuracy
// down to Phi(-37.5) = 5e-308 (beyond it the value underflows to 0). This is
// not Cum_NormalKC (numerics/normal.hpp), the window program's normal
// integral: that one forms a lower tail as 0.5 less an area near 0.5, and its
// series costs five times as much (a measured 65 ns against 12 per value,
// bench/model_bench, even with normal_batch.hpp's vector lanes).
//
// erfc picks its rational approximation by the size of the argument, so over
// an array sorted by value its branches are predicted and it runs some 2.5
// times faster than on values in random order: callers that can keep their
// arguments sorted (model/polyserial.cpp) hand them over in that order.
#pragma once

#include <cmath>
#include <cstddef>

namespace cmmn {

inline double normal_cdf(double x) { return 0.5 * std::erfc(x * -0.70710678118654752440); }

// out[i] = normal_cdf(x[i]) for i < n, the same bits.
inline void normal_cdf_batch(const double* x, double* out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = normal_cdf(x[i]);
    }
}

}  // namespace cmmn
