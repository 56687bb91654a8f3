#include "mcmc/independence_sampler.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Dense>
#include <cmath>
#include <utility>

#include "mcmc/sampler.hpp"

namespace MyMCMC {

namespace {

using Mat = Eigen::MatrixXd;
using Vec = Eigen::VectorXd;

Mat as_matrix(const std::vector<double>& m, int p)
{
    Mat a(p, p);
    for (int i = 0; i < p; ++i) {
        for (int j = 0; j < p; ++j) {
            a(i, j) = m[static_cast<std::size_t>(i) * p + j];
        }
    }
    return a;
}

std::vector<double> as_vector(const Mat& a)
{
    std::vector<double> m(static_cast<std::size_t>(a.rows() * a.cols()));
    for (Eigen::Index i = 0; i < a.rows(); ++i) {
        for (Eigen::Index j = 0; j < a.cols(); ++j) {
            m[static_cast<std::size_t>(i * a.cols() + j)] = a(i, j);
        }
    }
    return m;
}

bool all_finite(const Mat& a)
{
    return a.allFinite();
}

// Positive definite by a Cholesky factor whose every pivot is positive and
// finite: the test that the proposal can be drawn from at all.
bool positive_definite(const Mat& a)
{
    if (!all_finite(a)) {
        return false;
    }
    const Eigen::LLT<Mat> llt(a);
    return llt.info() == Eigen::Success && llt.matrixL().toDenseMatrix().diagonal().minCoeff() > 0.0;
}

// The walk's scales: walk_factor times the conditional sd of each component
// of the normal with this covariance, 1 / sqrt of the precision's diagonal.
std::vector<double> conditional_sd(const Mat& covariance)
{
    const Mat precision = covariance.llt().solve(Mat::Identity(covariance.rows(), covariance.cols()));
    std::vector<double> sd(static_cast<std::size_t>(covariance.rows()));
    for (Eigen::Index i = 0; i < covariance.rows(); ++i) {
        sd[static_cast<std::size_t>(i)] = 1.0 / std::sqrt(precision(i, i));
    }
    return sd;
}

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

std::optional<std::vector<double>> from_z(const std::vector<double>& z, int Kx, int Ky)
{
    std::vector<double> theta(z.size());
    theta[0] = std::tanh(z[0]);
    if (!std::isfinite(z[0]) || !(std::fabs(theta[0]) < 1.0)) {
        return std::nullopt;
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
    if (!margin(1, Kx - 1) || !margin(Kx, Ky - 1)) {
        return std::nullopt;
    }
    return theta;
}

double log_jacobian(const std::vector<double>& z, int Kx, int Ky)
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
      prop_(Kx_, Ky_), cells_(cmmn::make_cell_method(cmmn::CellMethodKind::ClosedForm, Nkh)),
      spare_(cmmn::make_cell_method(cmmn::CellMethodKind::ClosedForm, Nkh))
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

// mean + spread * L g / sqrt(w / df), g standard normal, w chi-square with df
// degrees of freedom.
std::vector<double> IndependenceChain::t_draw(double spread)
{
    std::vector<double> g(static_cast<std::size_t>(p_));
    for (double& x : g) {
        x = rn_->normal();
    }
    const double w = rn_->gamma(0.5 * options_.df, 2.0);
    const double s = spread * std::sqrt(options_.df / w);
    std::vector<double> z = mean_;
    for (int i = 0; i < p_; ++i) {
        double acc = 0.0;
        for (int j = 0; j <= i; ++j) {
            acc += chol_[static_cast<std::size_t>(i) * p_ + j] * g[static_cast<std::size_t>(j)];
        }
        z[static_cast<std::size_t>(i)] += s * acc;
    }
    return z;
}

// The t proposal's log density at z up to its constant.
double IndependenceChain::log_q(const std::vector<double>& z) const
{
    double delta = 0.0;
    std::vector<double> y(static_cast<std::size_t>(p_));
    for (int i = 0; i < p_; ++i) {
        double r = z[static_cast<std::size_t>(i)] - mean_[static_cast<std::size_t>(i)];
        for (int j = 0; j < i; ++j) {
            r -= chol_[static_cast<std::size_t>(i) * p_ + j] * y[static_cast<std::size_t>(j)];
        }
        y[static_cast<std::size_t>(i)] = r / chol_[static_cast<std::size_t>(i) * p_ + i];
        delta += y[static_cast<std::size_t>(i)] * y[static_cast<std::size_t>(i)];
    }
    return -0.5 * (options_.df + p_) * std::log1p(delta / options_.df);
}

// The whole table at theta from method m, as terms n log P; their sum.
double IndependenceChain::table_terms(cmmn::CellMethod& m, const std::vector<double>& theta,
                                      cmmn::Matrix<double>& terms)
{
    m.current(theta[0], theta.data() + 1, theta.data() + Kx_, terms);
    n_rectangles += static_cast<std::int64_t>(Kx_) * Ky_;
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

void IndependenceChain::start()
{
    std::optional<std::vector<double>> theta = from_z(t_draw(options_.start_spread), Kx_, Ky_);
    if (!theta) {
        theta = from_z(mean_, Kx_, Ky_);
    }
    theta_ = *theta;
    z_ = to_z(theta_, Kx_, Ky_);
    table_terms(*cells_, theta_, cur_);
}

void IndependenceChain::independence_step()
{
    const std::vector<double> z = t_draw(1.0);
    const std::optional<std::vector<double>> theta = from_z(z, Kx_, Ky_);
    double a = -1.0;
    if (theta) {
        const double proposed = table_terms(*spare_, *theta, prop_) + log_jacobian(z, Kx_, Ky_) - log_q(z);
        const double current = sum_all(cur_) + log_jacobian(z_, Kx_, Ky_) - log_q(z_);
        a = acceptance(proposed - current);
    }
    const double u = rn_->uni();
    if (counting_) {
        ++independence_proposed;
    }
    if (u < a) {
        theta_ = *theta;
        z_ = z;
        std::swap(cur_, prop_);
        std::swap(cells_, spare_);
        if (counting_) {
            ++independence_accepted;
        }
    }
}

// One sweep of the component-wise walk in theta, as the single-pair chains
// move: rho, then the row thresholds, then the column thresholds, each by a
// normal step, refused outright outside the parameter space.
void IndependenceChain::walk_sweep()
{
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
        const double u = rn_->uni();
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
    trial[0] = rn_->normalMS(theta_[0], walk_sd_[0]);
    try_move(cmmn::Move::rho(), 0, trial[0] > -1.0 && trial[0] < 1.0);
    auto margin = [&](int first, int n, bool rows) {
        for (int k = 0; k < n; ++k) {
            const int i = first + k;
            const double q = rn_->normalMS(theta_[static_cast<std::size_t>(i)], walk_sd_[static_cast<std::size_t>(i)]);
            const bool valid = std::isfinite(q) && (k == 0 || q > theta_[static_cast<std::size_t>(i - 1)]) &&
                               (k == n - 1 || q < theta_[static_cast<std::size_t>(i + 1)]);
            trial[static_cast<std::size_t>(i)] = q;
            try_move(rows ? cmmn::Move::row_threshold(k) : cmmn::Move::column_threshold(k), i, valid);
        }
    };
    margin(1, Kx_ - 1, true);
    margin(Kx_, Ky_ - 1, false);
    z_ = to_z(theta_, Kx_, Ky_);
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
    for (int t = first; t < first + n; ++t) {
        if (t % 100 == 0) {
            display.progress(t, total);
        }
        display.poll();
        independence_step();
        if (options_.walk_every > 0 && (t + 1) % options_.walk_every == 0) {
            walk_sweep();
        }
        if (keep_draws) {
            keep();
        }
    }
    if (first + n == total) {
        display.progress(total, total);
    }
}

}  // namespace MyMCMC
