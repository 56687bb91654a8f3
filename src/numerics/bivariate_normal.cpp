#include "numerics/bivariate_normal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numerics/normal.hpp"
#include "numerics/vector_math.hpp"

namespace cmmn {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kInvSqrt2 = 0.70710678118654752440;
constexpr double kSqrtTwoPi = 2.5066282746310005024;
constexpr double kInvTwoPi = 0.15915494309189533577;
constexpr double kThird = 1.0 / 3.0;

// Beyond |x| = 38.5 the normal tail is below half the smallest subnormal
// double, so every probability that needs X > 40 rounds to 0 and one that
// needs X > -40 to the same value as without the condition. Treating such
// arguments as infinite keeps exp(-hk / 2) and h * h far from overflow.
constexpr double kBig = 40.0;

// Where the strong-correlation form also serves negative rho of the 20-point
// range (-0.925 < rho <= -0.75): for upper-tail arguments with h + k >= 1.5.
// There the moderate form subtracts an integral from Q(h) Q(k) that is up to
// 1e9 times the result (relative error up to 3e-6 on the reference rectangles),
// while the strong form adds positive terms only (relative error below 2e-11 for
// L > 1e-14). For smaller h + k the removed singularity is sharp and the
// moderate form is the accurate one (absolute error 1.5e-16 against 4e-16 at
// h + k = 1, measured on 500 random points against 30-digit quadrature).
constexpr double kStrongFromNegative = 0.75;
constexpr double kStrongSum = 1.5;

// Terms whose exponent is below -100 weigh less than 4e-44 and are dropped.
constexpr double kExpFloor = -100.0;

// Q(x) = P(X > x) = Phi(-x), with full relative accuracy in the upper tail.
inline double Q(double x) { return 0.5 * std::erfc(x * kInvSqrt2); }

// P(lo < X <= hi) as the difference of the two smaller tails.
inline double interval(double lo, double hi)
{
    if (!(lo < hi)) {
        return 0.0;
    }
    if (hi <= 0.0) {
        return Q(-hi) - Q(-lo);
    }
    return Q(lo) - Q(hi);
}

// Gauss-Legendre rules moved from [-1, 1] onto [0, 1]: node pairs
// (1 -+ x_i) / 2 and weights w_i / 2, computed to 50 digits from the roots of
// P_n (they agree with Abramowitz and Stegun, table 25.4) and rounded. The
// small nodes are stored directly rather than as 1 - x_i, which would lose
// their last digits.
struct HalfRule {
    int pairs;
    double lo[10];
    double hi[10];
    double w[10];
};

constexpr HalfRule kRule6 = {
    3,
    {0.03376524289842399, 0.16939530676686773, 0.38069040695840156},
    {0.966234757101576, 0.8306046932331322, 0.6193095930415985},
    {0.08566224618958518, 0.1803807865240693, 0.23395696728634552}};

constexpr HalfRule kRule12 = {
    6,
    {0.009219682876640375, 0.04794137181476257, 0.11504866290284765, 0.2063410228566913, 0.3160842505009099,
     0.43738329574426554},
    {0.9907803171233597, 0.9520586281852375, 0.8849513370971523, 0.7936589771433087, 0.6839157494990901,
     0.5626167042557345},
    {0.023587668193255914, 0.05346966299765921, 0.08003916427167311, 0.10158371336153296, 0.1167462682691774,
     0.12457352290670139}};

constexpr HalfRule kRule20 = {
    10,
    {0.0034357004074525377, 0.018014036361043106, 0.04388278587433705, 0.0804415140888906, 0.1268340467699246,
     0.1819731596367425, 0.24456649902458646, 0.3131469556422902, 0.38610707442917747, 0.46173673943325133},
    {0.9965642995925474, 0.9819859636389568, 0.956117214125663, 0.9195584859111094, 0.8731659532300754,
     0.8180268403632576, 0.7554335009754135, 0.6868530443577098, 0.6138929255708225, 0.5382632605667487},
    {0.008807003569576059, 0.02030071490019347, 0.031336024167054534, 0.04163837078835238, 0.05096505990862022,
     0.059097265980759206, 0.06584431922458832, 0.07104805465919102, 0.07458649323630187, 0.07637669356536292}};

const HalfRule& moderate_rule(double r)
{
    const double ar = std::fabs(r);
    return ar < 0.3 ? kRule6 : ar < 0.75 ? kRule12 : kRule20;
}

// The nodes' sines of the moderate form at r: they depend on r alone.
void fill_sines(BvnAtRho::Sines& t, double r)
{
    const HalfRule& rule = moderate_rule(r);
    t.asr = std::asin(r);
    t.pairs = rule.pairs;
    t.w = rule.w;
    for (int i = 0; i < rule.pairs; ++i) {
        t.s_lo[i] = std::sin(t.asr * rule.lo[i]);
        t.s_hi[i] = std::sin(t.asr * rule.hi[i]);
        t.inv_om_lo[i] = 1.0 / (1.0 - t.s_lo[i] * t.s_lo[i]);
        t.inv_om_hi[i] = 1.0 / (1.0 - t.s_hi[i] * t.s_hi[i]);
    }
}

// The moderate form's integrand's exponents at (h, k), at the 2 t.pairs
// nodes, pair after pair (the low node, then the high one), into e; their
// exponentials are exp_batch's, so that a corner has the same bits whether
// its exponentials were taken with its own or with a whole grid's
// (BvnAtRho::cdf_many).
void moderate_exponents(double h, double k, const BvnAtRho::Sines& t, double* e)
{
    const double hk = h * k;
    const double hs = (h * h + k * k) * 0.5;
    for (int i = 0; i < t.pairs; ++i) {
        e[2 * i] = (t.s_lo[i] * hk - hs) * t.inv_om_lo[i];
        e[2 * i + 1] = (t.s_hi[i] * hk - hs) * t.inv_om_hi[i];
    }
}

// L from the exponentials f of moderate_exponents.
double moderate_sum(const double* f, const BvnAtRho::Sines& t, double Qh, double Qk)
{
    double sum = 0.0;
    for (int i = 0; i < t.pairs; ++i) {
        sum = (f[2 * i] + f[2 * i + 1]) * t.w[i] + sum;
    }
    return (sum * t.asr) * kInvTwoPi + Qh * Qk;
}

// L(h, k; r) for |r| < 0.925 (Genz 2004, eq. 3; Drezner and Wesolowsky 1990):
// L = Q(h) Q(k) + (1 / 2 pi) * integral over theta from 0 to asin r of
// exp(-(h^2 - 2 h k sin theta + k^2) / (2 cos^2 theta)), with t the sines of r.
// Qh, Qk: Q(h) and Q(k).
double upper_moderate(double h, double k, const BvnAtRho::Sines& t, double Qh, double Qk)
{
    double e[20];
    double f[20];
    moderate_exponents(h, k, t, e);
    exp_batch(e, f, static_cast<std::size_t>(2 * t.pairs));
    return moderate_sum(f, t, Qh, Qk);
}

// Whether upper(h, k, r) takes the moderate form (its arguments finite
// within kBig).
bool moderate_route(double h, double k, double r)
{
    return !(h > kBig || k > kBig || h < -kBig || k < -kBig) && std::fabs(r) < 0.925 &&
           (r > -kStrongFromNegative || h + k < kStrongSum);
}

// L(h, k; r) for 0.925 <= |r| < 1 (Genz 2004, section 2.1). For r > 0,
// L = Q(max(h, k)) - (1 / 2 pi) * integral over x from 0 to a = sqrt(1 - r^2) of
// exp(-(h - k)^2 / (2 x^2) - h k / (1 + s)) / s, s = sqrt(1 - x^2).
// With x small the factor exp(-h k / (1 + s)) / s is
// exp(-h k / 2) (1 + c x^2 + c d x^4 + ...), c = (4 - h k) / 8, d = (12 - h k) / 16;
// those three terms times exp(-(h - k)^2 / (2 x^2)) integrate in closed form
// (by parts down to the integral of exp(-b^2 / (2 x^2)), which is
// a exp(-b^2 / (2 a^2)) - b sqrt(2 pi) Q(b / a)), and the smooth remainder goes to
// Gauss-Legendre. For r < 0, L(h, k; r) = Q(h) - L(h, -k; -r), which makes L
// the sum of P(h < X <= -k) and the integral: positive terms only, so that it
// also serves negative r from -0.75 where the moderate form would cancel.
double upper_strong(double h, double k, double r)
{
    const double kk = r < 0.0 ? -k : k;
    const double ar = std::fabs(r);
    const double hk = h * kk;
    const double as = (1.0 - ar) * (1.0 + ar);
    const double a = std::sqrt(as);
    const double b = std::fabs(h - kk);
    const double bs = b * b;
    const double c = (4.0 - hk) * 0.125;
    const double d = (12.0 - hk) * 0.0625;

    double tail = 0.0;
    const double e0 = (bs / as + hk) * -0.5;
    if (e0 > kExpFloor) {
        tail = (a * std::exp(e0)) *
               ((1.0 - ((c * (bs - as)) * (1.0 - (d * bs) * 0.2)) * kThird) + ((c * d) * (as * as)) * 0.2);
    }
    // Here exp(-hk / 2) Q(b / a) <= exp(-(bs / as + hk) / 2) <= exp(-3 |hk| / 2) for hk < 0.
    if (hk > kExpFloor) {
        tail -= (std::exp(hk * -0.5) * kSqrtTwoPi) * (Q(b / a) * b) *
                (1.0 - ((c * bs) * (1.0 - (d * bs) * 0.2)) * kThird);
    }

    const HalfRule& rule = kRule20;
    double sum = 0.0;
    for (int i = 0; i < rule.pairs; ++i) {
        for (const double u : {rule.lo[i], rule.hi[i]}) {
            const double x = a * u;
            const double xs = x * x;
            const double e = (bs / xs + hk) * -0.5;
            if (e > kExpFloor) {
                const double rs = std::sqrt(1.0 - xs);
                const double onep = 1.0 + rs;
                // -hk (1 - rs) / (2 (1 + rs)) with 1 - rs = xs / (1 + rs), free of cancellation.
                const double g = std::exp((hk * xs) / (onep * onep) * -0.5) / rs;
                sum = (std::exp(e) * (g - (1.0 + (c * xs) * (1.0 + d * xs)))) * rule.w[i] + sum;
            }
        }
    }
    const double correction = (a * sum + tail) * kInvTwoPi;
    if (r > 0.0) {
        return Q(std::max(h, kk)) - correction;
    }
    return interval(h, kk) + correction;
}

// L(h, k; r) = P(X > h, Y > k) for h and k possibly infinite, never NaN, and
// -1 <= r <= 1; sines, when given, are those of r.
// tails, when given, holds Q(h) and Q(k), shared by the corners of a grid.
double upper(double h, double k, double r, const BvnAtRho::Sines* sines = nullptr, const double* tails = nullptr)
{
    if (h > kBig || k > kBig) {
        return 0.0;
    }
    const auto Qh = [&]() { return tails != nullptr ? tails[0] : Q(h); };
    const auto Qk = [&]() { return tails != nullptr ? tails[1] : Q(k); };
    if (h < -kBig) {
        return k < -kBig ? 1.0 : Qk();
    }
    if (k < -kBig) {
        return Qh();
    }
    double p;
    if (r == 1.0) {
        p = Q(std::max(h, k));
    } else if (r == -1.0) {
        p = interval(h, -k);  // X > h and -X > k
    } else if (std::fabs(r) < 0.925 && (r > -kStrongFromNegative || h + k < kStrongSum)) {
        if (sines != nullptr) {
            p = upper_moderate(h, k, *sines, Qh(), Qk());
        } else {
            BvnAtRho::Sines t;
            fill_sines(t, r);
            p = upper_moderate(h, k, t, Qh(), Qk());
        }
    } else {
        p = upper_strong(h, k, r);
    }
    return std::min(1.0, std::max(0.0, p));
}

// The least value over the quadrant x >= h, y >= k of the exponent
// (x^2 - 2 r x y + y^2) / (1 - r^2) of the density: the quadrant's probability
// falls roughly as exp(-value / 2). Zero when the quadrant holds the origin; on
// an edge otherwise, where the least value along y = k is
// k^2 + max(0, h - r k)^2 / (1 - r^2), and likewise along x = h. -inf edges
// leave the quadrant a half-plane.
double quadrant_exponent(double h, double k, double r)
{
    if (h <= 0.0 && k <= 0.0) {
        return 0.0;
    }
    const double om = std::max((1.0 - r) * (1.0 + r), 1e-300);
    double e = kInf;
    if (k > -kInf) {
        const double d = h > -kInf ? std::max(0.0, h - r * k) : 0.0;
        e = k * k + d * d / om;
    }
    if (h > -kInf) {
        const double d = k > -kInf ? std::max(0.0, k - r * h) : 0.0;
        e = std::min(e, h * h + d * d / om);
    }
    return e;
}

inline bool bad_rho(double rho) { return !(std::fabs(rho) <= 1.0); }

}  // namespace

double bvn_cdf(double h, double k, double rho)
{
    if (std::isnan(h) || std::isnan(k) || bad_rho(rho)) {
        return kNaN;
    }
    return upper(-h, -k, rho);
}

BvnAtRho::BvnAtRho(double rho) : rho_(rho)
{
    if (std::fabs(rho) < 0.925) {
        fill_sines(sines_, rho);
    }
}

double BvnAtRho::cdf(double h, double k) const
{
    if (std::isnan(h) || std::isnan(k) || bad_rho(rho_)) {
        return kNaN;
    }
    return upper(-h, -k, rho_, std::fabs(rho_) < 0.925 ? &sines_ : nullptr);
}

double BvnAtRho::cdf(double h, double k, double tail_h, double tail_k) const
{
    if (std::isnan(h) || std::isnan(k) || bad_rho(rho_)) {
        return kNaN;
    }
    const double tails[2] = {tail_h, tail_k};
    return upper(-h, -k, rho_, std::fabs(rho_) < 0.925 ? &sines_ : nullptr, tails);
}

void BvnAtRho::cdf_many(std::size_t n, const double* h, const double* k, const double* tail_h, const double* tail_k,
                        double* out, Work& work) const
{
    const auto per = static_cast<std::size_t>(2 * sines_.pairs);
    work.at.resize(n);
    work.e.resize(n * per);
    work.f.resize(n * per);
    std::size_t moderate = 0;
    for (std::size_t c = 0; c < n; ++c) {
        if (std::isnan(h[c]) || std::isnan(k[c]) || bad_rho(rho_)) {
            out[c] = kNaN;
        } else if (moderate_route(-h[c], -k[c], rho_)) {
            work.at[moderate] = c;
            moderate_exponents(-h[c], -k[c], sines_, work.e.data() + moderate * per);
            ++moderate;
        } else {
            out[c] = cdf(h[c], k[c], tail_h[c], tail_k[c]);
        }
    }
    exp_batch(work.e.data(), work.f.data(), moderate * per);
    for (std::size_t m = 0; m < moderate; ++m) {
        const std::size_t c = work.at[m];
        const double p = moderate_sum(work.f.data() + m * per, sines_, tail_h[c], tail_k[c]);
        out[c] = std::min(1.0, std::max(0.0, p));
    }
}

double BvnAtRho::tail(double x) { return Q(-x); }

namespace {

// The rectangle as a difference of upper quadrant probabilities (finite,
// non-empty edges), and the largest magnitude that difference meets.
struct QuadrantDifference {
    double p;
    double scale;
};

QuadrantDifference quadrant_difference(double a1, double a2, double b1, double b2, double rho)
{
    // Of the four quadrants anchored at a corner that hold the rectangle, take
    // the least probable one as the leading term (reflecting the axes so that
    // it becomes an upper quadrant): the other three corners are smaller still,
    // and the rounding error of the difference scales with the leading term.
    // A whole line (-inf, inf) has nothing to choose.
    bool flip_x = false;
    bool flip_y = false;
    double best = -1.0;
    for (int o = 0; o < 4; ++o) {
        const bool fx = (o & 1) != 0;
        const bool fy = (o & 2) != 0;
        const double e = quadrant_exponent(fx ? -a2 : a1, fy ? -b2 : b1, fx != fy ? -rho : rho);
        if (e > best) {
            best = e;
            flip_x = fx;
            flip_y = fy;
        }
    }
    if (flip_x) {
        const double t = a1;
        a1 = -a2;
        a2 = -t;
        rho = -rho;
    }
    if (flip_y) {
        const double t = b1;
        b1 = -b2;
        b2 = -t;
        rho = -rho;
    }
    const double lead = upper(a1, b1, rho);
    const double p = (lead - upper(a2, b1, rho)) - (upper(a1, b2, rho) - upper(a2, b2, rho));
    // For rho < 0 the moderate form subtracts each quadrant's value from
    // Q(h) Q(k), at most Q(a1) Q(b1) here.
    const double scale = rho < 0.0 ? std::max(lead, Q(a1) * Q(b1)) : lead;
    return {p, scale};
}

bool bad_rectangle(double a1, double a2, double b1, double b2, double rho)
{
    return std::isnan(a1) || std::isnan(a2) || std::isnan(b1) || std::isnan(b2) || bad_rho(rho);
}

}  // namespace

double bvn_rectangle(double a1, double a2, double b1, double b2, double rho)
{
    if (bad_rectangle(a1, a2, b1, b2, rho)) {
        return kNaN;
    }
    if (!(a1 < a2) || !(b1 < b2)) {
        return 0.0;
    }
    return std::max(0.0, quadrant_difference(a1, a2, b1, b2, rho).p);
}

CellProbability bvn_rectangle_accurate(double a1, double a2, double b1, double b2, double rho)
{
    if (bad_rectangle(a1, a2, b1, b2, rho)) {
        return {kNaN, kNaN, false};
    }
    if (!(a1 < a2) || !(b1 < b2)) {
        return {0.0, -kInf, false};
    }
    const QuadrantDifference d = quadrant_difference(a1, a2, b1, b2, rho);
    if (difference_holds(d.p, d.scale)) {
        return {d.p, std::log(d.p), false};
    }
    const double lp = bvn_log_rectangle(a1, a2, b1, b2, rho);
    return {std::exp(lp), lp, true};
}

double bvn_density(double h, double k, double rho)
{
    if (std::isnan(h) || std::isnan(k) || bad_rho(rho)) {
        return kNaN;
    }
    if (std::isinf(h) || std::isinf(k)) {
        return 0.0;
    }
    const double om = (1.0 - rho) * (1.0 + rho);
    const double dev = h - rho * k;
    if (om == 0.0) {
        return dev == 0.0 ? kInf : 0.0;
    }
    // h^2 - 2 rho h k + k^2 = (h - rho k)^2 + (1 - rho^2) k^2: no cancellation
    // near the line h = rho k when |rho| is close to 1.
    const double inv_s = 1.0 / std::sqrt(om);
    const double t = dev * inv_s;
    return (std::exp((t * t + k * k) * -0.5) * inv_s) * kInvTwoPi;
}

double bvn_cdf_dh(double h, double k, double rho)
{
    if (std::isnan(h) || std::isnan(k) || bad_rho(rho)) {
        return kNaN;
    }
    if (std::isinf(h)) {
        return 0.0;
    }
    const double ph = phi(h);
    const double z = k - rho * h;
    const double om = (1.0 - rho) * (1.0 + rho);
    if (om == 0.0) {
        return z > 0.0 ? ph : z == 0.0 ? 0.5 * ph : 0.0;
    }
    return ph * Q(-z / std::sqrt(om));
}

}  // namespace cmmn
