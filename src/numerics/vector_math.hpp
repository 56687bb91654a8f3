// Phi(x), relatively accurate in the lower tail, log(x) and exp(x) over
// arrays in vector lanes, with one value's function giving the same bits.
//
// Phi:
// Cody's rational Chebyshev approximations of erfc (W. J. Cody, Rational
// Chebyshev approximations for the error function, Math. Comp. 23 (1969),
// 631-637, the coefficients of his CALERF), Phi(x) = erfc(-x / sqrt 2) / 2,
// with exp(-y^2) formed from y^2 split exactly into two doubles and one
// exponential of our own: every lane does the same IEEE operations, no fused
// multiply-add, so the results are the same bits whatever the lanes' width
// and whichever instruction set runs them (tests/numerics/vector_math_test).
// Within 3 units of 2^-53 (1 + x^2) of 50-digit values from -40 to 9, the
// bound Phi's condition number sets (the rounding of -x / sqrt 2 alone
// costs that much; glibc's erfc reaches 1.7 units), down to Phi(-37.5) =
// 5e-308 (tests/data/accuracy/normal_cdf.csv); below it the values are
// subnormal, and 0 below Phi(-38.5). It never falls as x grows.
//
// log: x = 2^e m with sqrt(1/2) < m <= sqrt 2, log m = log(1 + f) from
// s = f / (2 + f) and the series of atanh to s^21 (fdlibm's arrangement of
// the sum, with the series' own coefficients): within 1 ulp of the long
// double logarithm over every binade (tests/numerics/vector_math_test);
// log 0 = -inf, log of a negative number or NaN is NaN, log inf = inf.
//
// exp: x = k ln 2 + r, |r| <= 0.35, exp(r) by its Taylor polynomial to r^13,
// times 2^k: within 1.25 ulp of the long double exponential (1.15 the worst
// of two million values; glibc's exp 0.51), subnormal results rounded once,
// 0 below -745.2, inf above 709.8 (tests/numerics/vector_math_test). The
// closed-form cells take their Gauss-Legendre nodes' exponentials from it,
// a whole grid of corners at once (numerics/bivariate_normal.hpp).
//
// Phi is not Cum_NormalKC (numerics/normal.hpp), the window program's normal
// integral: that one forms a lower tail as 0.5 less an area near 0.5, and its
// series costs many times as much (bench/model_bench).
#pragma once

#include <cstddef>
#include <vector>

namespace cmmn {

// out[i] = Phi(x[i]) for i < n, in the widest lanes this processor has.
void normal_cdf_batch(const double* x, double* out, std::size_t n);

// Phi(x) for one x: the same bits as normal_cdf_batch.
double normal_cdf(double x);

// out[i] = log(x[i]) for i < n, in the widest lanes this processor has.
void log_batch(const double* x, double* out, std::size_t n);

// log(x) for one x: the same bits as log_batch.
double log_of(double x);

// out[i] = exp(x[i]) for i < n, in the widest lanes this processor has.
void exp_batch(const double* x, double* out, std::size_t n);
// exp(x) for one x: the same bits as exp_batch.
double exp_of(double x);

// The lane widths (doubles per vector) this processor can run, narrowest
// first, and the batches in one of them: for the tests, which hold them to
// the same bits.
std::vector<int> lane_widths();
void normal_cdf_batch_in(int width, const double* x, double* out, std::size_t n);
void log_batch_in(int width, const double* x, double* out, std::size_t n);
void exp_batch_in(int width, const double* x, double* out, std::size_t n);

}  // namespace cmmn
