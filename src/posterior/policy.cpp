#include "posterior/policy.hpp"

#include <charconv>

namespace polychoric {

namespace {

// Shortest text of a bound that reads back as it: "1.01", "400", "0.3"
// (whatever the locale, which the window program takes from the user).
std::string bound(double v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

std::string rule_text(RuleWording wording)
{
    const std::string rhat = bound(kRhatBound);
    const std::string ess = bound(kEssBound);
    switch (wording) {
    case RuleWording::Pass:
        return "R-hat < " + rhat + " and ESS >= " + ess;
    case RuleWording::Fail:
        return "R-hat >= " + rhat + " or ESS < " + ess;
    case RuleWording::Warning:
        return "some R-hat is " + rhat + " or more, or some ESS is below " + ess + " (or not available)";
    case RuleWording::Advice:
        return "R-hat should be below " + rhat + " and both effective sample sizes (bulk and tail) at least " + ess;
    }
    return {};
}

std::string acceptance_band_text() { return bound(kAcceptanceLow) + " to " + bound(kAcceptanceHigh); }

}  // namespace polychoric
