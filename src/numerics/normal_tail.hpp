// The standard normal distribution in log space: logarithms of tail and
// interval probabilities that keep their relative accuracy however small the
// probability (P(Z > 40) = 3.7e-350 is below the smallest double, its
// logarithm is -804.6).
//
// Q(x) = P(Z > x) is 0.5 erfc(x / sqrt 2) up to x = 15 (Q = 3.7e-51), where
// glibc's erfc is relatively accurate; beyond, Q(x) = phi(x) R(x) with the
// Mills ratio R from Laplace's continued fraction R(x) = 1 / (x + 1 / (x + 2 /
// (x + 3 / ...))), summed backwards from 10 + 500 / x^2 terms (12 at x = 15,
// 10 from x = 22 on), which is within 2e-16 of R from x = 3 on (checked
// against 40-digit values).
// The logarithm of an interval is that of its smaller tail less the other
// one, formed so that neither a difference of two numbers near 1 nor one of two
// large logarithms is taken: between two points in the upper tail the ratio
// of the tails comes from the ratio of their Mills ratios and the width; an
// interval about 0 is the sum of its two halves (erf); and a thin one (width
// times its far end below 1) is the density integrated across it.
//
// Plain arithmetic on the arguments: safe from any thread.
#pragma once

namespace cmmn {

// log P(Z > x); 0 at -inf, -inf at +inf, NaN for NaN.
double log_normal_upper(double x);

// log R(x) = log(Q(x) / phi(x)) for x >= 0, the logarithm of the Mills ratio.
double log_mills_ratio(double x);

// log P(l < Z < u) for l <= u (either may be infinite); width is u - l as the
// caller can form it best (for u = (b2 - m) / s and l = (b1 - m) / s, (b2 - b1)
// / s), which a thin interval far in a tail needs; -inf for an empty interval.
double log_normal_interval(double l, double u, double width);

// log phi(x).
inline double log_normal_density(double x) { return (x * x) * -0.5 - 0.91893853320467274178; }

}  // namespace cmmn
