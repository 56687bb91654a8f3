// The independence samplers' proposal: a multivariate t with df degrees of
// freedom around a normal approximation's mean, its scale matrix inflate
// times the approximation's covariance. Both chains (the table's and any
// model's) draw from it and weigh by it with the same arithmetic.
#pragma once

#include <span>
#include <vector>

#include "random/rnp2to191.hpp"

namespace MyMCMC {

class TProposal {
public:
    // mean: p values; covariance: p x p row after row, positive definite.
    TProposal(std::span<const double> mean, std::span<const double> covariance, double df, double inflate);

    int dimension() const { return p_; }
    const std::vector<double>& mean() const { return mean_; }

    // z = mean + spread * L g / sqrt(w / df): p standard normals g (two from
    // each of rn's polar steps, normalPair, and when p is odd the last from
    // normal()), then a chi-square w with df degrees of freedom, from rn in
    // that order.
    void draw(rnp2to191::RNP2to191& rn, double spread, double* z);
    // The log density at z up to its constant.
    double log_density(const double* z);

private:
    int p_;
    double df_;
    std::vector<double> mean_;
    std::vector<double> chol_;  // lower Cholesky factor of inflate * covariance
    std::vector<double> normals_;
    std::vector<double> solve_;
};

}  // namespace MyMCMC
