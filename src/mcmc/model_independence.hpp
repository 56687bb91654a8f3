// The independence sampler of any pair model's posterior
// (model/pair_model.hpp): whole-vector Metropolis-Hastings from the t
// proposal around the model's normal approximation in z (laplace_from_fit),
// the target there the likelihood plus the log-Jacobian of its parameters,
// with the safety net of the table's chains: one sweep of the component-wise
// walk in theta after every walk_every-th proposal.
//
// It is MyMCMC::IndependenceChain's scheme, one proposal at a time, with its
// arithmetic: the same random numbers in the same order (the proposal's
// normals and chi-square, its uniform; a sweep's normal and uniform per
// parameter), the proposal's side of the ratio formed as the sum of its
// terms from 0.0 plus the log-Jacobian less the proposal's log density, a
// walk move's ratio as the sum of its changed terms' differences. Run through
// the polychoric model it takes that chain's very draws
// (tests/mcmc/model_independence_test.cpp), which is what vouches for the
// other models' chains. Where a model evaluates its whole likelihood at once
// (a polyserial pair's rows, a Pearson pair's sufficient statistics), the
// proposals are as cheap as it can make them; the table's chain keeps its
// own class for the corner grid it shares across a block of proposals.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mcmc/independence_sampler.hpp"
#include "mcmc/progress.hpp"
#include "mcmc/t_proposal.hpp"
#include "model/pair_model.hpp"
#include "posterior/draws.hpp"
#include "random/rnp2to191.hpp"

namespace MyMCMC {

class ModelIndependence {
public:
    // The chain draws from the stream `stream` jumps of 2^100 steps after
    // the generator's seed, and from no other. q: the model's normal
    // approximation (mean and covariance in z, the walk's scales in theta).
    ModelIndependence(std::string label, const polychoric::model::PairModel& model, long long stream,
                      const polychoric::model::Laplace& q, const IndependenceOptions& options = {});

    // Draws the starting state from the over-dispersed proposal (the
    // approximation's mean should the draw land outside the parameter space).
    void start();
    // Runs n iterations, keeping their states when keep is set; iterations
    // first .. first + n - 1 of a sweep of total (n when 0), as
    // IndependenceChain::run. The display gets the progress every 100
    // iterations and a poll before each (either may throw RunCancelled).
    void run(int n, bool keep, ProgressDisplay& display, int first = 0, int total = 0);

    // The walk sweep's interval from the next run on.
    void set_walk_every(int k) { options_.walk_every = k; }
    // As IndependenceChain::propose_closer.
    void propose_closer();

    const std::string& label() const { return label_; }
    int dimension() const { return p_; }
    // Kept states: draws()(t, i) is parameter i at kept iteration t.
    const polychoric::ChainDraws& draws() const { return draws_; }
    std::int64_t nan_terms() const { return lik_->nan_terms(); }

    // As IndependenceChain's: over the kept iterations, and over all.
    std::int64_t independence_proposed = 0;
    std::int64_t independence_accepted = 0;
    std::int64_t proposed_in_all = 0;
    std::int64_t accepted_in_all = 0;
    std::int64_t walk_sweeps = 0;
    std::vector<std::int64_t> walk_accepted;  // per parameter, over the kept iterations

private:
    std::string label_;
    const polychoric::model::Parameters& parameters_;
    int p_;
    IndependenceOptions options_;
    std::unique_ptr<polychoric::model::Likelihood> lik_;
    std::unique_ptr<rnp2to191::RNP2to191> rn_;
    polychoric::model::Laplace q_;
    TProposal proposal_;
    std::vector<double> walk_sd_;
    std::vector<double> theta_;
    std::vector<double> z_;
    std::vector<double> trial_z_;
    std::vector<double> trial_;
    double current_side_ = 0.0;  // log-likelihood + log-Jacobian - log proposal density of the state
    bool counting_ = false;
    polychoric::ChainDraws draws_;

    bool walk_after(int t) const { return options_.walk_every > 0 && (t + 1) % options_.walk_every == 0; }
    double loglik_proposed(std::span<const polychoric::model::TermRange> ranges) const;
    void settle_current();
    void independence_step();
    void walk_sweep();
};

}  // namespace MyMCMC
