// The records of one analysis run: what it read, how the adaptive stage went,
// every kept draw, the summaries and the convergence diagnostics. The report,
// the summary table, the JSON document and the draws file are all written
// from these records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cellprob/cell_method.hpp"
#include "mcmc/independence_sampler.hpp"
#include "ml/polychoric_ml.hpp"
#include "posterior/diagnostics.hpp"
#include "posterior/draws.hpp"

namespace polychoric {

struct ParameterSummary {
    std::string name;  // "rho", "Cx[0]", ...
    double mean, Q1, median, Q3, lower, upper;
};

struct ParameterDiagnostics {
    std::string name;  // "rho", "Cx[0]", ...
    Diagnostics d;     // NaN where a value is not available (a constant chain, say)
};

struct AdaptiveTrial {
    int label;  // chk_adap shown at the trial's start
    double init_rho;
    std::vector<double> init_Cx, init_Cy;
    double sgm_rho;
    std::vector<double> sgmCx, sgmCy;
    int cnt_rho;
    std::vector<int> cntCx, cntCy;
    double mean_rho;
    std::vector<double> mean_Cx, mean_Cy;
    int outside;  // chk_adap after the trial
};

// How one main-run chain moved (its draws are in RunResult::draws).
struct ChainMoves {
    int cnt_rho = 0;
    std::vector<int> cntCx, cntCy;
    // The walk's moves: iterations of the walk itself, or the sweeps the
    // independence sampler made between its proposals.
    std::int64_t walk_sweeps = 0;
    // The independence sampler's whole-vector proposals (none for the walk).
    std::int64_t independence_proposed = 0;
    std::int64_t independence_accepted = 0;
};

// One drawing of the posterior density: its bandwidth and the mode it found.
struct Drawing {
    double kw;
    double rho_MAP;
};

// The sampler note of a run with quadrature cells, which always walk.
inline constexpr const char* kQuadratureWalkNote = "the walk: the quadrature always runs it";

struct RunResult {
    std::string input_path;   // full path, for the JSON document
    std::string report_path;  // full path
    int Kx = 0, Ky = 0, N = 0;
    std::string x_name, y_name;
    std::vector<int> X, Y;
    double correlation = 0.0;
    std::vector<std::string> warnings;
    std::vector<AdaptiveTrial> trials;
    bool tuning_settled = false;
    double sgm_rho = 0.0;
    std::vector<double> sgmCx, sgmCy;
    // The main run's kept draws, t = 1 .. iterations of every chain (the
    // starting values are left out): rho, Cx[0..Kx-2], Cy[0..Ky-2].
    Draws draws;
    std::vector<ChainMoves> chains;  // chain by chain, as draws.chains
    std::vector<double> smpls_rho;  // pooled and sorted
    std::vector<std::vector<double>> smpls_Cx, smpls_Cy;
    std::vector<ParameterSummary> summaries;
    std::vector<ParameterDiagnostics> diagnostics;  // in the order of summaries
    std::vector<Drawing> drawings;
    cmmn::CellMethodKind cells = cmmn::CellMethodKind::Quadrature;  // how the chains computed their cells
    MyMCMC::SamplerKind sampler = MyMCMC::SamplerKind::Walk;        // how they moved
    // Where the independence sampler's proposal came from, or why the walk
    // ran instead of it; kQuadratureWalkNote for the quadrature's walk; empty
    // for a walk that was asked for.
    std::string sampler_note;
    int chain_length = 0;  // kept draws per chain, extensions included
    int checkpoints = 0;   // the independence chains' checkpoints looked at (their diagnostics computed)
    std::optional<ml::MlResult> ml;  // the maximum-likelihood analysis, unless it was turned off

    // For the benchmarks: wall and processor (all threads) seconds.
    double adaptive_seconds = 0.0;
    double adaptive_cpu_seconds = 0.0;
    double main_seconds = 0.0;
    double main_cpu_seconds = 0.0;
    std::int64_t rectangles = 0;
    // Cell probabilities that came out NaN in any chain or trial: each was
    // taken as the floor probability (its proposal rejected). 0 on every
    // sound run; more is said in warnings.
    std::int64_t nan_cells = 0;
    // Quadrature runs: the cells with observations the quadrature cannot
    // resolve at the posterior medians (row, column from 0), which it took
    // from the accurate form there (cellprob/cell_method.hpp); said in
    // warnings and in the summary table.
    std::vector<std::pair<int, int>> unresolved_cells;
};

// What a run starts from: Kx x Ky categories, the observations' codes (1..Kx,
// 1..Ky) in order, and their Pearson correlation, summed in that order (the
// walk's first rho: the same codes in another order are other bits).
RunResult run_input(int Kx, int Ky, std::vector<int> X, std::vector<int> Y);

// The warning of a run whose cells came out NaN n times (n > 0), and whether
// a warning is that one (a matrix counts its pairs with it).
std::string nan_cells_warning(std::int64_t n);
bool is_nan_cells_warning(const std::string& text);

// The warning of a quadrature run with cells it cannot resolve (cells not
// empty; 1-based in the text, as the table's categories).
std::string unresolved_cells_warning(const std::vector<std::pair<int, int>>& cells);

// The sampler note of a run whose independence chains accepted `accepted` of
// the `proposed` whole-vector proposals of their first `iterations` kept
// iterations, below the fraction `least`, and walked instead; `source` is the
// note that said where the proposal came from ("proposal from ..."). Whether
// a note is one (a matrix counts its pairs with it).
std::string low_acceptance_note(const std::string& source, std::int64_t accepted, std::int64_t proposed,
                                double least, int iterations);
bool is_low_acceptance_note(const std::string& note);

// A table's parameters as the draws and the summaries name them: rho,
// Cx[0..Kx-2], Cy[0..Ky-2].
std::vector<std::string> table_parameter_names(int Kx, int Ky);

// From the main run's chains, before pooling: rho, then the row thresholds,
// then the column thresholds, named as in summaries. sorted, when given,
// receives each parameter's pooled draws (chain after chain) sorted
// ascending, in the same order.
std::vector<ParameterDiagnostics> run_diagnostics(const RunResult& r,
                                                  std::vector<std::vector<double>>* sorted = nullptr);
// The same with the median's precision alone (median_figures), of the first
// `parameters` parameters.
std::vector<ParameterDiagnostics> run_median_figures(const RunResult& r, int parameters);

// The parameter that speaks worst for the chains by one figure, and that
// figure: a value not available before any, then the largest R-hat or the
// smallest ESS (the smaller of bulk and tail); the first among equals. No
// name when there are no parameters.
struct WorstFigure {
    std::string name;
    double value = Diagnostics::kNA;
};
WorstFigure worst_rhat(const std::vector<ParameterDiagnostics>& all);
WorstFigure smallest_ess(const std::vector<ParameterDiagnostics>& all);

// Whether every parameter passes the rule (diagnostics_pass).
bool all_pass(const std::vector<ParameterDiagnostics>& all);

// The chains' acceptance rates: of the independence sampler's whole-vector
// proposals, and of the walk's moves over every parameter (NaN where there
// were none).
struct AcceptanceRates {
    double independence = Diagnostics::kNA;
    double walk = Diagnostics::kNA;
};
AcceptanceRates acceptance_rates(const std::vector<ChainMoves>& chains);

}  // namespace polychoric
