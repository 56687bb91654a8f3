// The standard bivariate normal distribution: distribution function, rectangle
// probabilities, density, and the derivative of the distribution function.
//
// Method: Genz, A. (2004). Numerical computation of rectangular bivariate and
// trivariate normal and t probabilities. Statistics and Computing 14, 251-260,
// which refines Drezner, Z. and Wesolowsky, G. O. (1990). On the computation
// of the bivariate normal integral. J. Statist. Comput. Simul. 35, 101-107.
// Both start from Plackett's identity dF/drho = phi2(h, k; rho):
//  - |rho| < 0.925: F is Phi(h) Phi(k) plus the integral of phi2 from 0 to
//    rho, taken over theta = asin(s) so that the integrand is smooth; Gauss-
//    Legendre with 6, 12 or 20 points for |rho| < 0.3, < 0.75 and above.
//  - |rho| >= 0.925: F is its |rho| = 1 limit minus the integral of phi2 from
//    |rho| to 1, taken over x = sqrt(1 - s^2); the integrand's essential
//    singularity at x = 0 is removed by subtracting its first three terms in
//    x^2, whose integral is done in closed form (20 points for the rest).
// The absolute error is about 2e-16 (tests/data/bvn holds 40-digit values).
// For negative rho in the 20-point range and upper-tail arguments the strong
// form is used too, since it adds positive terms where the moderate one cancels.
//
// The computation works with upper-tail probabilities L(h, k; rho) =
// P(X > h, Y > k) = F(-h, -k; rho), which keep their relative accuracy far into
// the upper tail; F reaches its lower tail through the same L. The univariate
// Phi inside is 0.5 erfc(-x / sqrt 2) and not Cum_NormalKC: the latter forms a
// tail as 0.5 minus an area near 0.5 (and beyond |x| = 6.8 from a short
// continued fraction), so its relative error in the tail grows to 1e-5 and
// worse, which would spoil small rectangles and values near F = 0.
//
// bvn_rectangle reflects the rectangle (X -> -X flips the sign of rho, and so
// for Y) so that the least probable of the four corner quadrants holding it
// becomes the upper quadrant L(a1, b1), then takes the four-corner difference
// of L values: every term is then at most that quadrant, and the difference
// keeps its relative accuracy far better (7e-12 at worst on the reference
// rectangles above 1e-12, where four F values reach 6e-6). Left: for
// 0.3 <= |rho| < 0.75 a negative-correlation quadrant far in the tail (L near
// 1e-14) still cancels inside L, to some 1e-5 relative (absolute 1e-16).
//
// The moderate form's exponentials are vector_math's (exp_batch), the same
// bits one corner at a time and a whole grid's corners in vector lanes
// (BvnAtRho::cdf_many); the rest uses the C library's.
//
// Every function is plain arithmetic on its arguments: no state, no heap but
// the scratch cdf_many is handed, safe from any thread.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace cmmn {

// F(h, k; rho) = P(X <= h, Y <= k) for a standard bivariate normal pair with
// correlation rho, -1 <= rho <= 1. Infinite arguments are handled exactly:
// F(-inf, k) = 0, F(+inf, k) = Phi(k), F(h, +inf) = Phi(h). rho = 1 gives
// Phi(min(h, k)); rho = -1 gives max(0, Phi(h) - Phi(-k)). Any NaN argument,
// or |rho| > 1, gives NaN.
double bvn_cdf(double h, double k, double rho);

// P(a1 < X <= a2, b1 < Y <= b2); edges may be +-inf. An empty rectangle
// (a2 <= a1 or b2 <= b1) gives 0; NaN or |rho| > 1 gives NaN.
double bvn_rectangle(double a1, double a2, double b1, double b2, double rho);

// phi2(h, k; rho) = exp(-(h^2 - 2 rho h k + k^2) / (2 (1 - rho^2)))
// / (2 pi sqrt(1 - rho^2)), the derivative of F in rho (Plackett). At |rho| = 1
// it is the limit: +inf on the line h = rho k, 0 elsewhere.
double bvn_density(double h, double k, double rho);

// bvn_cdf at one rho for many (h, k), as a grid of corners needs it: the sines
// of the moderate form's nodes (and 1 - sin^2) depend on rho alone and are
// computed once here. cdf(h, k) is bvn_cdf(h, k, rho), bit for bit: both run
// the same code on the same numbers.
class BvnAtRho {
public:
    explicit BvnAtRho(double rho = 0.0);
    double rho() const { return rho_; }
    double cdf(double h, double k) const;
    // cdf(h, k) with the normal distribution function at h and at k given as
    // tail(h) and tail(k): the same bits, for a grid of corners whose rows
    // share h and whose columns share k (two normal integrals a row and a
    // column instead of two a corner).
    double cdf(double h, double k, double tail_h, double tail_k) const;
    // cdf(h[c], k[c], tail_h[c], tail_k[c]) into out[c] for c < n, the same
    // bits, with the exponentials of every corner's Gauss-Legendre nodes taken
    // together in vector lanes (numerics/vector_math.hpp). work is scratch
    // space the caller keeps, so that its capacity is reused.
    struct Work {
        std::vector<std::size_t> at;  // the corners of the moderate form
        std::vector<double> e, f;     // their exponents and exponentials
    };
    void cdf_many(std::size_t n, const double* h, const double* k, const double* tail_h, const double* tail_k,
                  double* out, Work& work) const;
    // Phi(x) exactly as cdf computes it inside (the upper tail at -x).
    static double tail(double x);

    // The moderate form's nodes at this rho (none when |rho| >= 0.925).
    struct Sines {
        double asr = 0.0;  // asin(rho)
        int pairs = 0;
        const double* w = nullptr;
        double s_lo[10] = {}, s_hi[10] = {};    // sin(asr * node)
        double inv_om_lo[10] = {}, inv_om_hi[10] = {};  // 1 / (1 - sin^2)
    };

private:
    double rho_;
    Sines sines_;
};

// dF/dh = phi(h) Phi((k - rho h) / sqrt(1 - rho^2)); dF/dk is
// bvn_cdf_dh(k, h, rho). At |rho| = 1 it is the limit away from the kink
// (phi(h) or 0; at the kink itself, phi(h) / 2).
double bvn_cdf_dh(double h, double k, double rho);

// Rectangles relatively accurate however small (bivariate_tail.cpp).
//
// log P(a1 < X <= a2, b1 < Y <= b2) from the conditional normal integrated
// in log space: about 13 significant digits of P at any size (1e-20, 1e-300
// and e^-3000 alike), -inf for an empty rectangle, NaN for NaN or |rho| > 1.
// Some 20 microseconds: for the cells whose faster forms have lost their digits.
double bvn_log_rectangle(double a1, double a2, double b1, double b2, double rho);
// log phi2(h, k; rho), the density's logarithm (-inf at an infinite argument).
double bvn_log_density(double h, double k, double rho);
// log(phi(a) P(b1 < Y <= b2 | X = a)), the logarithm of the integral of
// phi2 along the edge x = a of a rectangle (its derivative in a).
double bvn_log_edge(double a, double b1, double b2, double rho);

// A cell's probability and its logarithm, as the cell computations give them.
struct CellProbability {
    double p = 0.0;      // the probability as a double: 0 once it is below the smallest one
    double log_p = 0.0;  // its logarithm, finite however small p is
    bool integrated = false;  // from bvn_log_rectangle: its digits are in log_p
};

// Whether a difference p of distribution-function values keeps its digits.
// The values carry rounding of about 2e-16 times the largest magnitude the
// difference meets (its scale, below), so p keeps about 11 digits (2e-11)
// while it is at least kCancellation of the scale. Below kTailFloor the
// Gauss-Legendre rules of Genz's method no longer resolve a tail that deep,
// whatever the cancellation: against 50-digit values (tests/data/accuracy,
// 1191 rectangles) the largest relative error of a kept difference is 8.6e-12
// with this floor, 3.7e-11 at 1.1e-6 with a floor of 1e-6, 1e-10 at 1e-11 and
// 25% at 1e-34 without one.
inline constexpr double kCancellation = 1e-5;
inline constexpr double kTailFloor = 1e-5;
inline bool difference_holds(double p, double scale) { return p >= kCancellation * scale && p >= kTailFloor; }

// The scale of a cell's four-corner difference of F values: for rho >= 0 its
// largest corner, F(a2, b2) (every corner is computed from positive terms or
// from a tail Q(h) the cell's corner values are not far below); for rho < 0
// Phi(a2) Phi(b2), which bounds both its corners and the product Q(h) Q(k)
// from which the moderate form subtracts a corner's value (relative error up
// to 3e-5 at 1e-13 where that product is 1e-8).
inline double corner_scale(double F22, double Phi_a2, double Phi_b2, double rho)
{
    return rho < 0.0 ? Phi_a2 * Phi_b2 : F22;
}

// The rectangle relatively accurate: bvn_rectangle's difference of quadrant
// probabilities where it keeps its digits (a fraction of a microsecond), else
// bvn_log_rectangle. An empty rectangle has p = 0 and log_p = -inf.
CellProbability bvn_rectangle_accurate(double a1, double a2, double b1, double b2, double rho);

// A cell whose four-corner difference of F values p has scale `scale`
// (corner_scale): p itself where it keeps its digits, else
// bvn_rectangle_accurate. Every cell computation goes through here, so that
// a cell has the same value whoever forms it from the same corners.
inline CellProbability bvn_cell(double p, double scale, double a1, double a2, double b1, double b2, double rho)
{
    if (difference_holds(p, scale)) {
        return {p, std::log(p), false};
    }
    return bvn_rectangle_accurate(a1, a2, b1, b2, rho);
}

}  // namespace cmmn
