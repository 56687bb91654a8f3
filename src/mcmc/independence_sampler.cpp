#include "mcmc/independence_sampler.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Dense>
#include <cmath>
#include <utility>

#include "mcmc/sampler.hpp"
#include "numerics/dense.hpp"

namespace MyMCMC {

namespace {

using Mat = Eigen::MatrixXd;
using Vec = Eigen::VectorXd;

using cmmn::dense::as_matrix;
using cmmn::dense::as_vector;
using cmmn::dense::conditional_sd;
using cmmn::dense::positive_definite;

// Rows of the one margin's part of dz/dtheta: the first threshold as it is,
// then each log gap.
void margin_jacobian(Mat& J, const std::vector<double>& theta, int first, int n)
{
    if (n == 0) {
        return;
    }
    J(first, first) = 1.0;
    for (int i = 1; i < n; ++i) {
        const double gap = theta[static_cast<std::size_t>(first + i)] - theta[static_cast<std::size_t>(first + i - 1)];
        J(first + i, first + i) = 1.0 / gap;
        J(first + i, first + i - 1) = -1.0 / gap;
    }
}

// log(1 - tanh(u)^2) without the cancellation of 1 - tanh^2 for large |u|.
double log_sech2(double u)
{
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
    for (const SamplerKind k : {SamplerKind::Walk, SamplerKind::Independence}) {
        if (name == sampler_name(k)) {
            return k;
        }
    }
    return std::nullopt;
}

std::vector<double> to_z(const std::vector<double>& theta, int Kx, int Ky)
{
    std::vector<double> z(theta.size());
    z[0] = std::atanh(theta[0]);
    auto margin = [&](int first, int n) {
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

bool from_z(const double* z, int Kx, int Ky, double* theta)
{
    theta[0] = std::tanh(z[0]);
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
    double s = log_sech2(z[0]);
    for (int i = 2; i < Kx; ++i) {
        s += z[static_cast<std::size_t>(i)];
    }
    for (int i = Kx + 1; i < Kx + Ky - 1; ++i) {
        s += z[static_cast<std::size_t>(i)];
    }
    return s;
}

std::optional<Laplace> laplace_from_mode(const std::vector<double>& theta, const std::vector<double>& covariance,
                                         int Kx, int Ky)
{
    const int p = Kx + Ky - 1;
    if (static_cast<int>(theta.size()) != p || static_cast<int>(covariance.size()) != p * p ||
        !from_z(to_z(theta, Kx, Ky), Kx, Ky)) {
        return std::nullopt;
    }
    const Mat cov_theta = as_matrix(covariance, p);
    if (!positive_definite(cov_theta)) {
        return std::nullopt;
    }
    Mat J = Mat::Zero(p, p);
    J(0, 0) = 1.0 / (1.0 - theta[0] * theta[0]);
    margin_jacobian(J, theta, 1, Kx - 1);
    margin_jacobian(J, theta, Kx, Ky - 1);
    const Mat cov_z = J * cov_theta * J.transpose();
    if (!positive_definite(cov_z)) {
        return std::nullopt;
    }
    // The posterior in z adds the log Jacobian to the log-likelihood: its
    // gradient (-2 rho for atanh rho, 1 for every log gap) and its curvature
    // (-2 (1 - rho^2) for atanh rho) move the mode and tighten the precision.
    const std::vector<double> z = to_z(theta, Kx, Ky);
    Vec g = Vec::Zero(p);
    g(0) = -2.0 * theta[0];
    for (int i = 2; i < Kx; ++i) {
        g(i) = 1.0;
    }
    for (int i = Kx + 1; i < p; ++i) {
        g(i) = 1.0;
    }
    Mat precision = cov_z.llt().solve(Mat::Identity(p, p));
    precision(0, 0) += 2.0 * (1.0 - theta[0] * theta[0]);
    const Eigen::LLT<Mat> llt(precision);
    if (llt.info() != Eigen::Success) {
        return std::nullopt;
    }
    const Vec step = llt.solve(g);
    const Mat cov = llt.solve(Mat::Identity(p, p));
    Laplace q;
    q.mean = z;
    for (int i = 0; i < p; ++i) {
        q.mean[static_cast<std::size_t>(i)] += step(i);
    }
    q.covariance = as_vector(0.5 * (cov + cov.transpose()));
    q.walk_sd = conditional_sd(cov_theta);
    if (!from_z(q.mean, Kx, Ky) || !positive_definite(as_matrix(q.covariance, p))) {
        return std::nullopt;
    }
    return q;
}

std::optional<Laplace> laplace_from_draws(const std::vector<std::vector<double>>& draws, int Kx, int Ky)
{
    const int p = Kx + Ky - 1;
    const int n = static_cast<int>(draws.size());
    if (n < 2 * p) {
        return std::nullopt;
    }
    Mat Z(n, p);
    Mat T(n, p);
    for (int r = 0; r < n; ++r) {
        const std::vector<double> z = to_z(draws[static_cast<std::size_t>(r)], Kx, Ky);
        for (int i = 0; i < p; ++i) {
            Z(r, i) = z[static_cast<std::size_t>(i)];
            T(r, i) = draws[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)];
        }
    }
    auto covariance = [n](const Mat& X, Vec& mean) {
        mean = X.colwise().mean();
        const Mat c = X.rowwise() - mean.transpose();
        return Mat((c.transpose() * c) / static_cast<double>(n - 1));
    };
    Vec mz;
    Vec mt;
    const Mat cz = covariance(Z, mz);
    const Mat ct = covariance(T, mt);
    if (!positive_definite(cz) || !positive_definite(ct)) {
        return std::nullopt;
    }
    Laplace q;
    q.mean.assign(mz.data(), mz.data() + p);
    q.covariance = as_vector(cz);
    q.walk_sd = conditional_sd(ct);
    if (!from_z(q.mean, Kx, Ky)) {
        return std::nullopt;
    }
    return q;
}

IndependenceChain::IndependenceChain(std::string label, long long stream, const cmmn::Matrix<std::int32_t>& Nkh,
                                     const Laplace& q, const IndependenceOptions& options)
    : label_(std::move(label)), Kx_(Nkh.rows()), Ky_(Nkh.cols()), p_(Kx_ + Ky_ - 1), Nkh_(Nkh), options_(options),
      rn_(std::make_unique<rnp2to191::RNP2to191>()), mean_(q.mean), walk_sd_(q.walk_sd), cur_(Kx_, Ky_),
      prop_(Kx_, Ky_), cells_(std::make_unique<cmmn::CornerGridCells>(Nkh)),
      spare_(std::make_unique<cmmn::CornerGridCells>(Nkh)), normals_(static_cast<std::size_t>(p_)),
      solve_(static_cast<std::size_t>(p_))
{
    jump_streams(*rn_, stream);
    const Mat L = (options_.inflate * as_matrix(q.covariance, p_)).llt().matrixL();
    chol_ = as_vector(L);
    for (double& s : walk_sd_) {
        s *= options_.walk_factor;
    }
    walk_accepted.assign(static_cast<std::size_t>(p_), 0);
    Cx_.assign(static_cast<std::size_t>(Kx_ - 1), {});
    Cy_.assign(static_cast<std::size_t>(Ky_ - 1), {});
}

// z = mean + spread * L g / sqrt(w / df), g standard normal, w chi-square
// with df degrees of freedom.
void IndependenceChain::t_draw(double spread, double* z)
{
    for (double& x : normals_) {
        x = rn_->normal();
    }
    const double w = rn_->gamma(0.5 * options_.df, 2.0);
    const double s = spread * std::sqrt(options_.df / w);
    for (int i = 0; i < p_; ++i) {
        double acc = 0.0;
        for (int j = 0; j <= i; ++j) {
            acc += chol_[static_cast<std::size_t>(i) * p_ + j] * normals_[static_cast<std::size_t>(j)];
        }
        z[i] = mean_[static_cast<std::size_t>(i)] + s * acc;
    }
}

// The t proposal's log density at z up to its constant.
double IndependenceChain::log_q(const double* z)
{
    double delta = 0.0;
    for (int i = 0; i < p_; ++i) {
        double r = z[i] - mean_[static_cast<std::size_t>(i)];
        for (int j = 0; j < i; ++j) {
            r -= chol_[static_cast<std::size_t>(i) * p_ + j] * solve_[static_cast<std::size_t>(j)];
        }
        solve_[static_cast<std::size_t>(i)] = r / chol_[static_cast<std::size_t>(i) * p_ + i];
        delta += solve_[static_cast<std::size_t>(i)] * solve_[static_cast<std::size_t>(i)];
    }
    return -0.5 * (options_.df + p_) * std::log1p(delta / options_.df);
}

// A table's log-probabilities made its terms n log P; their sum.
double IndependenceChain::terms_of(cmmn::Matrix<double>& terms)
{
    for (int k = 0; k < Kx_; ++k) {
        for (int h = 0; h < Ky_; ++h) {
            terms[k][h] = static_cast<double>(Nkh_[k][h]) * log_cell(terms[k][h], nan_cells);
        }
    }
    return sum_all(terms);
}

double IndependenceChain::sum_all(const cmmn::Matrix<double>& terms) const
{
    double s = 0.0;
    for (int k = 0; k < Kx_; ++k) {
        for (int h = 0; h < Ky_; ++h) {
            s += terms[k][h];
        }
    }
    return s;
}

void IndependenceChain::settle_current()
{
    current_side_ = sum_all(cur_) + log_jacobian(z_.data(), Kx_, Ky_) - log_q(z_.data());
}

void IndependenceChain::start()
{
    std::vector<double> z(static_cast<std::size_t>(p_));
    theta_.assign(static_cast<std::size_t>(p_), 0.0);
    t_draw(options_.start_spread, z.data());
    if (!from_z(z.data(), Kx_, Ky_, theta_.data())) {
        theta_ = *from_z(mean_, Kx_, Ky_);
    }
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
    const double a = theta != nullptr ? acceptance(proposed - current_side_) : -1.0;
    ++proposed_in_all;
    if (counting_) {
        ++independence_proposed;
    }
    if (u < a) {
        ++accepted_in_all;
        theta_.assign(theta, theta + p_);
        z_.assign(z, z + p_);
        std::swap(cur_, terms);
        if (from_block) {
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
    t_draw(1.0, z.data());
    const bool valid = from_z(z.data(), Kx_, Ky_, theta.data());
    double proposed = 0.0;
    if (valid) {
        spare_->current(theta[0], theta.data() + 1, theta.data() + Kx_, prop_);
        n_rectangles += static_cast<std::int64_t>(Kx_) * Ky_;
        proposed = terms_of(prop_) + log_jacobian(z.data(), Kx_, Ky_) - log_q(z.data());
    }
    const double u = rn_->uni();
    decide(z.data(), valid ? theta.data() : nullptr, proposed, u, prop_, false);
}

// Iterations first .. first + n - 1: every random number they use, in the
// order the one-at-a-time chain draws it.
void IndependenceChain::draw_block(int first, int n)
{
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
        t_draw(1.0, z);
        b.valid[static_cast<std::size_t>(i)] = from_z(z, Kx_, Ky_, b.theta.data() + static_cast<std::size_t>(i) * p_);
        b.u[static_cast<std::size_t>(i)] = rn_->uni();
        if (walk_after(first + i)) {
            for (int j = 0; j < p_; ++j) {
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
            b.at.push_back(i);
            b.rho.push_back(theta[0]);
            b.Cx.push_back(theta + 1);
            b.Cy.push_back(theta + Kx_);
        }
    }
    const int count = static_cast<int>(b.at.size());
    while (static_cast<int>(b.terms.size()) < count) {
        b.terms.emplace_back(Kx_, Ky_);
    }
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
        b.log_q[i] = log_q(z);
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
    std::vector<double> trial = theta_;
    auto try_move = [&](cmmn::Move m, int i, bool valid) {
        double a = -1.0;
        const cmmn::CellBlock b = m.block(Kx_, Ky_);
        if (valid) {
            cells_->proposed(m, trial[0], trial.data() + 1, trial.data() + Kx_, prop_);
            n_rectangles += b.cells();
            double diff = 0.0;
            b.for_each([&](int k, int h) {
                prop_[k][h] = static_cast<double>(Nkh_[k][h]) * log_cell(prop_[k][h], nan_cells);
                diff += prop_[k][h] - cur_[k][h];
            });
            a = acceptance(diff);
        }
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
            const bool valid = std::isfinite(q) && (k == 0 || q > theta_[static_cast<std::size_t>(i - 1)]) &&
                               (k == n - 1 || q < theta_[static_cast<std::size_t>(i + 1)]);
            trial[static_cast<std::size_t>(i)] = q;
            try_move(rows ? cmmn::Move::row_threshold(k) : cmmn::Move::column_threshold(k), i, valid);
        }
    };
    margin(1, Kx_ - 1, true);
    margin(Kx_, Ky_ - 1, false);
    z_ = to_z(theta_, Kx_, Ky_);
    settle_current();
    if (counting_) {
        ++walk_sweeps;
    }
}

void IndependenceChain::keep()
{
    rho_.push_back(theta_[0]);
    for (int k = 0; k < Kx_ - 1; ++k) {
        Cx_[static_cast<std::size_t>(k)].push_back(theta_[static_cast<std::size_t>(1 + k)]);
    }
    for (int h = 0; h < Ky_ - 1; ++h) {
        Cy_[static_cast<std::size_t>(h)].push_back(theta_[static_cast<std::size_t>(Kx_ + h)]);
    }
}

void IndependenceChain::run(int n, bool keep_draws, ProgressDisplay& display, int first, int total)
{
    if (total == 0) {
        total = n;
    }
    counting_ = keep_draws;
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
                decide(b.z.data() + at, valid ? b.theta.data() + at : nullptr, proposed,
                       b.u[static_cast<std::size_t>(i)], valid ? block_.terms[k] : prop_, true);
                k += valid ? 1 : 0;
                if (walk_after(t)) {
                    std::size_t j = 0;
                    std::size_t l = 0;
                    walk_sweep([&]() { return b.walk_normal[at + j++]; }, [&]() { return b.walk_uniform[at + l++]; });
                }
                if (keep_draws) {
                    keep();
                }
            }
        }
    }
    if (end == total) {
        display.progress(total, total);
    }
}

}  // namespace MyMCMC
