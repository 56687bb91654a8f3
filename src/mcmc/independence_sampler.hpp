// A chain of the same posterior as the walk (flat priors on -1 < rho < 1 and on
// increasing thresholds, the likelihood of the table) that moves the whole
// parameter vector at once: independence Metropolis-Hastings with a
// multivariate t proposal built from a normal approximation of the posterior
// (the maximum-likelihood mode and its observed information, or the moments
// of pilot draws), followed now and then by one sweep of the component-wise
// walk, so that a proposal that fits badly somewhere cannot trap the chain.
//
// The proposal lives in unconstrained coordinates, where the posterior is
// closest to normal:
//   z = (atanh rho, a_1, log(a_2 - a_1), ..., log(a_{Kx-1} - a_{Kx-2}),
//        b_1, log(b_2 - b_1), ..., log(b_{Ky-1} - b_{Ky-2})),
// and the target there carries the Jacobian |d theta / d z| =
// (1 - rho^2) * prod of the gaps. The walk moves theta itself, where the prior
// is flat. Both leave the same posterior of theta invariant.
//
// The cells come from the closed form (cellprob/corner_grid.hpp): a whole
// table at an arbitrary state is as cheap as a few walk moves.
//
// The proposals do not depend on the chain's state, so they go in blocks:
// a block's random numbers are drawn first, in the order in which the chain
// uses them (each proposal's normals and chi-square, its uniform, and the
// normals and uniforms of a walk sweep that follows it), then every
// proposal's table is evaluated in one pass of the corner grid
// (CornerGridCells::tables), and then the accept steps and walk sweeps run
// in order. It is the same chain, bit for bit, as one proposal at a time
// (IndependenceOptions::batch = 0; tests/mcmc).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cellprob/cell_method.hpp"
#include "cellprob/corner_grid.hpp"
#include "mcmc/progress.hpp"
#include "mcmc/t_proposal.hpp"
#include "model/pair_model.hpp"
#include "numerics/matrix.hpp"
#include "posterior/draws.hpp"
#include "random/rnp2to191.hpp"

namespace MyMCMC {

// Which Metropolis scheme a closed-form run uses. The quadrature always walks.
enum class SamplerKind {
    Walk,         // the component-wise random walk of the single-pair programs
    Independence  // this file's scheme
};
// "walk" and "independence"; no value for another name.
const char* sampler_name(SamplerKind kind);
std::optional<SamplerKind> sampler_from_name(const std::string& name);

// theta = (rho, Cx[0..Kx-2], Cy[0..Ky-2]) <-> z as above. from_z gives no
// value where z maps outside the parameter space in floating point (|rho|
// rounded to 1, two thresholds rounded together, a value not finite).
std::vector<double> to_z(const std::vector<double>& theta, int Kx, int Ky);
std::optional<std::vector<double>> from_z(const std::vector<double>& z, int Kx, int Ky);
// The same into theta (Kx + Ky - 1 values); false where from_z gives none.
bool from_z(const double* z, int Kx, int Ky, double* theta);
// log |d theta / d z| at z.
double log_jacobian(const std::vector<double>& z, int Kx, int Ky);
double log_jacobian(const double* z, int Kx, int Ky);

// The normal approximation the chains propose from (model/pair_model.hpp:
// model::laplace_from_mode, laplace_from_draws with the table's parameters).
using Laplace = polychoric::model::Laplace;

struct IndependenceOptions {
    double df = 15.0;       // of the t proposal
    double inflate = 1.1;   // its scale matrix: inflate * the approximation's covariance
    // After a burn-in that accepted at least close_fit of its proposals the
    // approximation fits the posterior closely, and the kept iterations
    // propose from a t closer to it: fit_df degrees of freedom, fit_inflate
    // times the covariance (README, the command line's `--sampler`).
    double close_fit = 0.7;
    double fit_df = 60.0;
    double fit_inflate = 1.0;
    // The safety net: one walk sweep after every walk_every-th independence
    // step (0: none) in the burn-in. From there the run sets it by the
    // acceptance in the burn-in (app/analysis_run.cpp): walk_every below
    // loose_fit, walk_every_loose below good_fit, walk_every_good above.
    int walk_every = 4;
    double loose_fit = 0.25;
    double good_fit = 0.5;
    int walk_every_loose = 16;
    int walk_every_good = 64;
    double walk_factor = 2.4;  // walk scale = walk_factor * the approximation's conditional sd
    double start_spread = 2.0;  // each chain starts from the proposal with its scale times this
    // The chains' watch: when they accept fewer than least_acceptance of the
    // whole-vector proposals of their first watch kept iterations (pooled),
    // the proposal does not fit the posterior and the run walks instead.
    double least_acceptance = 0.02;
    int watch = 500;
    // Proposals drawn and evaluated together; 0: one at a time, each table
    // through its own cell method as it is drawn (the same chain, slower).
    int batch = 25;

    // The walk sweep's interval after the burn-in, by the pooled acceptance
    // of the burn-in's whole-vector proposals (README, the command line's `--sampler`).
    int walk_every_after(std::int64_t accepted, std::int64_t proposed) const
    {
        const double rate = proposed > 0 ? static_cast<double>(accepted) / static_cast<double>(proposed) : 0.0;
        return rate < loose_fit ? walk_every : rate < good_fit ? walk_every_loose : walk_every_good;
    }
    // Whether the burn-in's pooled acceptance says the approximation fits
    // closely.
    bool fits(std::int64_t accepted, std::int64_t proposed) const
    {
        return proposed > 0 && static_cast<double>(accepted) >= close_fit * static_cast<double>(proposed);
    }
};

class IndependenceChain {
public:
    // Nkh: the table, Kx x Ky counts. The chain draws from the stream stream
    // jumps of 2^100 steps after the generator's seed, and from no other.
    IndependenceChain(std::string label, long long stream, const cmmn::Matrix<std::int32_t>& Nkh, const Laplace& q,
                      const IndependenceOptions& options = {});

    // Draws the starting state from the over-dispersed proposal (the
    // approximation's mean should no draw land inside the parameter space).
    void start();
    // Runs n iterations; keeps their states when keep is set. Reports to the
    // display every 100 iterations (which may throw RunCancelled). Iterations
    // first .. first + n - 1 of a sweep of total (n when 0) that is run in
    // parts: the parts take the same steps and report the same points as the
    // sweep run whole.
    void run(int n, bool keep, ProgressDisplay& display, int first = 0, int total = 0);

    // The walk sweep's interval from the next run on.
    void set_walk_every(int k) { options_.walk_every = k; }
    // From the next run on, proposals from the t of options.fit_df and
    // options.fit_inflate around the same approximation.
    void propose_closer();

    const std::string& label() const { return label_; }
    // Kept states, iteration after iteration: (rho, Cx[0..Kx-2], Cy[0..Ky-2]).
    const polychoric::ChainDraws& draws() const { return draws_; }

    // Counted over the kept iterations only.
    std::int64_t independence_proposed = 0;
    std::int64_t independence_accepted = 0;
    // Over every iteration, the burn-in's included.
    std::int64_t proposed_in_all = 0;
    std::int64_t accepted_in_all = 0;

    std::int64_t walk_sweeps = 0;
    std::vector<std::int64_t> walk_accepted;  // per parameter, in theta's order
    std::int64_t n_rectangles = 0;
    std::int64_t nan_cells = 0;  // cell probabilities that came out NaN (see log_cell)

private:
    std::string label_;
    int Kx_;
    int Ky_;
    int p_;
    cmmn::Matrix<std::int32_t> Nkh_;
    IndependenceOptions options_;
    std::unique_ptr<rnp2to191::RNP2to191> rn_;
    Laplace q_;
    TProposal proposal_;
    std::vector<double> walk_sd_;

    // The current state in both coordinates, its log-likelihood terms, and
    // its side of the independence step's ratio (log-likelihood + log
    // Jacobian - log proposal density), kept while the state stays.
    std::vector<double> theta_;
    std::vector<double> z_;
    cmmn::Matrix<double> cur_;
    cmmn::Matrix<double> prop_;
    double current_side_ = 0.0;
    // The walk's cell method, whose grid is the current state's while
    // grid_current_ (a proposal accepted from a block leaves it behind until
    // the next walk sweep needs it); one at a time, a spare method evaluates
    // each proposed table and is swapped in on acceptance.
    std::unique_ptr<cmmn::CornerGridCells> cells_;
    std::unique_ptr<cmmn::CornerGridCells> spare_;
    bool grid_current_ = true;
    bool counting_ = false;

    // A block of iterations: what they draw, in the order they draw it, and
    // each proposal's table.
    struct Block {
        int n = 0;
        std::vector<double> z, theta;  // n x p
        std::vector<char> valid;       // theta inside the parameter space
        std::vector<double> u;         // each accept step's uniform
        std::vector<double> walk_normal, walk_uniform;  // n x p: the walk sweep after iteration i, if any
        std::vector<double> log_jacobian, log_q, loglik;
        std::vector<cmmn::Matrix<double>> terms;
        std::vector<double> rho;
        std::vector<const double*> Cx, Cy;
        std::vector<int> at;  // the valid proposals, in order
    };
    Block block_;

    polychoric::ChainDraws draws_;

    bool walk_after(int t) const { return options_.walk_every > 0 && (t + 1) % options_.walk_every == 0; }
    double terms_of(cmmn::Matrix<double>& terms);
    double sum_all(const cmmn::Matrix<double>& terms) const;
    void settle_current();
    void decide(const double* z, const double* theta, double proposed, double u, cmmn::Matrix<double>& terms,
                bool from_block);
    void independence_step();
    void draw_block(int first, int n);
    void evaluate_block();
    template <class Normal, class Uniform>
    void walk_sweep(Normal next_normal, Uniform next_uniform);
    void keep();
};

}  // namespace MyMCMC
