// The bivariate normal rectangle in log space: bvn_log_rectangle and the
// logarithms of the density and edge integrals (bivariate_normal.hpp).
//
// P(a1 < X <= a2, b1 < Y <= b2) = integral over (a1, a2) of exp(g(x)) dx,
// g(x) = log phi(x) + log P(b1 < Y <= b2 | X = x), the conditional law of Y
// being normal with mean rho x and spread s = sqrt(1 - rho^2). Both factors are
// log-concave (the second as a normal probability of an interval whose place
// moves with x), so g is concave with g'' <= -1: the integrand has one peak,
// and beyond the point where g has fallen by 40 below it the rest weighs less
// than e^-40 of the whole. The peak is found by a safeguarded Newton iteration
// on g' (g' and g'' come in closed form from the conditional tails), the
// integrand exp(g - g_max) is integrated by adaptive Gauss-Kronrod (7/15
// points) over the range where it matters, and log P = g_max + log of that
// integral: nothing is ever formed that could underflow, and no difference of
// two numbers near 1 is taken (the conditional probabilities come from
// normal_tail.hpp).
#include "numerics/bivariate_normal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "numerics/normal_tail.hpp"

namespace cmmn {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLogTwoPi = 1.8378770664093454836;

// The integrand is integrated where it is above e^-kDrop times its peak.
constexpr double kDrop = 40.0;
// A Kronrod panel is accepted when it agrees with its Gauss estimate to this
// fraction of the whole integral (the Kronrod value is far closer still).
constexpr double kPanelTolerance = 1e-13;
constexpr int kMaxPanelDepth = 40;
// Splits of panels one integral may make. Far beyond the table (x of 1e5
// and more, where a log-density of -1e9 leaves the integrand only its
// rounding, about 1e-7 relative) no panel ever meets the tolerance, and
// halving each to the depth above is 2^40 evaluations: the budget ends the
// refinement there after some milliseconds, with the logarithm right to about
// 1e-7 of itself. Ordinary rectangles make at most some dozens of splits.
constexpr int kMaxSplits = 4096;

// Gauss-Kronrod 7/15 on [-1, 1]: Kronrod nodes, Kronrod weights, and the
// Gauss weights of the odd-numbered nodes (the 7-point rule's).
constexpr double kXk[8] = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                           0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                           0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                           0.207784955007898467600689403773245, 0.000000000000000000000000000000000};
constexpr double kWk[8] = {0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
                           0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
                           0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
                           0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
constexpr double kWg[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                           0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

// log phi(x) + log P(b1 < Y <= b2 | X = x) and its first two derivatives in x.
class Conditional {
public:
    Conditional(double rho, double b1, double b2)
        : r_(rho), s_(std::sqrt((1.0 - rho) * (1.0 + rho))), b1_(b1), b2_(b2), width_((b2 - b1) / s_)
    {
    }

    struct Value {
        double g, d1, d2;
    };

    double g(double x) const
    {
        const double u1 = lower(x);
        const double u2 = upper(x);
        return log_normal_density(x) + log_normal_interval(u1, u2, width_);
    }

    Value at(double x) const
    {
        const double u1 = lower(x);
        const double u2 = upper(x);
        const double lD = log_normal_interval(u1, u2, width_);
        // phi(u) / D at each end, 0 at an infinite one.
        const double p1 = std::isinf(u1) ? 0.0 : std::exp(log_normal_density(u1) - lD);
        const double p2 = std::isinf(u2) ? 0.0 : std::exp(log_normal_density(u2) - lD);
        const double k = r_ / s_;
        const double D1 = k * (p1 - p2);
        const double D2 = (k * k) * ((p1 == 0.0 ? 0.0 : u1 * p1) - (p2 == 0.0 ? 0.0 : u2 * p2));
        return {log_normal_density(x) + lD, D1 - x, std::min(-1.0, (D2 - D1 * D1) - 1.0)};
    }

private:
    double lower(double x) const { return b1_ == -kInf ? -kInf : (b1_ - r_ * x) / s_; }
    double upper(double x) const { return b2_ == kInf ? kInf : (b2_ - r_ * x) / s_; }

    double r_, s_, b1_, b2_, width_;
};

// The x of the rectangle's point where the density is highest, the least
// (x^2 - 2 rho x y + y^2): a start for the search of the integrand's peak.
double densest_x(double a1, double a2, double b1, double b2, double rho)
{
    if (a1 <= 0.0 && a2 >= 0.0 && b1 <= 0.0 && b2 >= 0.0) {
        return 0.0;
    }
    // Along each finite edge the least lies where the other coordinate is
    // rho times the edge's, kept within the rectangle.
    double best = kInf;
    double bx = 0.0;
    auto consider = [&](double x, double y) {
        const double q = (x * x - 2.0 * rho * x * y) + y * y;
        if (q < best) {
            best = q;
            bx = x;
        }
    };
    for (const double y : {b1, b2}) {
        if (std::isfinite(y)) {
            consider(std::clamp(rho * y, a1, a2), y);
        }
    }
    for (const double x : {a1, a2}) {
        if (std::isfinite(x)) {
            consider(x, std::clamp(rho * x, b1, b2));
        }
    }
    return bx;
}

// The peak of the concave g on [lo, hi]: Newton's iteration on g', kept
// inside the bracket of its sign change, ending at lo or hi when g' does not
// change sign there.
double peak(const Conditional& c, double lo, double hi, double x)
{
    double left = lo;
    double right = hi;
    bool left_seen = false;  // g' is known there (else it is the range's end, not yet tried)
    bool right_seen = false;
    for (int it = 0; it < 100; ++it) {
        const Conditional::Value v = c.at(x);
        if (v.d1 > 0.0) {
            if (x == hi) {
                return hi;
            }
            left = x;
            left_seen = true;
        } else if (v.d1 < 0.0) {
            if (x == lo) {
                return lo;
            }
            right = x;
            right_seen = true;
        } else {
            return x;
        }
        double next = x - v.d1 / v.d2;
        if (next >= right) {
            next = right_seen ? 0.5 * (x + right) : right;
        } else if (next <= left) {
            next = left_seen ? 0.5 * (x + left) : left;
        }
        if (std::fabs(next - x) < 1e-6 / std::sqrt(-v.d2)) {
            return next;
        }
        x = next;
    }
    return x;
}

// Where g has fallen kDrop below its peak value gmax at xp, going in
// direction dir (+1 or -1) with steps of scale doubling; end is the range's
// end on that side.
double cut(const Conditional& c, double xp, double gmax, double scale, double end, int dir)
{
    if (xp == end) {
        return end;
    }
    double step = scale;
    for (int i = 0; i < 2200; ++i, step *= 2.0) {
        const double t = xp + dir * step;
        if (dir > 0 ? t >= end : t <= end) {
            return end;
        }
        if (c.g(t) < gmax - kDrop) {
            return t;
        }
    }
    return end;
}

struct Panel {
    double a, b, kronrod, gauss;
};

template <class F>
Panel kronrod15(F f, double a, double b)
{
    const double half = 0.5 * (b - a);
    const double mid = 0.5 * (a + b);
    const double fc = f(mid);
    double k = fc * kWk[7];
    double g = fc * kWg[3];
    for (int i = 0; i < 7; ++i) {
        const double dx = half * kXk[i];
        const double fs = f(mid - dx) + f(mid + dx);
        k += fs * kWk[i];
        if (i % 2 == 1) {
            g += fs * kWg[i / 2];
        }
    }
    return {a, b, k * half, g * half};
}

template <class F>
double refine(F f, const Panel& p, double tolerance, int depth, int& splits)
{
    if (std::fabs(p.kronrod - p.gauss) <= tolerance || depth >= kMaxPanelDepth || splits >= kMaxSplits) {
        return p.kronrod;
    }
    ++splits;
    const double m = 0.5 * (p.a + p.b);
    const double left = refine(f, kronrod15(f, p.a, m), tolerance, depth + 1, splits);
    return left + refine(f, kronrod15(f, m, p.b), tolerance, depth + 1, splits);
}

// log of the integral over (a1, a2) of exp(g).
double log_integral(const Conditional& c, double a1, double a2, double rho, double b1, double b2)
{
    const double xp = peak(c, a1, a2, std::clamp(densest_x(a1, a2, b1, b2, rho), a1, a2));
    const Conditional::Value v = c.at(xp);
    const double gmax = v.g;
    if (!std::isfinite(gmax)) {
        return gmax;
    }
    // The integrand's width: its curvature at an inner peak, or the rate it
    // falls at from a peak on the range's end, whichever is the shorter.
    double scale = 1.0 / std::sqrt(-v.d2);
    if (v.d1 != 0.0) {
        scale = std::min(scale, 1.0 / std::fabs(v.d1));
    }
    const double lo = cut(c, xp, gmax, scale, a1, -1);
    const double hi = cut(c, xp, gmax, scale, a2, +1);
    auto f = [&](double x) { return std::exp(c.g(x) - gmax); };
    const int n = static_cast<int>(std::clamp(std::ceil((hi - lo) / (5.0 * scale)), 1.0, 64.0));
    std::vector<Panel> panels;
    panels.reserve(static_cast<std::size_t>(n));
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
        const double a = i == 0 ? lo : lo + (hi - lo) * i / n;
        const double b = i == n - 1 ? hi : lo + (hi - lo) * (i + 1) / n;
        panels.push_back(kronrod15(f, a, b));
        total += panels.back().kronrod;
    }
    const double tolerance = kPanelTolerance * total;
    double sum = 0.0;
    int splits = 0;
    for (const Panel& p : panels) {
        sum += refine(f, p, tolerance, 0, splits);
    }
    return gmax + std::log(sum);
}

}  // namespace

double bvn_log_rectangle(double a1, double a2, double b1, double b2, double rho)
{
    if (std::isnan(a1) || std::isnan(a2) || std::isnan(b1) || std::isnan(b2) || !(std::fabs(rho) <= 1.0)) {
        return kNaN;
    }
    if (!(a1 < a2) || !(b1 < b2)) {
        return -kInf;
    }
    if (rho == 1.0) {
        const double l = std::max(a1, b1);
        const double u = std::min(a2, b2);
        return log_normal_interval(l, u, u - l);
    }
    if (rho == -1.0) {
        const double l = std::max(a1, -b2);
        const double u = std::min(a2, -b1);
        return log_normal_interval(l, u, u - l);
    }
    const bool whole_x = a1 == -kInf && a2 == kInf;
    const bool whole_y = b1 == -kInf && b2 == kInf;
    if (rho == 0.0 || whole_x || whole_y) {
        return (whole_x ? 0.0 : log_normal_interval(a1, a2, a2 - a1)) +
               (whole_y ? 0.0 : log_normal_interval(b1, b2, b2 - b1));
    }
    return log_integral(Conditional(rho, b1, b2), a1, a2, rho, b1, b2);
}

double bvn_log_density(double h, double k, double rho)
{
    if (std::isnan(h) || std::isnan(k) || !(std::fabs(rho) <= 1.0)) {
        return kNaN;
    }
    if (std::isinf(h) || std::isinf(k)) {
        return -kInf;
    }
    const double om = (1.0 - rho) * (1.0 + rho);
    const double dev = h - rho * k;
    if (om == 0.0) {
        return dev == 0.0 ? kInf : -kInf;
    }
    const double t = dev / std::sqrt(om);
    return ((t * t + k * k) * -0.5 - kLogTwoPi) - 0.5 * std::log(om);
}

double bvn_log_edge(double a, double b1, double b2, double rho)
{
    if (std::isnan(a) || std::isnan(b1) || std::isnan(b2) || !(std::fabs(rho) <= 1.0)) {
        return kNaN;
    }
    if (std::isinf(a) || !(b1 < b2)) {
        return -kInf;
    }
    const double om = (1.0 - rho) * (1.0 + rho);
    if (om == 0.0) {
        // All of Y's law sits at rho a.
        const double y = rho * a;
        return y > b1 && y < b2 ? log_normal_density(a) : -kInf;
    }
    const double s = std::sqrt(om);
    const double u1 = b1 == -kInf ? -kInf : (b1 - rho * a) / s;
    const double u2 = b2 == kInf ? kInf : (b2 - rho * a) / s;
    return log_normal_density(a) + log_normal_interval(u1, u2, (b2 - b1) / s);
}

}  // namespace cmmn
