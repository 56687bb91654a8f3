/*
 * Builds the phrases for the bounds from the numeric constants: a local helper formats each
 * number, and the two public functions splice the results into fixed wording, with no state kept
 * between calls.
 */
#include "posterior/policy.hpp"

#include "numerics/number_format.hpp"

namespace polychoric {

namespace {

// "1.01", "400", "0.3": the shortest text, whatever the locale (the window
// program takes the user's).
std::string bound(double v) { return cmmn::shortest_or_empty(v); }

}  // namespace

std::string rule_text(RuleWording wording)
{
    const std::string rhat = bound(kRhatBound);
    const std::string ess = bound(kEssBound);
    switch (wording) {
    case RuleWording::Pass:
        return "R-hat < " + rhat + " and ESS >= " + ess;
    case RuleWording::Fail:
        // The exact negation of Pass: each comparison flips and "and" becomes "or".
        return "R-hat >= " + rhat + " or ESS < " + ess;
    case RuleWording::Warning:
        return "some R-hat is " + rhat + " or more, or some ESS is below " + ess + " (or not available)";
    case RuleWording::Advice:
        return "R-hat should be below " + rhat + " and both effective sample sizes (bulk and tail) at least " + ess;
    }
    // Reached only by a value outside the four enumerators, such as a cast integer; the text is
    // then empty.
    return {};
}

std::string acceptance_band_text() { return bound(kAcceptanceLow) + " to " + bound(kAcceptanceHigh); }

}  // namespace polychoric
