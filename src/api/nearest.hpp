// The nearest correlation matrix of any matrix, from memory: the routine the
// matrix program repairs its matrices with (numerics/nearest_correlation.hpp),
// in plain values for the bindings.
//
//   polychoric::api::NearestInput in;
//   in.rows = in.cols = 3;
//   in.values = {1, 1, 0, 1, 1, 1, 0, 1, 1};   // row after row
//   in.min_eigenvalue = 0.01;
//   auto r = polychoric::api::nearest_correlation(in);
//   double x12 = r.matrix[1];
//
// Only the off-diagonal entries matter. A NaN there is a pair without a value
// (its weight is 0); the diagonal must be numbers (it is taken as 1), and the
// weights' diagonal is not read. The answer X has a unit diagonal and every
// eigenvalue at least min_eigenvalue, and minimises || H o (X - A) ||_F; its
// certificate Z = offdiag(H o H o (X - A)) + diag(d) is positive semidefinite
// with Z (X - min_eigenvalue I) = 0, to the tolerance relative to the largest
// squared weight (converged says whether it got there within max_iterations;
// X is a correlation matrix above the floor either way).
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "api/cancel.hpp"
#include "api/errors.hpp"
#include "api/progress.hpp"

namespace polychoric::api {

struct NearestInput {
    int rows = 0;
    int cols = 0;
    std::vector<double> values;  // rows x cols, row after row
    // None (every weight 1), or weight_rows x weight_cols, row after row.
    int weight_rows = 0;
    int weight_cols = 0;
    std::vector<double> weights;
    double min_eigenvalue = 0.0;  // from 0 up to (not including) 1
    double tolerance = 1e-10;
    int max_iterations = 10000;
};

struct NearestResult {
    static constexpr double kNA = std::numeric_limits<double>::quiet_NaN();

    int n = 0;
    std::vector<double> matrix;         // n x n, row after row
    std::vector<double> dual;           // the certificate's Z, n x n
    std::vector<double> dual_diagonal;  // its diagonal d
    std::string method;                 // "none" (nothing to do), "dykstra" (weights all ones or of rank one), "admm"
    int iterations = 0;
    bool converged = false;
    double primal_residual = kNA;
    double dual_residual = kNA;
    double complementarity = kNA;     // largest |Z (X - delta I)|, over weight_scale
    double dual_infeasibility = kNA;  // max(0, -smallest eigenvalue of Z), over weight_scale
    double weight_scale = kNA;        // the largest squared weight of a pair with a value
    double smallest_eigenvalue = kNA;
    double distance = kNA;  // || H o (X - A) ||_F
};

// The computation runs on the calling thread; progress gets a Stage::Wait
// event between iterations (tens of microseconds apart for 25 items, some
// milliseconds for 200: a binding looks at its interrupts there), and so does
// the cancel flag. Throws InputError
// for input that is refused (not square, not symmetric, a NaN on the
// diagonal, an entry beyond [-1, 1], a weight that is negative, ... : the
// message names the row and the column, counted from 1), Cancelled,
// InternalError, std::bad_alloc, or what progress throws.
NearestResult nearest_correlation(const NearestInput& input, const ProgressCallback& progress = {},
                                  const CancelFlag& cancel = {});

}  // namespace polychoric::api
