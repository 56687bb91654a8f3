/*
 * Runs whole-vector Metropolis-Hastings on a model's parameters and holds the state in two
 * coordinates, theta_ for the likelihood and the walk, z_ for the t proposal. start has to come
 * before run, since it fills both, the likelihood's current terms and current_side_. Each
 * iteration of run takes one independence step and, at the set interval, a walk sweep.
 * current_side_ caches the state's half of the acceptance ratio, so a change of state or of
 * proposal density must refresh it.
 */
#include "mcmc/model_independence.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "mcmc/sampler.hpp"

namespace MyMCMC {

namespace model = polychoric::model;

ModelIndependence::ModelIndependence(std::string label, const model::PairModel& model, long long stream,
                                     const model::Laplace& q, const IndependenceOptions& options)
    : label_(std::move(label)),
      parameters_(model.parameters()),
      p_(model.dimension()),
      options_(options),
      lik_(model.likelihood()),
      rn_(std::make_unique<rnp2to191::RNP2to191>()),
      q_(q),
      proposal_(q.mean, q.covariance, options.df, options.inflate),
      walk_sd_(q.walk_sd),
      trial_z_(static_cast<std::size_t>(p_)),
      draws_(p_)
{
    const auto p = static_cast<std::size_t>(p_);
    if (q.mean.size() != p || q.covariance.size() != p * p || q.walk_sd.size() != p) {
        throw std::invalid_argument("ModelIndependence: the approximation must have the model's dimension");
    }
    jump_streams(*rn_, stream);
    // Scaled once, here: with walk_factor 2.4, a conditional sd of 0.05 becomes a step scale of
    // 0.12.
    for (double& s : walk_sd_) {
        s *= options_.walk_factor;
    }
    walk_accepted.assign(p, 0);
}

// The proposal's log-likelihood: its terms where they changed, the current
// state's elsewhere, summed from 0.0 left to right.
double ModelIndependence::loglik_proposed(std::span<const model::TermRange> ranges) const
{
    const std::span<const double> cur = lik_->current_terms();
    const std::span<const double> prop = lik_->proposed_terms();
    double s = 0.0;
    int at = 0;
    // The ranges must be ascending and disjoint, because at only moves forward. With 6 terms and
    // the single range [2, 4), terms 0 and 1 come from cur, 2 and 3 from prop, and the last loop
    // adds 4 and 5 from cur.
    for (const model::TermRange& r : ranges) {
        for (; at < r.begin; ++at) {
            s = s + cur[static_cast<std::size_t>(at)];
        }
        for (; at < r.end; ++at) {
            s = s + prop[static_cast<std::size_t>(at)];
        }
    }
    for (const int n = lik_->terms(); at < n; ++at) {
        s = s + cur[static_cast<std::size_t>(at)];
    }
    return s;
}

void ModelIndependence::propose_closer()
{
    proposal_ = TProposal(q_.mean, q_.covariance, options_.fit_df, options_.fit_inflate);
    // The cached side still holds the old t's log density; without this the next ratio would
    // compare two different proposal densities.
    settle_current();
}

void ModelIndependence::settle_current()
{
    current_side_ = model::sum_terms(lik_->current_terms()) + parameters_.log_jacobian(z_) -
                    proposal_.log_density(z_.data());
}

void ModelIndependence::start()
{
    std::vector<double> z(static_cast<std::size_t>(p_));
    proposal_.draw(*rn_, options_.start_spread, z.data());
    std::optional<std::vector<double>> theta = parameters_.from_z(z);
    if (!theta) {
        theta = parameters_.from_z(proposal_.mean());
    }
    if (!theta) {
        throw std::invalid_argument("ModelIndependence: the approximation's mean lies outside the parameter space");
    }
    theta_ = std::move(*theta);
    // z_ is computed back from theta_, not copied from the draw, since the mean may have replaced
    // the draw.
    z_ = parameters_.to_z(theta_);
    // Must precede settle_current, which sums the likelihood's current terms.
    lik_->set_current(theta_);
    settle_current();
}

void ModelIndependence::independence_step()
{
    proposal_.draw(*rn_, 1.0, trial_z_.data());
    const std::optional<std::vector<double>> theta = parameters_.from_z(trial_z_);
    // No uniform falls below -1, so a draw outside the parameter space is refused by the same test
    // below, and the stream advances by the same uniform either way.
    double a = -1.0;
    double proposed = 0.0;
    if (theta) {
        const auto ranges = lik_->propose(*theta, model::kWhole);
        proposed = loglik_proposed(ranges) + parameters_.log_jacobian(trial_z_) - proposal_.log_density(trial_z_.data());
        // Sides of -101 for the proposal and -100 for the state give a log ratio of -1.
        a = acceptance(proposed - current_side_);
    }
    const double u = rn_->uni();
    ++proposed_in_all;
    if (counting_) {
        ++independence_proposed;
    }
    if (u < a) {
        // The likelihood's terms, theta_, z_ and current_side_ change together; leaving one behind
        // would falsify every later ratio.
        lik_->accept();
        theta_ = *theta;
        z_ = trial_z_;
        current_side_ = proposed;
        ++accepted_in_all;
        if (counting_) {
            ++independence_accepted;
        }
    }
}

// One sweep of the component-wise walk in theta: each parameter in its order
// by a normal step of its scale, refused outside the parameter space, its
// uniform drawn whatever the test says.
void ModelIndependence::walk_sweep()
{
    trial_ = theta_;
    for (int i = 0; i < p_; ++i) {
        const auto k = static_cast<std::size_t>(i);
        trial_[k] = rn_->normal() * walk_sd_[k] + theta_[k];
        double a = -1.0;
        // The state is admissible, so the trial is exactly when parameter i
        // keeps its block's constraint.
        if (parameters_.admissible(trial_)) {
            const auto ranges = lik_->propose(trial_, i);
            const std::span<const double> cur = lik_->current_terms();
            const std::span<const double> prop = lik_->proposed_terms();
            // The normal step is symmetric and the prior flat in theta, so neither a Jacobian nor
            // a proposal density enters, unlike in the independence step.
            double diff = 0.0;
            for (const model::TermRange& r : ranges) {
                for (int j = r.begin; j < r.end; ++j) {
                    diff += prop[static_cast<std::size_t>(j)] - cur[static_cast<std::size_t>(j)];
                }
            }
            a = acceptance(diff);
        }
        const double u = rn_->uni();
        if (u < a) {
            lik_->accept();
            theta_[k] = trial_[k];
            if (counting_) {
                ++walk_accepted[k];
            }
        } else {
            // Restores the component, so that the next trial differs from theta_ in one parameter
            // only.
            trial_[k] = theta_[k];
        }
    }
    // The moves touch theta_ alone and never read z_ or current_side_, so one rebuild after the
    // sweep is enough, but it must come before the next independence step.
    z_ = parameters_.to_z(theta_);
    settle_current();
    if (counting_) {
        ++walk_sweeps;
    }
}

void ModelIndependence::run(int n, bool keep, ProgressDisplay& display, int first, int total)
{
    if (total == 0) {
        total = n;
    }
    counting_ = keep;
    if (keep) {
        draws_.reserve(draws_.iterations() + n);
    }
    // t counts within the whole sweep, which keeps the walk's interval and the progress points in
    // phase across parts: first = 100, n = 50, total = 500 runs t = 100 to 149, reports at 100 and
    // leaves the final report to the part that ends at 500.
    const int end = first + n;
    for (int t = first; t < end; ++t) {
        if (t % 100 == 0) {
            display.progress(t, total);
        }
        display.poll();
        independence_step();
        if (walk_after(t)) {
            walk_sweep();
        }
        if (keep) {
            draws_.keep(theta_);
        }
    }
    if (end == total) {
        display.progress(total, total);
    }
}

}  // namespace MyMCMC
