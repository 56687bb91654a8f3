// The tool's fixed judgements, each stated once: when the chains are taken to
// agree, where the adaptive stage wants the acceptance rates, and the bandwidth
// of the first drawing. Every message, label, legend and output says them
// through the texts here, so that changing a bound changes every text with it.
#pragma once

#include <string>
#include <string_view>

namespace polychoric {

// The convergence rule: every parameter's R-hat below kRhatBound and both its
// bulk and tail effective sample sizes at least kEssBound (the thresholds
// Vehtari et al. 2021 recommend). diagnostics_pass() applies it.
inline constexpr double kRhatBound = 1.01;
inline constexpr double kEssBound = 400.0;

// The adaptive stage tunes every proposal scale until its acceptance rate lies
// in [kAcceptanceLow, kAcceptanceHigh].
inline constexpr double kAcceptanceLow = 0.3;
inline constexpr double kAcceptanceHigh = 0.5;

// The kernel bandwidth of the drawing a run makes unasked, as the text a user
// would type: the report prints the bandwidth as it was given.
inline constexpr std::string_view kDefaultBandwidth = "0.005";

// The convergence rule in words. Each place keeps the wording its readers have
// always seen; the bounds come from the constants above.
enum class RuleWording {
    Pass,     // "R-hat < 1.01 and ESS >= 400" (the matrix summary, a pair's warning)
    Fail,     // "R-hat >= 1.01 or ESS < 400" (what the heatmap's dot marks)
    Warning,  // "some R-hat is 1.01 or more, or some ESS is below 400 (or not available)"
    Advice,   // "R-hat should be below 1.01 and both effective sample sizes (bulk and tail) at least 400"
};
std::string rule_text(RuleWording wording = RuleWording::Pass);

// The acceptance band in words: "0.3 to 0.5".
std::string acceptance_band_text();

}  // namespace polychoric
