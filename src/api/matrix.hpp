// A correlation matrix from memory: respondents x items integer codes, every
// pair of items run as polychoric-matrix runs it, with the same bits (the
// files matrix_files makes of the result are the program's).
//
//   polychoric::api::ItemsInput in;
//   in.names = {"A1", "A2", "A3"};
//   in.respondents = 200;
//   in.codes = ...;             // row after row: codes[r * 3 + j]
//   in.missing = -9;            // the code that means no answer
//   auto m = polychoric::api::run_matrix(in, {}, on_progress, stop);
//   double r12 = m.median[0][1];
//
// Plain values only: the items as the matrix program reads them, every pair's
// record, the matrices, the eigenvalue check and the repair, the summary.
#pragma once

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "api/cancel.hpp"
#include "api/errors.hpp"
#include "api/items.hpp"
#include "api/progress.hpp"
#include "api/results.hpp"
#include "api/settings.hpp"

namespace polychoric::api {

// One item as the matrix program reads it.
struct ItemResult {
    std::string name;      // UTF-8
    int column = 0;        // 0-based position among the items given
    std::string skipped;   // empty when usable; else why not ("only one observed code (3)")
    std::vector<int> codes;  // codes[k - 1]: the code of category k, increasing
    int answered = 0;      // respondents with a category (a value, for a continuous column)
    bool continuous = false;  // a continuous column: no codes

    bool usable() const { return skipped.empty(); }
};

enum class PairStatus {
    Done,     // sampled (and the ML fitted, unless turned off)
    Skipped,  // too few respondents answered both items: never run
    Refused,  // the pair's data cannot be modelled, or its run failed: reason says why
};

// The sampler of a pair whose run computed no posterior (Settings::mcmc off):
// its posterior figures are NaN, and it passes no rule.
inline constexpr const char* kNoPosterior = "none";

// One pair of items: a row of pairs.csv (every field of the program's record
// of the pair; NaN where a figure is not available).
struct PairRecord {
    int index = 0;  // position in the pair list
    // "polychoric", "polyserial" (a continuous column and an item), "pearson"
    // (two continuous columns).
    std::string kind = "polychoric";
    int i = 0;      // item positions, i < j
    int j = 0;
    std::string x_name, y_name;
    int N = 0;           // respondents who answered both
    int Kx = 0, Ky = 0;  // categories of each item among them (0 when not built)
    std::vector<int> x_codes, y_codes;  // x_codes[k - 1]: the item's code of the pair's category k
    PairStatus status = PairStatus::Skipped;
    std::string reason;              // why a pair was skipped or refused; empty when done
    std::vector<std::string> notes;  // what was done with the pair's categories
    // rho's posterior and the chains' diagnostics.
    double mean = kNA, median = kNA, sd = kNA, q025 = kNA, q975 = kNA;
    double rhat = kNA, ess_bulk = kNA, ess_tail = kNA;
    // Over rho and every threshold: the largest R-hat and the smallest ESS,
    // with the parameter's name.
    double worst_rhat = kNA;
    std::string worst_rhat_name;
    double min_ess = kNA;
    std::string min_ess_name;
    bool converged = false;
    bool tuning_settled = false;
    std::string sampler;  // "walk", "independence"
    std::string sampler_note;
    int chain_length = 0;
    double acceptance_independence = kNA;
    double acceptance_walk = kNA;
    // Maximum likelihood: ml_status is empty when the ML was not asked for.
    std::string ml_status;
    std::string ml_message;
    double ml_rho = kNA, ml_se = kNA;
    double G2 = kNA, X2 = kNA;
    int df = 0;  // 0: no test
    double p_G2 = kNA, p_X2 = kNA;
    double twostep_rho = kNA, twostep_se = kNA;
    std::vector<std::string> warnings;

    // A done pair whose chains ran (not one of an ML-only run).
    bool has_posterior() const { return status == PairStatus::Done && sampler != kNoPosterior; }
};

using SquareMatrix = std::vector<std::vector<double>>;

// The eigenvalues of the posterior-median matrix, over the largest set of
// items whose pairs all have a value.
struct EigenCheck {
    std::vector<int> items;     // the items the eigenvalues are over (positions)
    std::vector<int> left_out;  // items left out for pairs without a value
    std::vector<double> eigenvalues;  // increasing
    double smallest = kNA;
    double tolerance = kNA;     // how far above 0 the smallest must lie to count
    bool positive_definite = false;
};

// The repair of a median matrix that is not positive definite: the nearest
// correlation matrix with eigenvalues at least min_eigenvalue, each pair
// weighted by 1 / its posterior sd.
struct MatrixRepair {
    bool attempted = false;  // the median matrix was not positive definite
    bool made = false;       // and the repaired matrix is there
    std::string problem;     // why not, when attempted but not made
    double min_eigenvalue = kNA;
    std::vector<int> items;  // the items it is over
    SquareMatrix matrix;     // item by item; NaN along the items it is not over
    std::vector<std::pair<int, int>> filled;  // pairs without an estimate that it gave a value
    double smallest_eigenvalue = kNA;
    double largest_change = kNA;  // of an estimated pair, between items largest_i and largest_j
    int largest_i = -1;
    int largest_j = -1;
    double change_in_sds = kNA;
    std::string method;  // "dykstra", "admm"
    int iterations = 0;
    bool converged = false;
    double complementarity = kNA;
    double dual_infeasibility = kNA;
};

// What became of the pairs, as polychoric-matrix's summary counts them.
struct MatrixSummary {
    int items = 0;
    int items_skipped = 0;
    int pairs = 0;
    int done = 0;
    int skipped = 0;
    int refused = 0;
    std::vector<int> not_converged;  // indices of done pairs failing the rule
    int rho_not_converged = 0;
    int unsettled = 0;
    int ml_missing = 0;
    int nan_cells = 0;
    int independence_ml = 0;
    int independence_pilot = 0;
    int walk_fallback = 0;
    int walk_low_acceptance = 0;
    int walk = 0;
    int model_walk = 0;  // polyserial and Pearson pairs, sampled by the walk through their model
    int polyserial = 0;  // pairs of each kind but polychoric (the rest)
    int pearson = 0;
    int extended = 0;
    int longest_chain = 0;
    // false: the done pairs have no posterior (an ML-only run); the counts of
    // chains above stay 0 and the eigenvalues are the ML matrix's.
    bool posterior = true;
    EigenCheck eigen;
    MatrixRepair repair;
    std::string text;  // the lines polychoric-matrix prints
};

struct MatrixResult {
    // The items as the matrix program reads them, usable or not; what was
    // done with their codes (notes) and the items left out (item_warnings);
    // how their text was read (results.json says so).
    std::vector<ItemResult> items;
    int respondents = 0;
    std::vector<std::string> notes;
    std::vector<std::string> item_warnings;
    std::string encoding;
    char separator = ',';
    std::vector<PairRecord> records;  // records[p]: pair p, every pair of the items in order
    // Item by item (NaN where a pair has no figure, 1 on a usable item's diagonal).
    SquareMatrix median, mean, ml, se, lower, upper;
    std::vector<std::vector<int>> n;  // respondents who answered both
    std::vector<std::vector<bool>> converged;
    EigenCheck eigen;  // of the median matrix (summary.eigen)
    MatrixSummary summary;
    std::vector<std::string> warnings;  // the items', the pairs', one line each
};

// The first call sets glibc to keep the memory freed between pairs in the
// process (a few tens of MB) rather than fault it in again for every pair,
// as polychoric-matrix does (matrix::keep_memory_between_pairs).
// Throws InputError naming the item (column) or row, Cancelled (within a
// tenth of a second of cancel(), every thread ended), InternalError,
// std::bad_alloc, or what progress throws.
MatrixResult run_matrix(const ItemsInput& input, const Settings& settings = {}, const ProgressCallback& progress = {},
                        const CancelFlag& cancel = {});

// A file of the program's output folder.
struct OutputFile {
    std::string name;
    std::string bytes;
};

// The files polychoric-matrix writes for the result, in its order and with
// its bytes (matrix.csv, matrix_mean.csv, matrix_ml.csv, matrix_repaired.csv
// when there is a repair, pairs.csv, results.json), the settings being the
// run's; results.json names input_path as the items file.
std::vector<OutputFile> matrix_files(const MatrixResult& result, const Settings& settings,
                                     const std::string& input_path);

}  // namespace polychoric::api
