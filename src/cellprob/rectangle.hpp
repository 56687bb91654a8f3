// Probabilities of axis-parallel rectangles under the standard bivariate normal
// with correlation rho, as one-dimensional integrals of a normal density times a
// conditional normal probability.
//
// Two letters name the row (X) interval and the column (Y) interval:
// n = (-inf, bound), c = (lower, upper), p = (bound, +inf). A finite X interval
// is integrated over x; else a finite Y interval over y; else the X half-line is
// mapped onto a finite interval (t = -exp(-x) for p, t = exp(x) for n), whose
// open end t = 0 the quadrature never touches.
//
// Given X = x, Y is normal with mean rho*x and spread s = sqrt(1 - rho^2), so
// P(Y < b | X = x) = Phi((b - rho*x) / s). s is recomputed at every node so
// that each node's value is a function of (rho, bounds, x) alone.
#pragma once

#include <cmath>

#include "numerics/normal.hpp"
#include "numerics/sort_correlation.hpp"

namespace cmmn {

// Phi((bound - rho*x) / s), the argument formed exactly in this order.
inline double cond_cdf(double bound, double rho, double x)
{
    return Cum_NormalKC((bound - rho * x) / std::sqrt(1.0 - sqr(rho)));
}

// The half-lines mapped onto finite intervals: below a bound, x = ln t with t
// in (0, e^bound); above a bound, x = -ln(-t) with t in (-e^-bound, 0).
inline double below_map_end(double bound) { return std::exp(bound); }
inline double above_map_end(double bound) { return -(std::exp(-bound)); }
inline double x_below_map(double t) { return std::log(t); }
inline double x_above_map(double t) { return -std::log(-t); }

// The integrands from the density ph = phi(x) and the conditional
// probabilities P = Phi((bound - rho x) / s) at a node, shared by the
// integrand structures and the table evaluator. The names say where the other
// variable lies: below its bound, above it, between two bounds.
inline double below_value(double ph, double P) { return ph * P; }
inline double above_value(double ph, double P) { return ph * (1.0 - P); }
inline double between_value(double ph, double P1, double P2) { return (P2 - P1) * ph; }
// The Jacobians of the maps: dx = dt / t below, dx = -dt / t above.
inline double below_map_value(double fx, double t) { return fx / t; }
inline double above_map_value(double fx, double t) { return fx * (-1.0 / t); }

struct Funcfpp {
    double rho, b;
    Funcfpp(double vrho, double vb) : rho(vrho), b(vb) {}
    double Fx(double x) const { return 1.0 - cond_cdf(b, rho, x); }
    double Fxfx(double x) const { return above_value(phi(x), cond_cdf(b, rho, x)); }
    double operator()(double t) const { return above_map_value(Fxfx(x_above_map(t)), t); }
};

struct Funcfpc {
    double rho, a;
    Funcfpc(double vrho, double va) : rho(vrho), a(va) {}
    double Gy(double y) const { return 1.0 - cond_cdf(a, rho, y); }
    double operator()(double y) const { return above_value(phi(y), cond_cdf(a, rho, y)); }
};

struct Funcfpn {
    double rho, b;
    Funcfpn(double vrho, double vb) : rho(vrho), b(vb) {}
    double Fx(double x) const { return cond_cdf(b, rho, x); }
    double Fxfx(double x) const { return below_value(phi(x), cond_cdf(b, rho, x)); }
    double operator()(double t) const { return above_map_value(Fxfx(x_above_map(t)), t); }
};

struct Funcfcp {
    double rho, b;
    Funcfcp(double vrho, double vb) : rho(vrho), b(vb) {}
    double Fx(double x) const { return 1.0 - cond_cdf(b, rho, x); }
    double operator()(double x) const { return above_value(phi(x), cond_cdf(b, rho, x)); }
};

struct Funcfcc {
    double rho, b1, b2;
    Funcfcc(double vrho, double vb1, double vb2) : rho(vrho), b1(vb1), b2(vb2) {}
    double Fx(double x) const { return cond_cdf(b2, rho, x) - cond_cdf(b1, rho, x); }
    double operator()(double x) const { return between_value(phi(x), cond_cdf(b1, rho, x), cond_cdf(b2, rho, x)); }
};

struct Funcfcn {
    double rho, b;
    Funcfcn(double vrho, double vb) : rho(vrho), b(vb) {}
    double Fx(double x) const { return cond_cdf(b, rho, x); }
    double operator()(double x) const { return below_value(phi(x), cond_cdf(b, rho, x)); }
};

struct Funcfnp {
    double rho, b;
    Funcfnp(double vrho, double vb) : rho(vrho), b(vb) {}
    double Fx(double x) const { return 1.0 - cond_cdf(b, rho, x); }
    double Fxfx(double x) const { return above_value(phi(x), cond_cdf(b, rho, x)); }
    double operator()(double t) const { return below_map_value(Fxfx(x_below_map(t)), t); }
};

struct Funcfnc {
    double rho, a;
    Funcfnc(double vrho, double va) : rho(vrho), a(va) {}
    double Gy(double y) const { return cond_cdf(a, rho, y); }
    double operator()(double y) const { return below_value(phi(y), cond_cdf(a, rho, y)); }
};

struct Funcfnn {
    double rho, b;
    Funcfnn(double vrho, double vb) : rho(vrho), b(vb) {}
    double Fx(double x) const { return cond_cdf(b, rho, x); }
    double Fxfx(double x) const { return below_value(phi(x), cond_cdf(b, rho, x)); }
    double operator()(double t) const { return below_map_value(Fxfx(x_below_map(t)), t); }
};

// Accuracy and depth limit of every rectangle quadrature.
inline constexpr double kRectAcc = 1e-10;
inline constexpr int kRectMaxDepth = 5;

// The quadrature halves its interval until every piece is narrower than 1.
// From 2^52 on, neighbouring doubles are 1 or more apart, so a piece of width
// 1 there cannot be halved into narrower ones and the recursion would never
// end (a half-line bound beyond 52 ln 2 = 36.04 maps onto such an interval).
// A rectangle with such an end is given the value its quadrature converges
// to: an end this far out is an infinite end to the last bit, so the cell is
// the rectangle with that end at infinity, its whole margin, or 0. Infinite
// or NaN bounds still give NaN.
inline constexpr double kFarEnd = 0x1p52;
inline bool far_end(double e) { return !(std::fabs(e) < kFarEnd); }
// At the other extreme a half-line far on the short side (beyond about 708)
// maps onto an interval whose end e^-|bound| is subnormal or 0, where the
// Jacobian 1/t overflows or x = ln t is infinite; the quadrature's value is
// exactly 0 there from about 38.6 on (phi(x) underflows), and so is the cell.
inline bool tiny_map_end(double e) { return std::fabs(e) < 0x1p-1022; }

double CalcPpp(double vrho, double va, double vb);
double CalcPpc(double vrho, double va, double vb1, double vb2);
double CalcPpn(double vrho, double va, double vb);
double CalcPcp(double vrho, double va1, double va2, double vb);
double CalcPcc(double vrho, double va1, double va2, double vb1, double vb2);
double CalcPcn(double vrho, double va1, double va2, double vb);
double CalcPnp(double vrho, double va, double vb);
double CalcPnc(double vrho, double va, double vb1, double vb2);
double CalcPnn(double vrho, double va, double vb);

}  // namespace cmmn
