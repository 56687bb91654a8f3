#include "app/stopping.hpp"

#include <algorithm>
#include <cmath>

namespace polychoric {

namespace {

// How many times the draws a parameter's figures ask for (ESS grows in
// proportion to the draws, a median's error as one over their square root);
// NaN when a figure is not available.
double factor(const Diagnostics& d, double precision)
{
    double f = std::max(kEssStop / d.ess_bulk, kEssStop / d.ess_tail);
    if (precision > 0.0) {
        const double e = d.median_error / (precision * d.sd);
        f = std::max(f, e * e);
    }
    return f;
}

}  // namespace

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
