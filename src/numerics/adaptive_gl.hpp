// Adaptive 9-point Gauss-Legendre quadrature over a finite interval.
//
// Each level applies the rule to both halves of its interval and accepts them
// when they agree with the parent's one-rule estimate (relative tolerance acc),
// when the integral is below acc in magnitude, or when the level exceeds
// maxdepth - but never while the interval is 1 or more wide. The width rule and
// the depth rule are separate on purpose: the half-line integrals of the
// bivariate normal are mapped onto intervals that can be long, and those must
// keep splitting. Nodes are interior, so f is never evaluated at a or b.
//
// Reference for the rule: Abramowitz and Stegun, table 25.4 (n = 9).
#pragma once

#include <cmath>

namespace myLib {

struct GaussLegendre9 {
    static constexpr double x[9] = {
        -0.9681602395076261, -0.8360311073266358, -0.6133714327005904, -0.3242534234038089, 0.0,
        0.3242534234038089,  0.6133714327005904,  0.8360311073266358,  0.9681602395076261};
    static constexpr double w[9] = {0.08127438836157441, 0.1806481606948574, 0.26061069640293544,
                                    0.31234707704000286, 0.3302393550012598, 0.31234707704000286,
                                    0.26061069640293544, 0.1806481606948574, 0.08127438836157441};
};

// One interval of the 9-point rule: its nodes and the weighted sum over them.
// The adaptive quadrature below and the table evaluator of the cell
// probabilities both go through these, so that a node and a sum are the
// same operations, in the same order, wherever they are computed.
struct GL9Interval {
    double half;
    double mid;

    GL9Interval(double a, double b) : half((b - a) * 0.5), mid((a + b) * 0.5) {}

    double node(int i) const { return GaussLegendre9::x[i] * half + mid; }

    // half * sum of value(i) * w[i], accumulated in ascending i.
    template <class Value>
    double rule(Value value) const
    {
        double S = 0.0;
        for (int i = 0; i < 9; ++i) {
            S = value(i) * GaussLegendre9::w[i] + S;
        }
        return half * S;
    }
};

// Whether the two halves' estimates s1 and s2 of [a, b], at level d, are
// taken for the interval whose one-rule estimate was s0: they agree with it
// to acc relative, or all three are below acc, or the level exceeds maxdepth;
// and in any case the interval is narrower than 1.
inline bool halves_accepted(double s0, double s1, double s2, int d, int maxdepth, double acc, double a, double b)
{
    const bool good = d > maxdepth || std::fabs((s0 - s1) - s2) < std::fabs(s2 + s1) * acc ||
                      std::fabs(s2 + s1) + std::fabs(s0) < acc;
    return good && std::fabs(b - a) < 1.0;
}

template <class F>
class TAdaptiveGL {
public:
    int maxdepth;
    double acc;
    F& f;

    TAdaptiveGL(F& vf, double vacc, int vmaxdepth) : maxdepth(vmaxdepth), acc(vacc), f(vf) {}

    double integral(double a, double b)
    {
        double s = 0.0;
        calcIntegral(s, a, b, 0);
        return s;
    }

    // On entry s0 is the parent's estimate over [a, b] (0 at the top); on return
    // it is the accepted value.
    void calcIntegral(double& s0, double a, double b, int ckdepth)
    {
        const int d = ckdepth + 1;
        const double m = (a + b) * 0.5;
        double s1 = Gauss_Legendre(a, m);
        double s2 = Gauss_Legendre(m, b);
        if (halves_accepted(s0, s1, s2, d, maxdepth, acc, a, b)) {
            s0 = s2 + s1;
            return;
        }
        calcIntegral(s1, a, m, d);
        calcIntegral(s2, m, b, d);
        s0 = s2 + s1;
    }

    double Gauss_Legendre(double a, double b)
    {
        const GL9Interval I(a, b);
        return I.rule([&](int i) { return f(I.node(i)); });
    }
};

}  // namespace myLib
