// The Pearson pair: two continuous columns, taken as bivariate normal.
//
// Parameters, in this order: rho, mean_x, sd_x, mean_y, sd_y; unconstrained
// space atanh(rho), the means, log of the sds. The likelihood is the bivariate
// normal's with all five: the posterior puts flat priors on each (rho in
// (-1, 1), sds > 0), and its marginal of rho is the one a sampler reports.
// All five are kept, not rho alone with the others profiled out, so that the
// posterior is a proper Bayesian one that a sampler explores through the same
// seam as every other pair (a profile likelihood is no likelihood of rho
// alone, and would understate its spread).
//
// The likelihood comes from sufficient statistics (the means and the centred
// sums of squares and products, formed once in two passes), so an evaluation
// is O(1) and exactly the sum over the rows' log densities but for rounding.
//
// ML in closed form: the sample means, the sds with the n divisor, rho = the
// sample correlation r; the covariance is the inverse information at the
// estimate (observed and expected information coincide there), so SE(rho) =
// (1 - r^2) / sqrt(n). The usual interval is Fisher's: tanh(atanh(r) +- q /
// sqrt(n - 3)), q the normal quantile of (1 + level) / 2, as R's cor.test
// gives it. A pair whose points lie on a line (|r| = 1) is on the boundary.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/pair_model.hpp"

namespace polychoric::model {

struct ContinuousPair {
    std::vector<double> x;
    std::vector<double> y;
};

// The rows where both values are there (not NaN).
ContinuousPair complete_pairs(std::span<const double> x, std::span<const double> y);

struct Interval {
    double lower = kNaN;
    double upper = kNaN;
};

// The sufficient statistics of the rows.
struct PairMoments {
    long long n = 0;
    double mean_x = kNaN;
    double mean_y = kNaN;
    double cxx = kNaN;  // sum (x - mean_x)^2
    double cyy = kNaN;
    double cxy = kNaN;  // sum (x - mean_x)(y - mean_y)
};

class PearsonModel final : public PairModel {
public:
    explicit PearsonModel(const ContinuousPair& data);

    Kind kind() const override { return Kind::Pearson; }
    long long observations() const override { return m_.n; }
    std::string problem() const override { return problem_; }
    std::unique_ptr<Likelihood> likelihood() const override;
    MlFit fit(const ml::MlOptions& options = {}) const override;
    std::optional<TwoStepFit> two_step() const override { return std::nullopt; }

    // The sample correlation; NaN when there is a problem().
    double correlation() const { return r_; }
    // Fisher's interval of rho at this level (0 < level < 1); none for fewer
    // than 4 rows, |r| = 1 or a problem().
    std::optional<Interval> fisher_interval(double level = 0.95) const;
    const PairMoments& moments() const { return m_; }

private:
    PairMoments m_;
    double r_ = kNaN;
    std::string problem_;
};

}  // namespace polychoric::model
