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

}  // namespace

double CalcPpp(double vrho, double va, double vb) { return integrate(Funcfpp(vrho, vb), above_map_end(va), 0.0); }
double CalcPpc(double vrho, double va, double vb1, double vb2) { return integrate(Funcfpc(vrho, va), vb1, vb2); }
double CalcPpn(double vrho, double va, double vb) { return integrate(Funcfpn(vrho, vb), above_map_end(va), 0.0); }
double CalcPcp(double vrho, double va1, double va2, double vb) { return integrate(Funcfcp(vrho, vb), va1, va2); }
double CalcPcc(double vrho, double va1, double va2, double vb1, double vb2)
{
    return integrate(Funcfcc(vrho, vb1, vb2), va1, va2);
}
double CalcPcn(double vrho, double va1, double va2, double vb) { return integrate(Funcfcn(vrho, vb), va1, va2); }
double CalcPnp(double vrho, double va, double vb) { return integrate(Funcfnp(vrho, vb), 0.0, below_map_end(va)); }
double CalcPnc(double vrho, double va, double vb1, double vb2) { return integrate(Funcfnc(vrho, va), vb1, vb2); }
double CalcPnn(double vrho, double va, double vb) { return integrate(Funcfnn(vrho, vb), 0.0, below_map_end(va)); }

}  // namespace cmmn
