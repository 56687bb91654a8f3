// The Cholesky factorisation of the matrices kept as plain row-major vectors:
// the ML fit's Newton steps and standard errors, and the questionnaire
// simulator's correlations. The independence sampler, which works in Eigen's
// types, uses Eigen's LLT.
//
// Why not Eigen's LLT here too: it sums in another order (in blocks, with
// vector instructions), so its factor differs in the last bits. Measured on
// 3000 random tables (2..8 x 2..8): the ML covariance moved by up to 1e-10
// relative, the standard errors by up to 4e-13, rho by up to 4e-15, the
// thresholds by up to 2e-12; no status or step count changed. But the
// closed-form sampler draws its proposals from the ML fit, so those last bits
// reach the draws: every output of the 25-item matrix and of the closed-form
// demo run changed bytes. This loop, row by row in index order, is what the
// pinned outputs were computed with.
#pragma once

#include <vector>

namespace cmmn {

// In place: the lower triangle of the n x n row-major matrix m (only that
// triangle is read) becomes L with L L^T = m; the upper triangle is left as it
// was. False, with m half done, when m is not numerically positive definite: a
// pivot (the diagonal entry less the squares before it) that is not finite or
// not above min_pivot_ratio times that diagonal entry.
bool cholesky_in_place(std::vector<double>& m, int n, double min_pivot_ratio = 0.0);

// x with L L^T x = rhs, L the lower triangle that cholesky_in_place() left.
std::vector<double> cholesky_solve(const std::vector<double>& l, int n, std::vector<double> rhs);

}  // namespace cmmn
