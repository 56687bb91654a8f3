// One Markov chain of any pair model's posterior (model/pair_model.hpp): the
// component-wise random-walk Metropolis of the single-pair programs, moving
// the model's parameters one after another in their order through the terms
// of its likelihood.
//
// Each move proposes theta_i + sd_i * e (e standard normal, the chain's
// stream), tests the proposal against the parameter space (rho inside
// (-1, 1), an sd above 0, a threshold between its neighbours; a proposal that
// is not a number is outside), draws a uniform whatever the test says, and
// accepts when it falls below MyMCMC::acceptance of the ratio. The ratio is
// the sum of the proposal's changed terms less the current state's, in the
// order the likelihood gives them. The prior is flat in theta, so the ratio
// is the likelihood's alone.
//
// For the polychoric model this is MCMCPolyChoric's sweep, random number for
// random number and term for term: the same draws bit for bit
// (tests/mcmc/model_walk_test.cpp), which is what vouches for the other
// models' chains.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mcmc/progress.hpp"
#include "model/pair_model.hpp"
#include "posterior/draws.hpp"
#include "random/rnp2to191.hpp"

namespace MyMCMC {

class ModelWalk {
public:
    // The chain draws from the stream `stream` jumps of 2^100 steps after the
    // generator's seed, and from no other. theta must be admissible; sd holds
    // one proposal scale per parameter.
    ModelWalk(std::string label, const polychoric::model::PairModel& model, long long stream, std::vector<double> theta,
              std::vector<double> sd);

    // Runs n iterations (a move of every parameter each), keeping their
    // states when keep is set. The display gets the chain's label, its
    // progress every 100 iterations and a poll before every iteration (either
    // may throw RunCancelled); it is closed however the run ends.
    void run(int n, bool keep, ProgressDisplay& display);

    const std::string& label() const { return label_; }
    int dimension() const { return static_cast<int>(theta_.size()); }
    const std::vector<double>& theta() const { return theta_; }
    // Kept states: draws()(t, i) is parameter i at kept iteration t.
    const polychoric::ChainDraws& draws() const { return draws_; }
    // Accepted moves of each parameter, over every iteration run.
    const std::vector<std::int64_t>& accepted() const { return accepted_; }
    std::int64_t iterations() const { return iterations_; }
    // Likelihood terms that came out NaN (each rejected its proposal).
    std::int64_t nan_terms() const { return lik_->nan_terms(); }
    const polychoric::model::Likelihood& likelihood() const { return *lik_; }

private:
    std::string label_;
    const polychoric::model::Parameters& parameters_;
    std::unique_ptr<polychoric::model::Likelihood> lik_;
    std::unique_ptr<rnp2to191::RNP2to191> rn_;
    std::vector<double> theta_;
    std::vector<double> sd_;
    std::vector<double> proposal_;
    polychoric::ChainDraws draws_;
    std::vector<std::int64_t> accepted_;
    std::int64_t iterations_ = 0;

    void move(int i);
};

}  // namespace MyMCMC
