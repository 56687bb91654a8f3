// What a run returns: plain values, no references into the library.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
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

// The maximum-likelihood analysis of the table (Olsson 1979), every figure of
// the "ml" object of the programs' JSON document and more.
struct MlResult {
    std::string status;   // "converged", "boundary", "not converged", "invalid", "failed"; "" when not run
    std::string message;  // why, when not converged
    double rho = kNA;
    double se_rho = kNA;
    std::vector<double> a, b;        // thresholds of x and y
    std::vector<double> se_a, se_b;
    // The inverse observed information at the estimate, (rho, a, b) square,
    // row after row; empty when the SEs are not available.
    std::vector<double> covariance;
    double loglik = kNA;
    double gradient_norm = kNA;       // largest absolute gradient component at the last point
    double gradient_tolerance = kNA;
    int iterations = 0;               // Newton steps
    // The two-step estimate: the thresholds from the margins, then rho alone.
    std::string twostep_status;
    std::string twostep_message;
    double twostep_rho = kNA;
    double twostep_se = kNA;
    std::vector<double> twostep_a, twostep_b;
    int twostep_iterations = 0;
    // The test of bivariate normality: none for a 2x2 table or without a
    // converged estimate (then df is 0 and the figures NaN).
    bool has_test = false;
    int df = 0;
    double G2 = kNA, X2 = kNA, p_G2 = kNA, p_X2 = kNA;
    std::string test_message;  // why there is no test, or part of it is missing; "" when it is whole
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

// How one chain moved.
struct ChainResult {
    // The walk's accepted moves of each parameter (in the order of
    // PairResult::parameters), out of walk_sweeps moves of each: one per
    // iteration of the walk, one per sweep of the independence sampler.
    std::vector<long long> walk_accepted;
    long long walk_sweeps = 0;
    // The independence sampler's whole-vector proposals (none for the walk).
    long long independence_proposed = 0;
    long long independence_accepted = 0;
};

struct PairResult {
    int Kx = 0, Ky = 0, N = 0;
    std::vector<long long> counts;  // the table, Kx x Ky, row after row
    double correlation = kNA;  // Pearson's of the codes, the walk's starting rho
    std::vector<ParameterResult> parameters;  // rho, then Cx[0..Kx-2], then Cy[0..Ky-2]
    bool converged = false;                    // every parameter passes the rule
    bool tuning_settled = false;               // the adaptive stage reached the band (or was not needed)
    int adaptive_trials = 0;                   // trials the adaptive stage ran (0: none was needed)
    std::vector<double> proposal_scales;       // the walk's, per parameter, as the adaptive stage left them
    MlResult ml;
    Draws draws;
    std::vector<ChainResult> chains;
    Settings settings;                         // as the run took them
    SamplerKind sampler = SamplerKind::Walk;   // how the chains moved
    std::string sampler_note;                  // where the proposal came from, or why the walk ran
    int chain_length = 0;                      // kept draws per chain, extensions included
    double acceptance_independence = kNA;      // of whole-vector proposals (NaN for the walk)
    double acceptance_walk = kNA;              // of walk moves, over the parameters
    long long nan_cells = 0;                   // cell probabilities that came out NaN (0 on a sound run)
    // Quadrature runs: the cells with observations (x's category, y's, from
    // 1) that the quadrature cannot resolve at the posterior medians, which it
    // took from the accurate form there.
    std::vector<std::pair<int, int>> unresolved_cells;
    // One line each: first the input's (input_warnings of them: inner
    // categories nobody gave), then the run's (an adaptive stage that did not
    // settle, NaN or unresolved cells).
    std::vector<std::string> warnings;
    int input_warnings = 0;
    // The summary table and the maximum-likelihood block, as polychoric-cli
    // prints them (for a binding's print method).
    std::string text;
};

// One parameter's pooled draws (chain after chain), sorted: what the
// posterior drawings and the quantiles are read from.
std::vector<double> sorted_draws(const Draws& draws, int parameter);

}  // namespace polychoric::api
