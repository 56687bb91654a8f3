#include "app/stopping.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace polychoric {

namespace {

// How many times the draws a parameter's figures ask for (ESS grows in
// proportion to the draws, a median's error as one over their square root),
// from the figures that are available; NaN when none is.
double factor(const Diagnostics& d, double precision)
{
    double f = std::numeric_limits<double>::quiet_NaN();
    auto take = [&f](double x) {
        if (std::isfinite(x)) {
            f = std::isnan(f) ? x : std::max(f, x);
        }
    };
    take(kEssStop / d.ess_bulk);
    take(kEssStop / d.ess_tail);
    if (precision > 0.0) {
        const double e = d.median_error / (precision * d.sd);
        take(e * e);
    }
    return f;
}

}  // namespace

bool StoppingRule::precise(const std::vector<ParameterDiagnostics>& all) const
{
    return precision <= 0.0 || std::all_of(all.begin(), all.end(), [&](const ParameterDiagnostics& p) {
               return p.d.median_error <= precision * p.d.sd;
           });
}

bool StoppingRule::done(const std::vector<ParameterDiagnostics>& all) const
{
    return std::all_of(all.begin(), all.end(), [&](const ParameterDiagnostics& p) {
        const Diagnostics& d = p.d;
        return d.rhat < kRhatStop && d.ess_bulk >= kEssStop && d.ess_tail >= kEssStop &&
               (precision <= 0.0 || d.median_error <= precision * d.sd);
    });
}

int StoppingRule::next(int length, const std::vector<ParameterDiagnostics>& all) const
{
    double wanted = 1.0;
    for (const ParameterDiagnostics& p : all) {
        const double f = factor(p.d, precision);
        if (std::isnan(f)) {
            wanted = 1.0;  // nothing to go by: the next checkpoint
            break;
        }
        wanted = std::max(wanted, f);
    }
    const double target = static_cast<double>(length) * wanted * 1.0;
    const int s = step();
    // The least checkpoint first + k step at or beyond target, and beyond length.
    int at = length + s;
    if (target > static_cast<double>(at)) {
        const double k = std::ceil((target - static_cast<double>(first)) / static_cast<double>(s));
        at = k * s + first > static_cast<double>(cap) ? cap : first + static_cast<int>(k) * s;
    }
    return std::min(at, cap);
}

}  // namespace polychoric
