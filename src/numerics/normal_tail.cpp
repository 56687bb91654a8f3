#include "numerics/normal_tail.hpp"

#include <cmath>
#include <limits>

#include "numerics/adaptive_gl.hpp"

namespace cmmn {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kInvSqrt2 = 0.70710678118654752440;
// Where the continued fraction takes over from erfc.
constexpr double kFractionFrom = 15.0;

// Q(x) for 0 <= x < kFractionFrom: erfc is relatively accurate there.
inline double upper_by_erfc(double x) { return 0.5 * std::erfc(x * kInvSqrt2); }

// Q(x) for x >= 0, as a double (0 once it underflows).
double upper(double x)
{
    return x < kFractionFrom ? upper_by_erfc(x) : std::exp(log_mills_ratio(x) + log_normal_density(x));
}

}  // namespace

double log_mills_ratio(double x)
{
    if (x < kFractionFrom) {
        return std::log(upper_by_erfc(x)) - log_normal_density(x);
    }
    const int terms = 10 + static_cast<int>(std::fmin(500.0 / (x * x), 100.0));
    double t = 0.0;
    for (int k = terms; k >= 1; --k) {
        t = k / (x + t);
    }
    return -std::log(x + t);
}

double log_normal_upper(double x)
{
    if (std::isnan(x)) {
        return x;
    }
    if (x < 0.0) {
        return std::log1p(-upper_by_erfc(-x));
    }
    if (x < kFractionFrom) {
        return std::log(upper_by_erfc(x));
    }
    if (x == kInf) {
        return -kInf;
    }
    return log_mills_ratio(x) + log_normal_density(x);
}

double log_normal_interval(double l, double u, double width)
{
    if (std::isnan(l) || std::isnan(u) || std::isnan(width)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (!(l < u)) {
        return -kInf;
    }
    if (u <= 0.0) {
        return log_normal_interval(-u, -l, width);
    }
    if (l < 0.0) {
        // The interval holds 0: one less both tails, or the sum of the two
        // halves when the tails are large (a short interval about 0).
        const double tails = upper(-l) + upper(u);
        if (tails < 0.5) {
            return std::log1p(-tails);
        }
        return std::log(0.5 * (std::erf(u * kInvSqrt2) + std::erf(-l * kInvSqrt2)));
    }
    if (u == kInf) {
        return log_normal_upper(l);
    }
    if (width * std::fmax(1.0, u) <= 1.0) {
        // A thin interval: phi(x) / phi(l) = exp(-t (t + 2 l) / 2), t = x - l,
        // falls by at most e^-1 across it, and the 9-point Gauss-Legendre rule
        // integrates it to the last bit; no two tails are subtracted.
        const double half = 0.5 * width;
        double sum = 0.0;
        for (int i = 0; i < 9; ++i) {
            const double t = half * (1.0 + myLib::GaussLegendre9::x[i]);
            sum += myLib::GaussLegendre9::w[i] * std::exp((t * (t + 2.0 * l)) * -0.5);
        }
        return log_normal_density(l) + std::log(half * sum);
    }
    if (l < kFractionFrom) {
        // Q(l) >= 3.7e-51: the difference of the two tails loses only what
        // the interval's thinness costs (2e-16 Q(l) / P), and a thin interval
        // went above.
        return std::log(upper_by_erfc(l) - upper(u));
    }
    // Both far out: Q(u) / Q(l) = (R(u) / R(l)) exp(-(u - l)(u + l) / 2).
    const double d = (log_mills_ratio(u) - log_mills_ratio(l)) - (width * (u + l)) * 0.5;
    return log_normal_upper(l) + std::log(-std::expm1(d));
}

}  // namespace cmmn
