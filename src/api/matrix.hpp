// A correlation matrix from memory: respondents x items integer codes, every
// pair of items run as polychoric-matrix runs it, with the same bits (its
// matrix.csv written from this result by matrix::matrix_csv is the program's).
//
//   polychoric::api::ItemsInput in;
//   in.names = {"A1", "A2", "A3"};
//   in.respondents = 200;
//   in.codes = ...;             // row after row: codes[r * 3 + j]
//   in.missing = -9;            // the code that means no answer
//   auto m = polychoric::api::run_matrix(in, {}, on_progress, stop);
//   double r12 = m.median[0][1];
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/cancel.hpp"
#include "api/errors.hpp"
#include "api/items.hpp"
#include "api/progress.hpp"
#include "api/results.hpp"
#include "api/settings.hpp"
#include "matrix/items_table.hpp"
#include "matrix/matrix_outputs.hpp"
#include "matrix/pair_record.hpp"

namespace polychoric::api {

struct MatrixResult {
    matrix::ItemsTable table;                // the items as the matrix program reads them
    std::vector<matrix::PairRecord> records; // records[p]: pair p, every pair of the items in order
    // Item by item (NaN where a pair has no figure, 1 on a usable item's diagonal).
    matrix::SquareMatrix median, mean, ml, se, lower, upper;
    std::vector<std::vector<int>> n;         // respondents who answered both
    std::vector<std::vector<bool>> converged;
    matrix::EigenCheck eigen;                // of the median matrix
    matrix::MatrixSummary summary;
    std::vector<std::string> warnings;       // the table's and the pairs', one line each
};

// The first call sets glibc to keep the memory freed between pairs in the
// process (a few tens of MB) rather than fault it in again for every pair,
// as polychoric-matrix does (matrix::keep_memory_between_pairs).
// Throws InputError naming the item (column) or row, Cancelled (within a
// tenth of a second of cancel(), every thread ended), InternalError,
// std::bad_alloc, or what progress throws.
MatrixResult run_matrix(const ItemsInput& input, const Settings& settings = {}, const ProgressCallback& progress = {},
                        const CancelFlag& cancel = {});

}  // namespace polychoric::api
