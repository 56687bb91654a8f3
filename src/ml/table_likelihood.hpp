// The log-likelihood of a Kx-by-Ky contingency table under the polychoric
// model, with its analytic gradient and Hessian, for maximum-likelihood fitting.
//
// Model (Olsson, U. (1979). Maximum likelihood estimation of the polychoric
// correlation coefficient. Psychometrika 44, 443-460): a latent standard
// bivariate normal pair (X, Y) with correlation rho, cut by increasing
// thresholds a_1 < ... < a_{Kx-1} and b_1 < ... < b_{Ky-1}, with a_0 = b_0 =
// -inf and a_Kx = b_Ky = +inf. Row k, column h (0-based) is the cell
// a_k < X <= a_{k+1}, b_h < Y <= b_{h+1}, of probability
//   P_kh = F(a_{k+1}, b_{h+1}) - F(a_k, b_{h+1}) - F(a_{k+1}, b_h) + F(a_k, b_h),
// F the bivariate normal distribution function; the log-likelihood is
// sum n_kh log P_kh.
//
// Parameters come as one vector theta = (rho, a_1..a_{Kx-1}, b_1..b_{Ky-1}),
// Kx + Ky - 1 values. An evaluation takes F once at each of the (Kx-1)(Ky-1)
// interior corners and once at each margin corner (Phi(a_k), Phi(b_h)), and
// forms the cells from that grid. The plain four-corner difference carries the
// absolute error of F (about 2e-16), so a cell loses relative accuracy when it
// is much smaller than its largest corner value (a thin cell, or one in the
// upper tail where F is near 1) or lies deeper in a tail than Genz's rules
// resolve; a cell with counts is then taken from cmmn::bvn_cell, the same
// computation the closed-form chains use: the reflected quadrant difference,
// or the conditional normal integrated in log space, relatively accurate
// however small (its logarithm is kept, so that a cell of 1e-300 or less
// still has its digits). A cell without counts enters only the expected
// information, and keeps the difference (the reflected one where it has
// cancelled).
//
// Derivatives (Olsson 1979, eqs. 8-10, carried to second order) are taken
// cell by cell, because a cell with counts and a tiny probability multiplies
// its derivatives by n / P: they must be relatively accurate, not only
// absolutely. With s^2 = 1 - rho^2 and phi2 the bivariate normal density
// (Plackett: dF/drho = phi2), a cell's derivative in an edge threshold is the
// integral of phi2 along that edge,
//   E = phi(a) (Phi((b_{h+1} - rho a)/s) - Phi((b_h - rho a)/s)),
// from bvn_cdf_dh, taken as a difference of upper tails when the edge lies
// above the conditional mean (for a cell integrated in log space, E / P and
// phi2 / P come from their logarithms); all else is phi2 at the cell's corners:
//   d2P/da2 = -a E -+ rho (phi2 at the edge's two ends),  d2P/da db = +-phi2,
//   d2P/da drho = +-phi2 (rho b - a)/s^2 at each end,
//   d2P/drho2 = +-phi2 (rho/s^2 + ab/s^2 - rho (a^2 - 2 rho ab + b^2)/s^4),
// with the signs of the corners in P. The Hessian is
// sum n/P (d2P - dP dP^T / P); the expected (Fisher) information
// N sum dP dP^T / P is returned too, for steps where the Hessian is not
// negative definite.
#pragma once

#include <span>
#include <vector>

#include "numerics/bivariate_normal.hpp"

namespace polychoric::ml {

// Counts of a Kx-by-Ky table, row after row: row k holds category k+1 of X,
// column h category h+1 of Y.
struct Table {
    int Kx = 0;
    int Ky = 0;
    std::vector<int> counts;
    int n(int k, int h) const
    {
        return counts[static_cast<std::size_t>(k) * static_cast<std::size_t>(Ky) + static_cast<std::size_t>(h)];
    }
};

// A table given as rows of equal length (Kx rows, Ky columns). Rows of
// unequal length give Kx = Ky = 0, which every function here refuses.
Table table_from_rows(const std::vector<std::vector<int>>& rows);

// The table of N observations with 1-based codes X in 1..Kx and Y in 1..Ky;
// an observation with a code out of range is not counted.
Table table_from_codes(std::span<const int> X, std::span<const int> Y, int Kx, int Ky);

// Kx + Ky - 1: rho, then the Kx - 1 thresholds of X, then the Ky - 1 of Y.
inline int parameter_count(int Kx, int Ky) { return Kx + Ky - 1; }

struct Derivatives {
    double loglik = 0.0;
    std::vector<double> gradient;     // p values
    std::vector<double> hessian;      // p x p, row after row, observed
    std::vector<double> information;  // p x p, expected (Fisher) information
};

// Evaluates one table's log-likelihood again and again without allocating.
// Not safe to share between threads (it keeps the corner grid).
class TableLikelihood {
public:
    // Kx, Ky >= 2 and counts of size Kx*Ky are the caller's to check.
    explicit TableLikelihood(const Table& table);

    int parameters() const { return parameter_count(Kx_, Ky_); }

    // |rho| < 1, every threshold finite, both vectors strictly increasing.
    bool admissible(std::span<const double> theta) const;

    // sum n log P; -infinity when theta is not admissible or a cell with
    // counts has no probability.
    double loglik(std::span<const double> theta);

    // The log-likelihood (returned and stored in out) and, when it is
    // finite, its gradient, Hessian and expected information in out.
    double derivatives(std::span<const double> theta, Derivatives& out);

    // Every cell probability (row after row) and its logarithm, relatively
    // accurate however small (cmmn::bvn_rectangle_accurate), for the fit
    // statistics. Empty when theta is not admissible.
    std::vector<cmmn::CellProbability> cell_probabilities(std::span<const double> theta) const;

private:
    // Cell probabilities from the corner grid into P_; false when theta is
    // not admissible.
    bool fill_cells(std::span<const double> theta);
    double& F(int i, int j)
    {
        return F_[static_cast<std::size_t>(i) * static_cast<std::size_t>(Ky_ + 1) + static_cast<std::size_t>(j)];
    }

    int Kx_;
    int Ky_;
    std::vector<double> n_;  // counts as doubles
    double N_ = 0.0;
    double rho_ = 0.0;
    std::vector<double> A_;  // a_0 = -inf, a_1..a_{Kx-1}, a_Kx = +inf
    std::vector<double> B_;
    std::vector<double> F_;  // (Kx+1) x (Ky+1) corner values
    std::vector<double> P_;  // Kx x Ky cells
    std::vector<double> LP_;  // their logarithms
    std::vector<char> in_logs_;  // the cell was integrated in log space: its digits are in LP_

    double edge(double a, double b1, double b2) const;

    std::vector<double> Q_;   // (Kx+1) x (Ky+1): phi2 at the interior corners
    std::vector<double> Ea_;  // Kx x Ky: row i = threshold a_i (1..Kx-1), column h = cell column
    std::vector<double> Eb_;  // Kx x (Ky+1): row k = cell row, column j = threshold b_j (1..Ky-1)
};

}  // namespace polychoric::ml
