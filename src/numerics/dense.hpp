// Small dense-matrix steps the normal approximations of a posterior share
// (the independence sampler's proposal, a pair model's Laplace fit): flat
// row-after-row storage to Eigen and back, the test that a covariance can be
// drawn from, and the conditional sds a walk scales its moves by. Header
// only: its users link Eigen themselves.
#pragma once

#include <Eigen/Cholesky>
#include <Eigen/Dense>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace cmmn::dense {

// m holds p x p values row after row.
inline Eigen::MatrixXd as_matrix(std::span<const double> m, int p)
{
    Eigen::MatrixXd a(p, p);
    for (int i = 0; i < p; ++i) {
        for (int j = 0; j < p; ++j) {
            a(i, j) = m[static_cast<std::size_t>(i) * static_cast<std::size_t>(p) + static_cast<std::size_t>(j)];
        }
    }
    return a;
}

inline std::vector<double> as_vector(const Eigen::MatrixXd& a)
{
    std::vector<double> m(static_cast<std::size_t>(a.rows() * a.cols()));
    for (Eigen::Index i = 0; i < a.rows(); ++i) {
        for (Eigen::Index j = 0; j < a.cols(); ++j) {
            m[static_cast<std::size_t>(i * a.cols() + j)] = a(i, j);
        }
    }
    return m;
}

// Positive definite by a Cholesky factor whose every pivot is positive and
// finite: the test that a normal with this covariance can be drawn from.
inline bool positive_definite(const Eigen::MatrixXd& a)
{
    if (!a.allFinite()) {
        return false;
    }
    const Eigen::LLT<Eigen::MatrixXd> llt(a);
    return llt.info() == Eigen::Success && llt.matrixL().toDenseMatrix().diagonal().minCoeff() > 0.0;
}

// 1 / sqrt of the precision's diagonal: each component's sd given the others.
inline std::vector<double> conditional_sd(const Eigen::MatrixXd& covariance)
{
    const Eigen::MatrixXd precision =
        covariance.llt().solve(Eigen::MatrixXd::Identity(covariance.rows(), covariance.cols()));
    std::vector<double> sd(static_cast<std::size_t>(covariance.rows()));
    for (Eigen::Index i = 0; i < covariance.rows(); ++i) {
        sd[static_cast<std::size_t>(i)] = 1.0 / std::sqrt(precision(i, i));
    }
    return sd;
}

}  // namespace cmmn::dense
