// What a run returns: plain values, no references into the library.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "api/settings.hpp"

namespace polychoric::api {

inline constexpr double kNA = std::numeric_limits<double>::quiet_NaN();

// One parameter's posterior: summaries of the pooled draws (the report's
// figures: the 2.5%, 25%, 50%, 75% and 97.5% points) and the chains'
// diagnostics. NaN where a figure is not available (a constant chain, say).
struct ParameterResult {
    std::string name;  // "rho", "Cx[0]", ..., "Cy[0]", ...
    double mean = kNA;
    double median = kNA;
    double sd = kNA;
    double q025 = kNA;
    double q25 = kNA;
    double q75 = kNA;
    double q975 = kNA;
    double rhat = kNA;
    double ess_bulk = kNA;
    double ess_tail = kNA;
    double mcse_mean = kNA;
    bool converged = false;  // passes the rule (R-hat < 1.01, both ESS >= 400)
};

// The maximum-likelihood analysis of the table (Olsson 1979).
struct MlResult {
    std::string status;   // "converged", "boundary", ... (ml::status_name); "" when not run
    std::string message;  // why, when not converged
    double rho = kNA;
    double se_rho = kNA;
    std::vector<double> a, b;        // thresholds of x and y
    std::vector<double> se_a, se_b;
    double loglik = kNA;
    double twostep_rho = kNA;
    double twostep_se = kNA;
    // The test of bivariate normality (NaN without one).
    int df = 0;
    double G2 = kNA, X2 = kNA, p_G2 = kNA, p_X2 = kNA;
    std::string test_message;
};

// Every kept draw: draws[(c * iterations + t) * parameters + k] is chain c,
// iteration t, parameter k (in the order of PairResult::parameters).
struct Draws {
    int chains = 0;
    int iterations = 0;
    int parameters = 0;
    std::vector<double> values;

    double at(int chain, int iteration, int parameter) const
    {
        return values[(static_cast<std::size_t>(chain) * static_cast<std::size_t>(iterations) +
                       static_cast<std::size_t>(iteration)) *
                          static_cast<std::size_t>(parameters) +
                      static_cast<std::size_t>(parameter)];
    }
};

struct PairResult {
    int Kx = 0, Ky = 0, N = 0;
    double correlation = kNA;  // Pearson's of the codes, the walk's starting rho
    std::vector<ParameterResult> parameters;  // rho, then Cx[0..Kx-2], then Cy[0..Ky-2]
    bool converged = false;                    // every parameter passes the rule
    bool tuning_settled = false;               // the adaptive stage reached the band (or was not needed)
    MlResult ml;
    Draws draws;
    Settings settings;                         // as the run took them
    SamplerKind sampler = SamplerKind::Walk;   // how the chains moved
    std::string sampler_note;                  // where the proposal came from, or why the walk ran
    int chain_length = 0;                      // kept draws per chain, extensions included
    double acceptance_independence = kNA;      // of whole-vector proposals (NaN for the walk)
    double acceptance_walk = kNA;              // of walk moves, over the parameters
    long long nan_cells = 0;                   // cell probabilities that came out NaN (0 on a sound run)
    std::vector<std::string> warnings;         // one line each
    // The summary table and the maximum-likelihood block, as polychoric-cli
    // prints them (for a binding's print method).
    std::string text;
};

}  // namespace polychoric::api
