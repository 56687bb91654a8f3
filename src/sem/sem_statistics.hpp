// What a structural equation program's weighted least squares estimators for
// ordinal items (WLSMV, DWLS; lavaan, Mplus) start from: every item's
// thresholds, the polychoric correlations, and the asymptotic covariance
// matrix of all of them together (Gamma, lavaan's NACOV), from the
// respondents' casewise scores (Muthen, B. (1984). A general structural
// equation model with dichotomous, ordered categorical, and continuous latent
// variable indicators. Psychometrika 49, 115-132).
//
// Two-step estimates shared across pairs, with pairwise deletion. Item j's
// thresholds are the normal quantiles of its cumulative answer proportions
// among everyone who answered it. Pair (i, j)'s correlation maximises the
// likelihood of the pair's table (the respondents who answered both) in rho
// alone, both items' thresholds held at those values (ml::rho_at_thresholds).
// This is neither the pair's full ML nor the matrix's per-pair two-step
// estimate, whose thresholds come from the pair's own margins.
//
// Gamma = N B^-1 (S'S) B^-T. Row n of S holds respondent n's scores: the
// derivatives of log P(own category) in every item's thresholds, item by
// item, then of every pair's log P(own cell) in its rho; zero where the
// respondent did not answer the item or the pair. B is block lower
// triangular: per item the block of S'S of its own threshold scores; the
// cross-products of each correlation's score with the derivatives of the same
// log P in its two items' thresholds; and the diagonal of the correlation
// scores' squares. No n - 1 correction. N counts the respondents who answered
// at least one item: those who answered none add nothing to any sum, and
// lavaan leaves such empty cases out as well.
//
// The order of every vector and matrix is lavaan's: the thresholds item by
// item ("A1|t1", "A1|t2", ..., then the next item), then the correlations
// column by column of the lower triangle ("A1~~A2", "A1~~A3", ..., "A2~~A3",
// ...), which is the matrix program's pair order too.
//
// How it is computed. A respondent's scores depend on nothing but their own
// categories, and B on sums over cells: so the scores are computed per cell of
// each item and each pair, never per respondent, and B from the items' and
// pairs' tables. B^-1 maps a respondent's score vector to z = B^-1 s, whose
// entry for pair (i, j) is again a function of the respondent's categories of
// i and j alone (missing being a category of its own); so Gamma = N Z'Z, with
// each row of Z looked up from the tables. Respondents with the same answers
// share one row, weighted (sqrt(w) z). Z'Z is taken with Eigen's matrix
// products over blocks of rows (Z is never held whole), on tiles of Gamma
// that the threads share; each tile adds the blocks in row order, so Gamma is
// the same bits whatever the number of threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "matrix/items_table.hpp"

namespace polychoric::sem {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct SemItem {
    int item = 0;          // position in the ItemsTable
    std::string name;
    int answered = 0;
    std::vector<int> counts;         // per category, 1..K
    std::vector<double> thresholds;  // K - 1, increasing
};

struct SemPair {
    int i = 0;  // positions in SemStatistics::items, i < j
    int j = 0;
    int joint = 0;  // respondents who answered both
    double rho = kNaN;
    // Empty when rho was estimated; else why not (one line naming the pair).
    std::string problem;
};

struct SemOptions {
    int threads = 1;  // threads computing (1: the caller's alone); the results do not depend on it
    bool gamma = true;  // false: the estimates only
    // When given and set, the computation stops and throws MyMCMC::RunCancelled.
    const std::atomic<bool>* stop = nullptr;
};

struct SemStatistics {
    std::vector<SemItem> items;  // the usable items of the table, in its order
    std::vector<SemPair> pairs;  // (0,1), (0,2), ..., (0,p-1), (1,2), ...: lavaan's order
    int N = 0;                   // respondents who answered at least one of the items
    int empty = 0;               // respondents who answered none
    // Labels of the statistics and their estimates, in Gamma's order:
    // thresholds ("A1|t1"), then correlations ("A1~~A2").
    std::vector<std::string> names;
    std::vector<double> estimates;
    std::vector<int> threshold_item;  // per threshold, its item's position in items (lavaan's th.idx - 1)
    // names.size() squared, symmetric (so column after column is row after
    // row); a pair without an estimate has NaN in its row and column. Empty
    // when SemOptions::gamma is false.
    std::vector<double> gamma;
    // One line each, naming the item or the pair: items of the table left
    // out (not usable), pairs without an estimate (NaN wherever they appear).
    std::vector<std::string> problems;

    std::size_t thresholds() const { return threshold_item.size(); }
    std::size_t dimension() const { return names.size(); }
    // Items x items, 1 on the diagonal, NaN for a pair without an estimate.
    std::vector<std::vector<double>> correlations() const;
};

// The statistics of the table's usable items. std::invalid_argument for fewer
// than 2 usable items; std::bad_alloc; MyMCMC::RunCancelled when stopped.
SemStatistics sem_statistics(const matrix::ItemsTable& table, const SemOptions& options = {});

}  // namespace polychoric::sem
