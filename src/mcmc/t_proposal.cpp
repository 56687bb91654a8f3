/*
 * Holds a multivariate t as its mean and one Cholesky factor, computed once in the constructor:
 * draw multiplies normals by the factor, log_density solves against it. Both write to scratch
 * vectors of the object, so calls on one object must not overlap.
 */
#include "mcmc/t_proposal.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Dense>
#include <cmath>
#include <cstddef>

#include "numerics/dense.hpp"

namespace MyMCMC {

TProposal::TProposal(std::span<const double> mean, std::span<const double> covariance, double df, double inflate)
    : p_(static_cast<int>(mean.size())),
      df_(df),
      mean_(mean.begin(), mean.end()),
      normals_(mean.size()),
      solve_(mean.size())
{
    // The factor already holds the square root of inflate: inflate = 4 doubles L. The loops below
    // read it row after row.
    const Eigen::MatrixXd L = (inflate * cmmn::dense::as_matrix(covariance, p_)).llt().matrixL();
    chol_ = cmmn::dense::as_vector(L);
}

void TProposal::draw(rnp2to191::RNP2to191& rn, double spread, double* z)
{
    // Both normals of each polar step: normal() keeps one of them.
    std::size_t i = 0;
    for (; i + 1 < normals_.size(); i += 2) {
        rn.normalPair(normals_[i], normals_[i + 1]);
    }
    if (i < normals_.size()) {
        normals_[i] = rn.normal();
    }
    // One w serves all coordinates; a separate one for each would not give a multivariate t.
    const double w = rn.gamma(0.5 * df_, 2.0);
    const double s = spread * std::sqrt(df_ / w);
    for (int i = 0; i < p_; ++i) {
        double acc = 0.0;
        for (int j = 0; j <= i; ++j) {
            acc += chol_[static_cast<std::size_t>(i) * p_ + j] * normals_[static_cast<std::size_t>(j)];
        }
        z[i] = mean_[static_cast<std::size_t>(i)] + s * acc;
    }
}

// Forward substitution solves L y = z - mean, so delta is the squared length of y. With p = 1, L =
// 2, df = 4 and z - mean = 4, y = 2, delta = 4 and the result is -2.5 log 2. The spread given to
// draw does not enter.
double TProposal::log_density(const double* z)
{
    double delta = 0.0;
    for (int i = 0; i < p_; ++i) {
        double r = z[i] - mean_[static_cast<std::size_t>(i)];
        for (int j = 0; j < i; ++j) {
            r -= chol_[static_cast<std::size_t>(i) * p_ + j] * solve_[static_cast<std::size_t>(j)];
        }
        solve_[static_cast<std::size_t>(i)] = r / chol_[static_cast<std::size_t>(i) * p_ + i];
        delta += solve_[static_cast<std::size_t>(i)] * solve_[static_cast<std::size_t>(i)];
    }
    return -0.5 * (df_ + p_) * std::log1p(delta / df_);
}

}  // namespace MyMCMC
