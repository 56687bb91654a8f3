// The polyserial pair: a continuous column X and an ordinal item Y with K
// categories.
//
// Model (Olsson, U., Drasgow, F. and Dorans, N. J. (1982). The polyserial
// correlation coefficient. Psychometrika 47, 337-347): X and a latent Y* are
// bivariate normal, X with mean mu and sd sigma, Y* standard, correlation
// rho; Y = k exactly when tau_{k-1} < Y* <= tau_k (tau_0 = -inf, tau_K =
// +inf). Given X = x, with z = (x - mu) / sigma and s = sqrt(1 - rho^2), Y*
// is normal with mean rho z and sd s, so a row (x, k) has the density
//   phi(z) / sigma * (Phi((tau_k - rho z) / s) - Phi((tau_{k-1} - rho z) / s)),
// and the log-likelihood is the sum of its logarithm over the complete rows.
// Parameters, in this order: rho, mean_x, sd_x, Cy[0..K-2] (the thresholds).
// Unconstrained space: atanh(rho), mean_x, log(sd_x), the first threshold and
// the log gaps.
//
// Fits:
//  - full ML: all K + 2 parameters jointly, by Newton's method with the
//    analytic gradient and Hessian (model/newton.hpp), from the margins and
//    the ad hoc estimate of rho (Olsson et al. 1982); SEs from the inverse
//    observed information. The search runs on
//    the column standardised by its sample mean and sd and maps back (mean
//    and sd by the affine map, their covariance rows by the scale), so that the
//    units of X change no estimate but by rounding. The mean and sd it finds
//    are the sample's, the sd with the n divisor: the second factor of the
//    density is a probit regression of Y on x, with intercepts (tau_k + rho
//    mu / sigma) / s and slope -rho / (sigma s), whose best fit every mean
//    and sd reach alike by moving rho and the thresholds.
//  - two-step: mean and sd from the sample (the sd with the n - 1 divisor, as
//    R's sd() and polycor take it), the thresholds from Y's margin (the normal
//    quantiles of the cumulative proportions), then rho alone by ML; its SE
//    holds the rest.
//  - conditional ML: rho and the thresholds jointly with the mean and sd held
//    at the sample's, which is what R polycor's polyserial(ML = TRUE) fits.
// An empty category puts a threshold on the edge (+-infinity, or two equal),
// and categories that X separates completely (every x of a category below
// every x of the next) put rho at +1 (or -1 in falling order): both are
// Boundary before any search, as for the polychoric ML.
//
// The likelihood is exact and O(N): the rows are sorted once by category and
// then by x, and equal rows become one term with its count as weight. A
// term's two normal integrals and its logarithm come in vector lanes
// (numerics/vector_math.hpp) over chunks of a category's arguments, which are
// monotone in x; an interval above the
// conditional mean is taken as a difference of upper tails, and one whose
// difference has lost its digits (below 1e-5 of its larger tail) or underflowed
// from log_normal_interval, relatively accurate however small.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/newton.hpp"
#include "model/pair_model.hpp"

namespace polychoric::model {

// Rows of a continuous column x and an ordinal column y (codes 1..K).
struct ContinuousOrdinal {
    std::vector<double> x;
    std::vector<int> y;
    int K = 0;
};

// The complete rows of two columns: a row whose x is NaN or whose code is not
// in 1..K is missing there and left out.
ContinuousOrdinal complete_rows(std::span<const double> x, std::span<const int> y, int K);

// The rows sorted by category, then by x, equal rows merged.
struct SortedRows {
    int K = 0;
    std::vector<double> x;          // distinct rows' x
    std::vector<double> weight;     // how many rows each stands for
    std::vector<int> begin;         // category k's rows: [begin[k], begin[k + 1]), K + 1 values
    long long n = 0;                // rows in all
    std::vector<long long> counts;  // per category
};

class PolyserialModel final : public PairModel {
public:
    explicit PolyserialModel(ContinuousOrdinal data);

    Kind kind() const override { return Kind::Polyserial; }
    long long observations() const override { return rows_->n; }
    std::string problem() const override { return problem_; }
    std::unique_ptr<Likelihood> likelihood() const override;
    MlFit fit(const ml::MlOptions& options = {}) const override;
    std::optional<TwoStepFit> two_step() const override;
    // rho and the thresholds, the mean and sd held at the sample's.
    MlFit fit_conditional(const ml::MlOptions& options = {}) const;

    // The sample's mean and sd (n - 1 divisor).
    double sample_mean() const { return mean_; }
    double sample_sd() const { return sd_; }
    const SortedRows& rows() const { return *rows_; }

private:
    std::shared_ptr<const SortedRows> rows_;
    std::shared_ptr<const SortedRows> standardised_;  // x' = (x - mean) / sd
    std::string problem_;
    double mean_ = kNaN;
    double sd_ = kNaN;

    std::string edge() const;
    std::vector<double> margin_start() const;  // standardised: (0, 0, 1, thresholds)
    double ad_hoc_rho() const;
    MlFit fit_holding(std::vector<char> free, const ml::MlOptions& options) const;
    MlFit search(std::vector<char> free, std::vector<double> start, const ml::MlOptions& options) const;
    MlFit to_original(MlFit f) const;
};

// The log-likelihood straight from the rows, one after another in their order,
// with scalar normal integrals: the computation the sorted, merged and
// batched one must agree with (tests, benchmark). -inf outside the parameter
// space.
double plain_loglik(const ContinuousOrdinal& data, std::span<const double> theta);
// One row's log density at theta (admissible): the term of plain_loglik, and
// bit for bit what the batched likelihood computes for it before weighting.
double row_log_density(double x, int category, int K, std::span<const double> theta);

}  // namespace polychoric::model
