// The seam between a pair of columns and what estimates it: what a pair model
// is, whatever the kind of its two columns.
//
// A model owns its data and knows
//  - its parameters (model/parameters.hpp): names in a fixed order, rho first
//    in every model, and the map to an unconstrained space with its Jacobian;
//  - its likelihood, through a Likelihood object that one thread evaluates
//    again and again (it keeps scratch space and a chain's state);
//  - its maximum-likelihood fit: estimates, standard errors from the observed
//    information, the log-likelihood, a status and a message worded as the
//    polychoric ML words them (ml::Status, "converged: ...", "on the boundary:
//    ..."); and its two-step estimate where it has one.
// The posterior is the likelihood times flat priors on theta (rho in (-1, 1),
// sds > 0, increasing thresholds, any mean): a sampler works in z, where the
// target adds Parameters::log_jacobian, and may start from the normal
// approximation that laplace_from_fit() builds.
//
// A chain moves its state through the Likelihood's terms: the log-likelihood
// is a sum of terms in a fixed order (a table's cells n log P, one term per
// distinct observation, or one term of sufficient statistics), and a move of
// one parameter changes a known set of them. The sampler forms its ratios
// from the terms itself, in whatever order of addition it has always used, so
// that moving a sampler onto this seam need not change a bit of its draws.
//
// A model's const functions may be called from several threads at once; each
// thread makes its own Likelihood.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ml/polychoric_ml.hpp"
#include "model/parameters.hpp"

namespace polychoric::model {

using ml::Status;

enum class Kind {
    Polychoric,  // two ordinal columns: the table of counts
    Polyserial,  // a continuous column and an ordinal one
    Pearson,     // two continuous columns
};
// "polychoric", "polyserial", "pearson".
const char* kind_name(Kind kind);

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A maximum-likelihood fit, in the model's parameter order.
struct MlFit {
    Status status = Status::Invalid;
    std::string message;             // one line; says why when the status is not Converged
    std::vector<double> estimate;    // NaN when not available
    std::vector<double> se;          // from the inverse observed information; NaN when not available
    std::vector<double> covariance;  // that inverse, p x p row after row; empty when not available
    double loglik = kNaN;            // at the estimate
    double gradient_norm = kNaN;     // largest absolute gradient component at the last point
    double gradient_tolerance = kNaN;
    int iterations = 0;              // Newton steps taken (0 for a closed form)
};

// The two-step estimate: every parameter but rho from its own margin, then
// rho alone by maximum likelihood with the others held.
struct TwoStepFit {
    Status status = Status::Invalid;
    std::string message;
    std::vector<double> estimate;  // every parameter; rho NaN when not available
    double se_rho = kNaN;          // with the others held: it leaves their uncertainty out
    int iterations = 0;
};

// A stretch [begin, end) of a likelihood's terms.
struct TermRange {
    int begin = 0;
    int end = 0;
};

// propose()'s `changed` when the proposal may differ from the current state in
// every parameter (a whole-vector proposal).
inline constexpr int kWhole = -1;

// One thread's evaluator of a model's likelihood. Made by PairModel::likelihood().
class Likelihood {
public:
    virtual ~Likelihood() = default;

    // ---- At any point, for fits and proposals; the chain's state is untouched.
    // The log-likelihood at theta; -infinity when theta is not admissible.
    virtual double loglik(std::span<const double> theta) = 0;
    // The log-likelihood at theta and, when it is finite, its gradient in theta
    // (p values) in g. For a model whose chains use another computation of the
    // likelihood than its derivatives (the polychoric quadrature), the value
    // returned is the derivatives' own.
    virtual double gradient(std::span<const double> theta, std::span<double> g) = 0;

    // ---- A chain's state, as terms.
    virtual int terms() const = 0;
    // Every term at theta, which becomes the current state.
    virtual void set_current(std::span<const double> theta) = 0;
    // The terms at theta, which differs from the current state in parameter
    // `changed` alone (a walk's move) or, for kWhole, anywhere. Returns the
    // ranges, ascending, of the terms that may differ; proposed_terms() holds
    // them there (and nothing defined elsewhere). theta must be admissible.
    virtual std::span<const TermRange> propose(std::span<const double> theta, int changed) = 0;
    // The last proposal becomes the current state.
    virtual void accept() = 0;
    virtual std::span<const double> current_terms() const = 0;
    virtual std::span<const double> proposed_terms() const = 0;
    // Terms that came out NaN so far; such a term is replaced by a large
    // finite penalty, which rejects the proposal (the chains count them).
    virtual std::int64_t nan_terms() const { return 0; }
};

// The sum of terms from 0.0, left to right.
double sum_terms(std::span<const double> terms);
// The sum over the ranges, in their order, from 0.0.
double sum_terms(std::span<const double> terms, std::span<const TermRange> ranges);

class PairModel {
public:
    virtual ~PairModel() = default;

    virtual Kind kind() const = 0;
    const Parameters& parameters() const { return parameters_; }
    const std::vector<std::string>& names() const { return parameters_.names(); }
    int dimension() const { return parameters_.size(); }

    // The observations the likelihood is of: the pair's complete rows (none
    // when there is a problem()).
    virtual long long observations() const = 0;
    // "" when the data can be fitted and sampled; else why not, one line (what
    // fit() then gives as its message, with the status Invalid).
    virtual std::string problem() const = 0;

    // A new evaluator; only for data without a problem().
    virtual std::unique_ptr<Likelihood> likelihood() const = 0;
    virtual MlFit fit(const ml::MlOptions& options = {}) const = 0;
    // No value for a model that has no two-step estimate.
    virtual std::optional<TwoStepFit> two_step() const = 0;

protected:
    explicit PairModel(Parameters parameters) : parameters_(std::move(parameters)) {}

private:
    Parameters parameters_;
};

// A normal approximation of the posterior in z, and a walk's proposal scales
// in theta: what a sampler starts from.
struct Laplace {
    std::vector<double> mean;        // z, p values
    std::vector<double> covariance;  // z, p x p, row after row
    std::vector<double> walk_sd;     // theta, p values: 1 / sqrt of the precision's diagonal
};

// From a mode theta of the likelihood and the inverse observed information
// there (p x p, theta coordinates): the covariance carried to z by the delta
// method, the mean moved by one Newton step to the mode of the posterior in z
// (the likelihood's gradient vanishes at its mode, the log-Jacobian's does
// not). No value when a covariance is not positive definite or the mean falls
// outside the parameter space. For the polychoric parameters this is the
// independence sampler's own computation, bit for bit.
std::optional<Laplace> laplace_from_mode(const Parameters& parameters, std::span<const double> theta,
                                         std::span<const double> covariance);
// From a converged fit; no value for any other.
std::optional<Laplace> laplace_from_fit(const Parameters& parameters, const MlFit& fit);
// From draws of theta (one vector per draw): the mean and covariance of their
// z. No value for fewer than 2p draws or a covariance that is not positive
// definite.
std::optional<Laplace> laplace_from_draws(const Parameters& parameters, const std::vector<std::vector<double>>& draws);

}  // namespace polychoric::model
