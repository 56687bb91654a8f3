// The statistics a structural equation program's weighted least squares
// estimators for ordinal items (lavaan's WLSMV, DWLS) start from, from
// respondents x items codes in memory: every item's thresholds, the two-step
// polychoric correlations shared across pairs (pairwise deletion), and their
// asymptotic covariance matrix Gamma (lavaan's NACOV), in lavaan's order.
// Plain values only: a binding needs nothing but the api/ headers.
//
//   polychoric::api::ItemsInput in{{"A1", "A2", "A3"}, 200, codes, -9};
//   polychoric::api::SemResult s = polychoric::api::run_sem(in);
//   // s.names[k] labels row and column k of s.gamma (s.dimension() squared)
//
// The estimates: each item's thresholds are the normal quantiles of its
// cumulative answer proportions among everyone who answered it; each pair's
// correlation maximises the pair's likelihood (the respondents who answered
// both) in rho with both items' thresholds held at those values. Gamma =
// N B^-1 (S'S) B^-T from the respondents' scores (zero where one did not
// answer), N the respondents who answered at least one item, as lavaan counts
// them (it leaves empty cases out). See sem/sem_statistics.hpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "api/cancel.hpp"
#include "api/errors.hpp"
#include "api/items.hpp"
#include "api/progress.hpp"

namespace polychoric::api {

struct SemSettings {
    int threads = 0;  // threads computing (0: one per core); the results do not depend on it
};

struct SemResult {
    std::vector<std::string> items;  // as given, in order
    int N = 0;                       // respondents who answered at least one item
    int empty = 0;                   // respondents who answered none (not counted in N)
    // Every item's thresholds, item by item; their labels ("A1|t1") and the
    // 1-based position of their item (lavaan's th.idx).
    std::vector<double> thresholds;
    std::vector<std::string> threshold_names;
    std::vector<int> threshold_item;
    // Items x items, row after row, 1 on the diagonal.
    std::vector<double> correlations;
    // Per pair in lavaan's order ((1,2), (1,3), ..., (2,3), ...): the
    // respondents who answered both.
    std::vector<int> joint;
    // The labels of Gamma's rows and columns: the thresholds, then the
    // correlations column by column of the lower triangle ("A1~~A2", "A1~~A3",
    // ..., "A2~~A3", ...).
    std::vector<std::string> names;
    std::vector<double> gamma;  // dimension() squared, symmetric
    std::vector<double> wls_v;  // 1 / diag(Gamma): the diagonal of the DWLS weight matrix
    std::vector<std::string> notes;

    std::size_t dimension() const { return names.size(); }
};

// Throws InputError naming the item or the pair where the statistics would
// have no value: an item with fewer than 2 categories (or more than 50), a
// pair that no respondent answered both items of, a correlation on the
// boundary (+-1); Cancelled (within a tenth of a second of cancel()),
// InternalError, std::bad_alloc, or what progress throws. progress gets Wait
// events only, so that a binding can look at its interpreter's interrupts.
SemResult run_sem(const ItemsInput& input, const SemSettings& settings = {}, const ProgressCallback& progress = {},
                  const CancelFlag& cancel = {});

}  // namespace polychoric::api
