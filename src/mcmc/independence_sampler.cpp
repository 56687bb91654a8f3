/*
 * Runs a Markov chain over a correlation and two sets of thresholds, mixing whole-vector proposals
 * from a fixed distribution with component-wise walk sweeps. Proposals live on an unconstrained
 * scale z and the walk moves in theta; to_z, from_z and log_jacobian connect the two. start() must
 * come before run() and propose_closer(), since both work from the current state. That state is
 * theta_, z_, the table of terms cur_, the grid in cells_ and the cached current_side_, which have
 * to agree; grid_current_ marks the one permitted lag. run() either takes iterations singly or
 * draws and evaluates them in blocks, then decides them in order.
 */
#include "mcmc/independence_sampler.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "mcmc/sampler.hpp"

namespace MyMCMC {

namespace {

// log(1 - tanh(u)^2) without the cancellation of 1 - tanh^2 for large |u|.
double log_sech2(double u)
{
    // Uses sech^2(u) = 4 e^(-2a) / (1 + e^(-2a))^2 with a = |u|. At u = 20 tanh rounds to 1 and
    // the direct form would give log 0, while this gives about 1.386 - 40 = -38.6.
    const double a = std::fabs(u);
    return std::log(4.0) - 2.0 * a - 2.0 * std::log1p(std::exp(-2.0 * a));
}

}  // namespace

const char* sampler_name(SamplerKind kind)
{
    return kind == SamplerKind::Walk ? "walk" : "independence";
}

std::optional<SamplerKind> sampler_from_name(const std::string& name)
{
    // Matching against sampler_name keeps the two directions in step. The match is exact, case
    // included, and an unknown name gives nullopt; a new kind has to be added to this list as
    // well.
    for (const SamplerKind k : {SamplerKind::Walk, SamplerKind::Independence}) {
        if (name == sampler_name(k)) {
            return k;
        }
    }
    return std::nullopt;
}

// Layout shared by theta and z: the correlation at 0, Kx - 1 row thresholds from 1, Ky - 1 column
// thresholds from Kx. With Kx = 3 and Ky = 4 these are 0, then 1-2, then 3-5. Each margin keeps
// its first threshold and turns the rest into logs of gaps, so -0.5, 0.5 becomes -0.5, 0. Needs a
// correlation strictly inside (-1, 1) and strictly increasing thresholds.
std::vector<double> to_z(const std::vector<double>& theta, int Kx, int Ky)
{
    std::vector<double> z(theta.size());
    z[0] = std::atanh(theta[0]);
    auto margin = [&](int first, int n) {
        // A margin with one category has no thresholds; for Ky = 1 the index first would already
        // be past the end.
        if (n == 0) {
            return;
        }
        z[first] = theta[first];
        for (int i = 1; i < n; ++i) {
            z[first + i] = std::log(theta[first + i] - theta[first + i - 1]);
        }
    };
    margin(1, Kx - 1);
    margin(Kx, Ky - 1);
    return z;
}

// Inverse of to_z that reports failure when rounding or overflow leaves the parameter space. On
// false, theta may be only partly written and must not be used.
bool from_z(const double* z, int Kx, int Ky, double* theta)
{
    theta[0] = std::tanh(z[0]);
    // A finite z can still fail: tanh(20) rounds to exactly 1 in double precision.
    if (!std::isfinite(z[0]) || !(std::fabs(theta[0]) < 1.0)) {
        return false;
    }
    auto margin = [&](int first, int n) {
        if (n == 0) {
            return true;
        }
        theta[first] = z[first];
        if (!std::isfinite(theta[first])) {
            return false;
        }
        for (int i = 1; i < n; ++i) {
            theta[first + i] = theta[first + i - 1] + std::exp(z[first + i]);
            // A gap can vanish in rounding: after a threshold of 1, z = -40 adds about 4e-18 and
            // leaves 1 unchanged, so the order is no longer strict and the vector is refused.
            if (!std::isfinite(theta[first + i]) || !(theta[first + i] > theta[first + i - 1])) {
                return false;
            }
        }
        return true;
    };
    return margin(1, Kx - 1) && margin(Kx, Ky - 1);
}

std::optional<std::vector<double>> from_z(const std::vector<double>& z, int Kx, int Ky)
{
    std::vector<double> theta(z.size());
    if (!from_z(z.data(), Kx, Ky, theta.data())) {
        return std::nullopt;
    }
    return theta;
}

double log_jacobian(const std::vector<double>& z, int Kx, int Ky) { return log_jacobian(z.data(), Kx, Ky); }

double log_jacobian(const double* z, int Kx, int Ky)
{
    // The map from z to theta has a triangular derivative matrix, so the log determinant is a sum
    // over its diagonal. The correlation gives log(1 - tanh^2), each gap exp(z) gives z itself,
    // and the first threshold of a margin gives 0. Hence the loops skip indices 1 and Kx: with Kx
    // = 3 and Ky = 4 they add z[2], z[4] and z[5].
    double s = log_sech2(z[0]);
    for (int i = 2; i < Kx; ++i) {
        s += z[static_cast<std::size_t>(i)];
    }
    for (int i = Kx + 1; i < Kx + Ky - 1; ++i) {
        s += z[static_cast<std::size_t>(i)];
    }
    return s;
}

IndependenceChain::IndependenceChain(std::string label, long long stream, const cmmn::Matrix<std::int32_t>& Nkh,
                                     const Laplace& q, const IndependenceOptions& options)
    : label_(std::move(label)), Kx_(Nkh.rows()), Ky_(Nkh.cols()), p_(Kx_ + Ky_ - 1), Nkh_(Nkh), options_(options),
      rn_(std::make_unique<rnp2to191::RNP2to191>()), q_(q), proposal_(q.mean, q.covariance, options.df, options.inflate),
      walk_sd_(q.walk_sd), cur_(Kx_, Ky_), prop_(Kx_, Ky_), cells_(std::make_unique<cmmn::CornerGridCells>(Nkh)),
      spare_(std::make_unique<cmmn::CornerGridCells>(Nkh))
{
    jump_streams(*rn_, stream);
    for (double& s : walk_sd_) {
        s *= options_.walk_factor;
    }
    walk_accepted.assign(static_cast<std::size_t>(p_), 0);
    draws_ = polychoric::ChainDraws(p_);
}

// A table's log-probabilities made its terms n log P; their sum.
double IndependenceChain::terms_of(cmmn::Matrix<double>& terms)
{
    // Overwrites the table in place, so each freshly computed table must pass through exactly
    // once.
    for (int k = 0; k < Kx_; ++k) {
        for (int h = 0; h < Ky_; ++h) {
            terms[k][h] = static_cast<double>(Nkh_[k][h]) * log_cell(terms[k][h], nan_cells);
        }
    }
    return sum_all(terms);
}

double IndependenceChain::sum_all(const cmmn::Matrix<double>& terms) const
{
    // The fixed order of summation matters: the same terms give the same bits, which decide()
    // relies on when it stores `proposed` instead of summing again.
    double s = 0.0;
    for (int k = 0; k < Kx_; ++k) {
        for (int h = 0; h < Ky_; ++h) {
            s += terms[k][h];
        }
    }
    return s;
}

// Log of the target density in z over the proposal density, at the current state. The difference
// of two such values is the log acceptance ratio of an independence proposal. It must be redone
// whenever the state changes by another route than decide(), or the proposal changes.
void IndependenceChain::settle_current()
{
    current_side_ = sum_all(cur_) + log_jacobian(z_.data(), Kx_, Ky_) - proposal_.log_density(z_.data());
}

void IndependenceChain::propose_closer()
{
    // Same centre and covariance, other degrees of freedom and inflation. The cached side contains
    // the old proposal's density, so leaving it would bias the next ratio.
    proposal_ = TProposal(q_.mean, q_.covariance, options_.fit_df, options_.fit_inflate);
    settle_current();
}

void IndependenceChain::start()
{
    std::vector<double> z(static_cast<std::size_t>(p_));
    theta_.assign(static_cast<std::size_t>(p_), 0.0);
    proposal_.draw(*rn_, options_.start_spread, z.data());
    // A draw that does not map to valid parameters is replaced by the proposal's mean, which
    // therefore has to map itself.
    if (!from_z(z.data(), Kx_, Ky_, theta_.data())) {
        theta_ = *from_z(proposal_.mean(), Kx_, Ky_);
    }
    // Computed back from theta_, so that z_ matches it whichever branch set it.
    z_ = to_z(theta_, Kx_, Ky_);
    cells_->current(theta_[0], theta_.data() + 1, theta_.data() + Kx_, cur_);
    n_rectangles += static_cast<std::int64_t>(Kx_) * Ky_;
    terms_of(cur_);
    grid_current_ = true;
    settle_current();
}

// The accept step of one whole-vector proposal z (theta, when valid) whose
// side of the ratio is `proposed`, with its uniform u; terms are its
// table's, taken over when it is accepted.
void IndependenceChain::decide(const double* z, const double* theta, double proposed, double u,
                               cmmn::Matrix<double>& terms, bool from_block)
{
    // An invalid proposal comes with a null theta and gets -1, below any uniform, so it is
    // rejected like any other and the chain stays where it is.
    const double a = theta != nullptr ? acceptance(proposed - current_side_) : -1.0;
    ++proposed_in_all;
    if (counting_) {
        ++independence_proposed;
    }
    if (u < a) {
        ++accepted_in_all;
        theta_.assign(theta, theta + p_);
        z_.assign(z, z + p_);
        // Swapping avoids a copy and leaves the old terms in the caller's table, which is scratch
        // from here on.
        std::swap(cur_, terms);
        if (from_block) {
            // A block's table was computed without moving the grid in cells_, so the grid now lags
            // behind theta_ until walk_sweep() rebuilds it. In the other branch spare_ already
            // holds the new state's grid.
            grid_current_ = false;
        } else {
            std::swap(cells_, spare_);
        }
        // settle_current() would sum the same terms and take the same
        // Jacobian and proposal density at z: `proposed`, to the bit.
        current_side_ = proposed;
        if (counting_) {
            ++independence_accepted;
        }
    }
}

// One proposal drawn, evaluated and decided on its own.
void IndependenceChain::independence_step()
{
    std::vector<double> z(static_cast<std::size_t>(p_));
    std::vector<double> theta(static_cast<std::size_t>(p_));
    proposal_.draw(*rn_, 1.0, z.data());
    const bool valid = from_z(z.data(), Kx_, Ky_, theta.data());
    double proposed = 0.0;
    if (valid) {
        // Evaluated in spare_ so that a rejection leaves the current grid in cells_ untouched.
        spare_->current(theta[0], theta.data() + 1, theta.data() + Kx_, prop_);
        n_rectangles += static_cast<std::int64_t>(Kx_) * Ky_;
        proposed = terms_of(prop_) + log_jacobian(z.data(), Kx_, Ky_) - proposal_.log_density(z.data());
    }
    // Drawn for invalid proposals too, as draw_block() does, so both ways of running use the
    // stream alike.
    const double u = rn_->uni();
    decide(z.data(), valid ? theta.data() : nullptr, proposed, u, prop_, false);
}

// Iterations first .. first + n - 1: every random number they use, in the
// order the one-at-a-time chain draws it.
void IndependenceChain::draw_block(int first, int n)
{
    // Drawing ahead is possible because these proposals do not depend on the current state.
    // Iteration i owns the p_ entries from i * p_ in the flat arrays: with p_ = 6, iteration 2
    // starts at 12.
    Block& b = block_;
    const auto size = static_cast<std::size_t>(n) * static_cast<std::size_t>(p_);
    b.n = n;
    b.z.resize(size);
    b.theta.resize(size);
    b.walk_normal.resize(size);
    b.walk_uniform.resize(size);
    b.valid.resize(static_cast<std::size_t>(n));
    b.u.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        double* z = b.z.data() + static_cast<std::size_t>(i) * p_;
        proposal_.draw(*rn_, 1.0, z);
        b.valid[static_cast<std::size_t>(i)] = from_z(z, Kx_, Ky_, b.theta.data() + static_cast<std::size_t>(i) * p_);
        b.u[static_cast<std::size_t>(i)] = rn_->uni();
        if (walk_after(first + i)) {
            for (int j = 0; j < p_; ++j) {
                // Normal then uniform for each coordinate, the order in which walk_sweep() asks
                // for them. Entries of iterations without a walk are left unset or stale and are
                // not read.
                b.walk_normal[static_cast<std::size_t>(i) * p_ + j] = rn_->normal();
                b.walk_uniform[static_cast<std::size_t>(i) * p_ + j] = rn_->uni();
            }
        }
    }
}

// Every valid proposal's table in one pass of the grid, and its side of the ratio.
void IndependenceChain::evaluate_block()
{
    Block& b = block_;
    b.at.clear();
    b.rho.clear();
    b.Cx.clear();
    b.Cy.clear();
    for (int i = 0; i < b.n; ++i) {
        if (b.valid[static_cast<std::size_t>(i)] != 0) {
            const double* theta = b.theta.data() + static_cast<std::size_t>(i) * p_;
            // Valid proposals are packed together and `at` leads back to their iteration: with
            // validity 1, 0, 1 it holds 0, 2, and terms[1] belongs to iteration 2.
            b.at.push_back(i);
            b.rho.push_back(theta[0]);
            b.Cx.push_back(theta + 1);
            b.Cy.push_back(theta + Kx_);
        }
    }
    const int count = static_cast<int>(b.at.size());
    // The list of tables only grows, so later blocks reuse the storage.
    while (static_cast<int>(b.terms.size()) < count) {
        b.terms.emplace_back(Kx_, Ky_);
    }
    // grid_current_ is not cleared here, so this call has to leave the grid that the walk uses as
    // it was.
    cells_->tables(count, b.rho.data(), b.Cx.data(), b.Cy.data(), b.terms.data());
    n_rectangles += static_cast<std::int64_t>(count) * Kx_ * Ky_;
    b.loglik.resize(static_cast<std::size_t>(b.n));
    b.log_jacobian.resize(static_cast<std::size_t>(b.n));
    b.log_q.resize(static_cast<std::size_t>(b.n));
    for (int k = 0; k < count; ++k) {
        const auto i = static_cast<std::size_t>(b.at[static_cast<std::size_t>(k)]);
        const double* z = b.z.data() + i * static_cast<std::size_t>(p_);
        b.loglik[i] = terms_of(b.terms[static_cast<std::size_t>(k)]);
        b.log_jacobian[i] = log_jacobian(z, Kx_, Ky_);
        b.log_q[i] = proposal_.log_density(z);
    }
}

// One sweep of the component-wise walk in theta, as the single-pair chains
// move: rho, then the row thresholds, then the column thresholds, each by a
// normal step (next_normal() times its scale), refused outright outside the
// parameter space, and accepted when next_uniform() falls below its ratio.
template <class Normal, class Uniform>
void IndependenceChain::walk_sweep(Normal next_normal, Uniform next_uniform)
{
    if (!grid_current_) {
        // A proposal accepted from a block: the walk's grid is made again at
        // its state (the same corners that proposal's table came from).
        cells_->current(theta_[0], theta_.data() + 1, theta_.data() + Kx_, prop_);
        n_rectangles += static_cast<std::int64_t>(Kx_) * Ky_;
        grid_current_ = true;
    }
    // Between moves trial equals theta_; a move changes one coordinate, and try_move() either
    // commits it or puts the old value back.
    std::vector<double> trial = theta_;
    auto try_move = [&](cmmn::Move m, int i, bool valid) {
        double a = -1.0;
        const cmmn::CellBlock b = m.block(Kx_, Ky_);
        if (valid) {
            cells_->proposed(m, trial[0], trial.data() + 1, trial.data() + Kx_, prop_);
            n_rectangles += b.cells();
            double diff = 0.0;
            // Only the cells the move touches are recomputed, and the difference over them is the
            // whole change in the log-likelihood.
            b.for_each([&](int k, int h) {
                prop_[k][h] = static_cast<double>(Nkh_[k][h]) * log_cell(prop_[k][h], nan_cells);
                diff += prop_[k][h] - cur_[k][h];
            });
            // No Jacobian or proposal density enters: the normal step is symmetric and made in
            // theta itself, where the target is the likelihood alone.
            a = acceptance(diff);
        }
        // Taken even for a refused move, so that a sweep uses exactly p_ normals and p_ uniforms,
        // as draw_block() stored them.
        const double u = next_uniform();
        if (u < a) {
            b.for_each([&](int k, int h) { cur_[k][h] = prop_[k][h]; });
            cells_->accepted();
            theta_[static_cast<std::size_t>(i)] = trial[static_cast<std::size_t>(i)];
            if (counting_) {
                ++walk_accepted[static_cast<std::size_t>(i)];
            }
        } else {
            trial[static_cast<std::size_t>(i)] = theta_[static_cast<std::size_t>(i)];
        }
    };
    trial[0] = next_normal() * walk_sd_[0] + theta_[0];
    try_move(cmmn::Move::rho(), 0, trial[0] > -1.0 && trial[0] < 1.0);
    auto margin = [&](int first, int n, bool rows) {
        for (int k = 0; k < n; ++k) {
            const int i = first + k;
            const double q = next_normal() * walk_sd_[static_cast<std::size_t>(i)] + theta_[static_cast<std::size_t>(i)];
            // Neighbours are compared within the margin only; without the k tests the first
            // threshold would be checked against the correlation or the other margin. The left
            // neighbour may have moved earlier in this sweep. With -1, 0, 1 a middle proposal of
            // 1.2 is refused.
            const bool valid = std::isfinite(q) && (k == 0 || q > theta_[static_cast<std::size_t>(i - 1)]) &&
                               (k == n - 1 || q < theta_[static_cast<std::size_t>(i + 1)]);
            trial[static_cast<std::size_t>(i)] = q;
            try_move(rows ? cmmn::Move::row_threshold(k) : cmmn::Move::column_threshold(k), i, valid);
        }
    };
    margin(1, Kx_ - 1, true);
    margin(Kx_, Ky_ - 1, false);
    // The sweep changed theta_ and cur_ only, so z_ and the cached side are brought up to date
    // before the next whole-vector decision. Summing afresh also keeps rounding errors of the
    // differences from piling up.
    z_ = to_z(theta_, Kx_, Ky_);
    settle_current();
    if (counting_) {
        ++walk_sweeps;
    }
}

void IndependenceChain::keep() { draws_.keep(theta_); }

// A run may be made in parts: first is the iteration number to go on from, which also drives the
// walk schedule, and total is the length for the progress display, with 0 meaning n.
void IndependenceChain::run(int n, bool keep_draws, ProgressDisplay& display, int first, int total)
{
    if (total == 0) {
        total = n;
    }
    // Acceptance counts for the kept draws exclude runs that keep nothing; the *_in_all counters
    // take in both.
    counting_ = keep_draws;
    if (keep_draws) {
        draws_.reserve(draws_.iterations() + n);
    }
    const int end = first + n;
    if (options_.batch <= 0) {
        for (int t = first; t < end; ++t) {
            if (t % 100 == 0) {
                display.progress(t, total);
            }
            display.poll();
            independence_step();
            if (walk_after(t)) {
                walk_sweep([this]() { return rn_->normal(); }, [this]() { return rn_->uni(); });
            }
            if (keep_draws) {
                keep();
            }
        }
    } else {
        // A block never reaches past a progress point, which comes before
        // the iteration it counts.
        for (int t = first; t < end;) {
            // With t = 90, a batch of 32 and end = 1000 the block stops at min(1000, 122, 100) =
            // 100, and the next one opens by reporting progress at 100.
            const int stop = std::min({end, t + options_.batch, (t / 100 + 1) * 100});
            if (t % 100 == 0) {
                display.progress(t, total);
            }
            draw_block(t, stop - t);
            evaluate_block();
            const Block& b = block_;
            std::size_t k = 0;  // the next valid proposal's table
            for (int i = 0; i < b.n; ++i, ++t) {
                display.poll();
                const auto at = static_cast<std::size_t>(i) * static_cast<std::size_t>(p_);
                const bool valid = b.valid[static_cast<std::size_t>(i)] != 0;
                const double proposed =
                    valid ? b.loglik[static_cast<std::size_t>(i)] + b.log_jacobian[static_cast<std::size_t>(i)] -
                                b.log_q[static_cast<std::size_t>(i)]
                          : 0.0;
                // For an invalid proposal k may already be past the last table, so prop_ is passed
                // as a placeholder; decide() leaves it alone.
                decide(b.z.data() + at, valid ? b.theta.data() + at : nullptr, proposed,
                       b.u[static_cast<std::size_t>(i)], valid ? block_.terms[k] : prop_, true);
                k += valid ? 1 : 0;
                if (walk_after(t)) {
                    std::size_t j = 0;
                    std::size_t l = 0;
                    // The two counters step through this iteration's stored numbers from `at`, one
                    // normal and one uniform per coordinate.
                    walk_sweep([&]() { return b.walk_normal[at + j++]; }, [&]() { return b.walk_uniform[at + l++]; });
                }
                if (keep_draws) {
                    keep();
                }
            }
        }
    }
    // Only the part that reaches the total reports completion, so earlier parts of a split run do
    // not.
    if (end == total) {
        display.progress(total, total);
    }
}

}  // namespace MyMCMC
