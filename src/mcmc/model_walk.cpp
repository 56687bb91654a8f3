/*
 * Advances a chain one parameter at a time, comparing only the likelihood terms that a move
 * changes. Between moves proposal_ equals theta_ and the likelihood's current terms belong to
 * theta_; the constructor sets this up and each move restores it. run can be called repeatedly,
 * each call going on from the state the last one left.
 */
#include "mcmc/model_walk.hpp"

#include <stdexcept>
#include <utility>

#include "mcmc/sampler.hpp"

namespace MyMCMC {

ModelWalk::ModelWalk(std::string label, const polychoric::model::PairModel& model, long long stream,
                     std::vector<double> theta, std::vector<double> sd)
    : label_(std::move(label)),
      parameters_(model.parameters()),
      lik_(model.likelihood()),
      rn_(std::make_unique<rnp2to191::RNP2to191>()),
      theta_(std::move(theta)),
      sd_(std::move(sd)),
      draws_(static_cast<int>(theta_.size())),
      accepted_(theta_.size(), 0)
{
    if (static_cast<int>(theta_.size()) != model.dimension() || sd_.size() != theta_.size()) {
        throw std::invalid_argument("ModelWalk: theta and sd must have one value per parameter of the model");
    }
    // move relies on an admissible state, so the chain must begin in one.
    if (!parameters_.admissible(theta_)) {
        throw std::invalid_argument("ModelWalk: the starting state lies outside the parameter space");
    }
    jump_streams(*rn_, stream);
    lik_->set_current(theta_);
    proposal_ = theta_;
}

void ModelWalk::move(int i)
{
    const auto k = static_cast<std::size_t>(i);
    const double q = rn_->normalMS(theta_[k], sd_[k]);
    proposal_[k] = q;
    double a = -1.0;
    // The current state is admissible, so the proposal is exactly when
    // parameter i keeps its block's constraint.
    if (parameters_.admissible(proposal_)) {
        const auto ranges = lik_->propose(proposal_, i);
        // Terms outside the ranges would cancel: changed terms of -3.0 and -2.0 against -3.5 and
        // -2.5 give a log ratio of 1.0.
        a = acceptance(polychoric::model::sum_terms(lik_->proposed_terms(), ranges) -
                       polychoric::model::sum_terms(lik_->current_terms(), ranges));
    }
    if (rn_->uni() < a) {
        theta_[k] = q;
        lik_->accept();
        ++accepted_[k];
    } else {
        proposal_[k] = theta_[k];
    }
}

void ModelWalk::run(int n, bool keep, ProgressDisplay& display)
{
    // Constructed before show, so the display is closed even if show throws.
    CloseOnExit closer(display);
    display.show();
    display.SetMsg(label_);
    const int p = dimension();
    if (keep) {
        draws_.reserve(draws_.iterations() + n);
    }
    for (int t = 0; t < n; ++t) {
        if (t % 100 == 0) {
            display.progress(t, n);
        }
        // Polled between sweeps, so a cancellation here leaves theta_ at the end of a whole
        // iteration and the draws kept so far intact.
        display.poll();
        for (int i = 0; i < p; ++i) {
            move(i);
        }
        ++iterations_;
        if (keep) {
            draws_.keep(theta_);
        }
    }
    display.progress(n, n);
}

}  // namespace MyMCMC
