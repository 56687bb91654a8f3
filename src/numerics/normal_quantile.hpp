// Inverse of the standard normal distribution function.
//
// Wichura, M. J. (1988). Algorithm AS 241: The percentage points of the normal
// distribution. Applied Statistics 37(3), 477-484. PPND16: rational
// approximations of degree 7 in three regions, relative accuracy about 1e-16;
// evaluated in double the result is within a few ulps.
// It is also the algorithm behind R's qnorm, which the reference values of the
// convergence diagnostics were computed with.
#pragma once

#include <cmath>
#include <limits>

namespace cmmn {

// z with Phi(z) = p. p = 0 and p = 1 give -inf and +inf; p outside [0, 1] or
// NaN gives NaN.
// The coefficients stand one to a line, as in the paper.
// clang-format off
inline double normal_quantile(double p)
{
    if (!(p >= 0.0 && p <= 1.0)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (p == 0.0) {
        return -std::numeric_limits<double>::infinity();
    }
    if (p == 1.0) {
        return std::numeric_limits<double>::infinity();
    }
    const double q = p - 0.5;
    if (std::fabs(q) <= 0.425) {
        // Central region: a rational function of r = 0.425^2 - q^2.
        const double r = 0.180625 - q * q;
        return q *
               (((((((r * 2509.0809287301226727 + 33430.575583588128105) * r + 67265.770927008700853) * r +
                    45921.953931549871457) * r +
                   13731.693765509461125) * r +
                  1971.5909503065514427) * r +
                 133.14166789178437745) * r +
                3.387132872796366608) /
               (((((((r * 5226.495278852545925 + 28729.085735721942674) * r + 39307.89580009271061) * r +
                    21213.794301586595867) * r +
                   5394.1960214247511077) * r +
                  687.1870074920579083) * r +
                 42.313330701600911252) * r +
                1.0);
    }
    // Tails: a rational function of sqrt(-log(smaller tail area)). The tail
    // area is p or 1 - p as given, never recomputed from q, so that small p
    // keeps its full precision.
    double r = q < 0.0 ? p : 1.0 - p;
    r = std::sqrt(-std::log(r));
    double z;
    if (r <= 5.0) {
        r -= 1.6;
        z = (((((((r * 7.7454501427834140764e-4 + 0.0227238449892691845833) * r + 0.24178072517745061177) * r +
                 1.27045825245236838258) * r +
                3.64784832476320460504) * r +
               5.7694972214606914055) * r +
              4.6303378461565452959) * r +
             1.42343711074968357734) /
            (((((((r * 1.05075007164441684324e-9 + 5.475938084995344946e-4) * r + 0.0151986665636164571966) * r +
                 0.14810397642748007459) * r +
                0.68976733498510000455) * r +
               1.6763848301838038494) * r +
              2.05319162663775882187) * r +
             1.0);
    } else {
        r -= 5.0;
        z = (((((((r * 2.01033439929228813265e-7 + 2.71155556874348757815e-5) * r + 0.0012426609473880784386) * r +
                 0.026532189526576123093) * r +
                0.29656057182850489123) * r +
               1.7848265399172913358) * r +
              5.4637849111641143699) * r +
             6.6579046435011037772) /
            (((((((r * 2.04426310338993978564e-15 + 1.4215117583164458887e-7) * r + 1.8463183175100546818e-5) * r +
                 7.868691311456132591e-4) * r +
                0.0148753612908506148525) * r +
               0.13692988092273580531) * r +
              0.59983220655588793769) * r +
             1.0);
    }
    return q < 0.0 ? -z : z;
}
// clang-format on

}  // namespace cmmn
