#include "cellprob/rectangle.hpp"

#include <limits>

#include "numerics/adaptive_gl.hpp"

namespace cmmn {

namespace {

// An infinite or NaN end would have the quadrature halve its interval
// forever (until the stack gives out): such a rectangle has no value here.
template <class F>
double integrate(F f, double lower, double upper)
{
    if (!std::isfinite(lower) || !std::isfinite(upper)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    myLib::TAdaptiveGL<F> gl(f, kRectAcc, kRectMaxDepth);
    return gl.integral(lower, upper);
}

// The half-line rectangles whose mapped interval has no quadrature that ends
// (far_end): the row's half-line then holds all of X's probability to the
// last bit (P(X beyond 36) < 1e-283), and the cell is the margin of Y.
bool below_map_endless(double bound) { return std::isfinite(bound) && far_end(below_map_end(bound)); }
bool above_map_endless(double bound) { return std::isfinite(bound) && far_end(above_map_end(bound)); }
bool below_map_empty(double bound) { return std::isfinite(bound) && tiny_map_end(below_map_end(bound)); }
bool above_map_empty(double bound) { return std::isfinite(bound) && tiny_map_end(above_map_end(bound)); }
double lower_margin(double b) { return Cum_NormalKC(b); }
double upper_margin(double b) { return Cum_NormalKC(-b); }

// A finite interval (lo, hi) with a far end: an end at 2^52 or beyond is an
// infinite end in effect (phi there is 0 to the last bit), so the rectangle is
// the one with that end at infinity: whole() for both ends, below(hi) for lo
// at -infinity, above(lo) for hi at +infinity, 0 for an interval that lies
// wholly far out on one side.
template <class Whole, class Below, class Above>
double far_interval(double lo, double hi, Whole whole, Below below, Above above)
{
    if (hi < lo) {
        return -far_interval(hi, lo, whole, below, above);
    }
    const bool lo_far = lo <= -kFarEnd;
    const bool hi_far = hi >= kFarEnd;
    if (lo_far && hi_far) {
        return whole();
    }
    if (lo_far) {
        return hi <= -kFarEnd ? 0.0 : below(hi);
    }
    return lo >= kFarEnd ? 0.0 : above(lo);
}

bool direct_endless(double lo, double hi)
{
    return std::isfinite(lo) && std::isfinite(hi) && (far_end(lo) || far_end(hi));
}

}  // namespace

double CalcPpp(double vrho, double va, double vb)
{
    if (above_map_endless(va)) {
        return upper_margin(vb);
    }
    if (above_map_empty(va)) {
        return 0.0;
    }
    return integrate(Funcfpp(vrho, vb), above_map_end(va), 0.0);
}

double CalcPpc(double vrho, double va, double vb1, double vb2)
{
    if (direct_endless(vb1, vb2)) {
        return far_interval(
            vb1, vb2, [&] { return upper_margin(va); }, [&](double h) { return CalcPpn(vrho, va, h); },
            [&](double l) { return CalcPpp(vrho, va, l); });
    }
    return integrate(Funcfpc(vrho, va), vb1, vb2);
}

double CalcPpn(double vrho, double va, double vb)
{
    if (above_map_endless(va)) {
        return lower_margin(vb);
    }
    if (above_map_empty(va)) {
        return 0.0;
    }
    return integrate(Funcfpn(vrho, vb), above_map_end(va), 0.0);
}

double CalcPcp(double vrho, double va1, double va2, double vb)
{
    if (direct_endless(va1, va2)) {
        return far_interval(
            va1, va2, [&] { return upper_margin(vb); }, [&](double h) { return CalcPnp(vrho, h, vb); },
            [&](double l) { return CalcPpp(vrho, l, vb); });
    }
    return integrate(Funcfcp(vrho, vb), va1, va2);
}

double CalcPcc(double vrho, double va1, double va2, double vb1, double vb2)
{
    if (direct_endless(va1, va2)) {
        return far_interval(
            va1, va2, [&] { return lower_margin(vb2) - lower_margin(vb1); },
            [&](double h) { return CalcPnc(vrho, h, vb1, vb2); }, [&](double l) { return CalcPpc(vrho, l, vb1, vb2); });
    }
    return integrate(Funcfcc(vrho, vb1, vb2), va1, va2);
}

double CalcPcn(double vrho, double va1, double va2, double vb)
{
    if (direct_endless(va1, va2)) {
        return far_interval(
            va1, va2, [&] { return lower_margin(vb); }, [&](double h) { return CalcPnn(vrho, h, vb); },
            [&](double l) { return CalcPpn(vrho, l, vb); });
    }
    return integrate(Funcfcn(vrho, vb), va1, va2);
}

double CalcPnp(double vrho, double va, double vb)
{
    if (below_map_endless(va)) {
        return upper_margin(vb);
    }
    if (below_map_empty(va)) {
        return 0.0;
    }
    return integrate(Funcfnp(vrho, vb), 0.0, below_map_end(va));
}

double CalcPnc(double vrho, double va, double vb1, double vb2)
{
    if (direct_endless(vb1, vb2)) {
        return far_interval(
            vb1, vb2, [&] { return lower_margin(va); }, [&](double h) { return CalcPnn(vrho, va, h); },
            [&](double l) { return CalcPnp(vrho, va, l); });
    }
    return integrate(Funcfnc(vrho, va), vb1, vb2);
}

double CalcPnn(double vrho, double va, double vb)
{
    if (below_map_endless(va)) {
        return lower_margin(vb);
    }
    if (below_map_empty(va)) {
        return 0.0;
    }
    return integrate(Funcfnn(vrho, vb), 0.0, below_map_end(va));
}

}  // namespace cmmn
