// The nearest correlation matrix. A matrix of pairwise correlations, each
// estimated on its own, need not be positive semidefinite, and a factor
// analysis or a structural equation model refuses one that is not. Given a
// symmetric n x n matrix A, elementwise weights H >= 0 and a floor delta in
// [0, 1), this finds the matrix X with unit diagonal and every eigenvalue at
// least delta that minimises the weighted Frobenius distance
//
//     || H o (X - A) ||_F        (o: the elementwise product).
//
// Only the off-diagonal entries matter: the diagonal of A is replaced by 1
// (it must still be a number: a NaN there is an item without a value, not a
// pair) and the diagonal of H is not read. A NaN off the diagonal of A is a
// pair without a value: its weight is 0, whatever H says there, and X gets
// whatever value suits the other pairs.
//
// Two methods, both convergent to the weighted optimum:
//  - H all ones, or of rank one off the diagonal (H_ij = h_i h_j, which is
//    Higham's W-norm with W = diag(h^2)): Higham's alternating projections
//    with Dykstra's correction (Higham, N. J. (2002). Computing the nearest
//    correlation matrix - a problem from finance. IMA Journal of Numerical
//    Analysis 22(3), 329-343, Algorithm 3.3), in the coordinates D A D with
//    D = diag(h), where the weighted problem is the plain one.
//  - Any other H (pairs without a value included): ADMM, the alternating
//    direction method of multipliers, splitting the weighted fit with unit
//    diagonal from the eigenvalue floor (Boyd, Parikh, Chu, Peleato and
//    Eckstein (2011). Distributed optimization and statistical learning via
//    the alternating direction method of multipliers. Foundations and Trends
//    in Machine Learning 3(1), 1-122). Each step is the elementwise weighted
//    fit and one eigendecomposition, as in Higham's method; it converges for
//    every H >= 0 with any fixed penalty (the problem is convex and Slater's
//    condition holds: the identity is strictly feasible), where the dual
//    Newton method of Qi and Sun needs H > 0 and, for general H, an inner
//    conjugate-gradient solve at every step. The penalty is rank-one scaled
//    to the weights (the metric that makes a rank-one H the plain problem),
//    and the iteration, which is Douglas-Rachford splitting, is sped up by
//    Anderson acceleration with the safeguard of Zhang, O'Donoghue and Boyd
//    (2020, Globally convergent type-I Anderson acceleration for nonsmooth
//    fixed-point iterations. SIAM Journal on Optimization 30(4), 3170-3197):
//    an accelerated step is kept only when its residual falls below both the
//    last one and a summable bound, so the plain iteration's convergence
//    stands. Pairs without a value make the problem degenerate, where plain
//    ADMM slows to a sublinear crawl; the acceleration cuts such runs some
//    tenfold.
//
// The answer comes with a certificate of optimality that the caller can check
// on its own: the dual matrix
//
//     Z = offdiag(H o H o (X - A)) + diag(d)
//
// is positive semidefinite and Z (X - delta I) = 0. These are the
// Karush-Kuhn-Tucker conditions of the problem (convex, so they suffice): X is
// feasible by construction, and no feasible matrix is nearer. d is the
// diagonal that makes Z (X - delta I) smallest, row by row in least squares.
// The iteration stops once both residuals, relative to the largest squared
// weight (the problem does not change when H is scaled, Z scales with H^2),
// are below the tolerance. X is always a correlation matrix with eigenvalues
// of at least delta: the last iterate that meets the floor is rescaled to a
// unit diagonal, which keeps it above the floor (and a shift of the order of
// rounding, where rounding took the smallest eigenvalue below delta), even when
// the iteration ran out of steps.
//
// Matrices are plain row-major vectors here (as in cholesky.hpp); Eigen does
// the work inside. Its eigensolver and products are deterministic for a given
// build: the same input gives the same bits.
#pragma once

#include <functional>
#include <limits>
#include <vector>

namespace cmmn {

struct NearestCorrelationOptions {
    double min_eigenvalue = 0.0;  // delta, from 0 up to (not including) 1
    // Of the certificate's residuals (largest |Z (X - delta I)| and the
    // negative part of Z's smallest eigenvalue), relative to the largest
    // squared weight.
    double tolerance = 1e-10;
    int max_iterations = 10000;  // eigendecompositions
    // Called before every iteration but the first (each some tens of
    // microseconds for 25 items, milliseconds for 200): what it throws ends
    // the computation and leaves here as it is.
    std::function<void()> check;
};

enum class NearestMethod {
    None,     // nothing to do: A already was such a matrix, or no pair had weight
    Dykstra,  // H all ones or of rank one: alternating projections
    Admm,     // any other H
};

// "none", "dykstra", "admm".
const char* nearest_method_name(NearestMethod m);

struct NearestCorrelation {
    static constexpr double kNA = std::numeric_limits<double>::quiet_NaN();

    int n = 0;
    std::vector<double> x;  // n x n, row after row: the nearest correlation matrix
    std::vector<double> z;  // n x n: the certificate's Z, for the weights as given
    std::vector<double> d;  // Z's diagonal
    NearestMethod method = NearestMethod::None;
    int iterations = 0;
    bool converged = false;  // both certificate residuals below the tolerance
    // Where the iteration stopped: how far its eigenvalue-floored iterate
    // was from a unit diagonal and from the weighted fit (largest entry), and
    // how far the fit's stationarity was from its dual (relative, as above).
    double primal_residual = kNA;
    double dual_residual = kNA;
    // The certificate, relative to weight_scale: largest |(Z (X - delta I))_ij|,
    // and max(0, -smallest eigenvalue of Z).
    double complementarity = kNA;
    double dual_infeasibility = kNA;
    double weight_scale = kNA;         // the largest squared weight of a pair with a value
    double smallest_eigenvalue = kNA;  // of x
    double distance = kNA;             // || H o (X - A) ||_F over the pairs with a value
};

// a: n x n, row after row. weights: empty (every weight 1) or n x n.
// std::invalid_argument, with a message naming the entry (row and column
// counted from 1), for a matrix that is empty, of the wrong size or not
// symmetric (beyond 1e-12; within it the two sides are averaged), a diagonal
// entry that is not a number, an off-diagonal entry beyond [-1, 1], a weight
// of a pair with a value that is negative, infinite, NaN or not symmetric, and
// options out of range.
NearestCorrelation nearest_correlation(int n, const std::vector<double>& a, const std::vector<double>& weights = {},
                                       const NearestCorrelationOptions& options = {});

}  // namespace cmmn
