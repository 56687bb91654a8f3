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

double StoppingRule::precision_of(std::size_t i) const
{
    return i < static_cast<std::size_t>(precise_parameters) ? precision : 0.0;
}

bool StoppingRule::precise_enough(std::size_t i, const Diagnostics& d) const
{
    const double asked = precision_of(i);
    return asked <= 0.0 || d.median_error <= asked * d.sd;
}

StoppingRule stopping_rule(const RunSettings& settings)
{
    StoppingRule rule;
    rule.cap = settings.max_length_factor * settings.main_iterations;
    rule.first = std::max(1, std::min(settings.independence.watch, rule.cap));
    rule.precision = settings.precision;
    rule.precise_parameters = settings.precision_of == PrecisionOf::Rho ? 1 : std::numeric_limits<int>::max();
    return rule;
}

bool StoppingRule::precise(const std::vector<ParameterDiagnostics>& all) const
{
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!precise_enough(i, all[i].d)) {
            return false;
        }
    }
    return true;
}

bool StoppingRule::done(const std::vector<ParameterDiagnostics>& all) const
{
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Diagnostics& d = all[i].d;
        if (!(d.rhat < kRhatStop && d.ess_bulk >= kEssStop && d.ess_tail >= kEssStop && precise_enough(i, d))) {
            return false;
        }
    }
    return true;
}

int StoppingRule::next(int length, const std::vector<ParameterDiagnostics>& all) const
{
    double wanted = 1.0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const double f = factor(all[i].d, precision_of(i));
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
