/*
 * Fits a bivariate normal to two columns and evaluates its likelihood from a handful of moments.
 * The model's constructor checks the rows and reduces them to PairMoments and the sample
 * correlation, or records a problem and leaves the moments at their defaults. After that the rows
 * are no longer needed: fit, fisher_interval and the likelihood objects work from those moments.
 * loglik_at and gradient_at serve both the closed-form fit and PearsonLikelihood, which presents
 * the likelihood as a single term with a current and a proposed value. A proposal has to be made
 * before it is accepted.
 */
#include "model/pearson.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>

#include "numerics/cholesky.hpp"
#include "numerics/normal.hpp"
#include "numerics/normal_quantile.hpp"

namespace polychoric::model {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::string text(const char* format, auto... args)
{
    // snprintf cuts a longer message to the buffer and still terminates it, so the returned string
    // is at most 255 characters.
    char buf[256];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

Parameters pearson_parameters()
{
    // The order is fixed: sums, gradient_at and fit address theta by number, with 0 for rho, 1 and
    // 2 for x, 3 and 4 for y.
    return Parameters({"rho", "mean_x", "sd_x", "mean_y", "sd_y"}, {{Constraint::Correlation, 1},
                                                                    {Constraint::Real, 1},
                                                                    {Constraint::Positive, 1},
                                                                    {Constraint::Real, 1},
                                                                    {Constraint::Positive, 1}});
}

// The sums that the likelihood at theta needs, about theta's means.
struct Sums {
    double n, dx, dy, saa, sbb, sab;  // dx = mean_x - mu_x; saa = sum ((x - mu_x) / sd_x)^2, ...
};

Sums sums(const PairMoments& m, std::span<const double> theta)
{
    Sums s;
    s.n = static_cast<double>(m.n);
    s.dx = m.mean_x - theta[1];
    s.dy = m.mean_y - theta[3];
    // Shifts the centred sum to theta's mean without going back to the rows: sum (x - mu)^2 = cxx
    // + n dx^2. For x = 1, 2, 3 and mu = 1, sd = 1, cxx = 2 and dx = 1 give 2 + 3 = 5, the same as
    // 0 + 1 + 4.
    s.saa = (m.cxx + s.n * (s.dx * s.dx)) / (theta[2] * theta[2]);
    s.sbb = (m.cyy + s.n * (s.dy * s.dy)) / (theta[4] * theta[4]);
    s.sab = (m.cxy + s.n * (s.dx * s.dy)) / (theta[2] * theta[4]);
    return s;
}

// -n log(2 pi) - n log sd_x - n log sd_y - n/2 log(1 - rho^2) - Q / (2 (1 - rho^2)),
// Q = saa - 2 rho sab + sbb.
double loglik_at(const PairMoments& m, std::span<const double> theta)
{
    const Sums s = sums(m, theta);
    const double rho = theta[0];
    // The factored form of 1 - rho^2 loses less precision when |rho| is close to 1, where D is
    // small and divides Q.
    const double D = (1.0 - rho) * (1.0 + rho);
    const double Q = (s.saa - 2.0 * rho * s.sab) + s.sbb;
    return (((-s.n * std::log(cmmn::kTwoPi) - s.n * std::log(theta[2])) - s.n * std::log(theta[4])) -
            0.5 * s.n * std::log(D)) -
           Q / (2.0 * D);
}

// Partial derivatives of loglik_at in the order of theta, with respect to theta itself and not z.
// It divides by D and both sds, so theta must be admissible.
void gradient_at(const PairMoments& m, std::span<const double> theta, std::span<double> g)
{
    const Sums s = sums(m, theta);
    const double rho = theta[0];
    const double sx = theta[2];
    const double sy = theta[4];
    const double D = (1.0 - rho) * (1.0 + rho);
    const double Q = (s.saa - 2.0 * rho * s.sab) + s.sbb;
    // At the closed-form estimate saa = sbb = n, sab = n r and Q = 2 n D, so the two parts are
    // both 2 n r / D and cancel.
    g[0] = (s.n * rho + s.sab) / D - rho * Q / (D * D);
    g[1] = (s.n / D) * (s.dx / (sx * sx) - rho * s.dy / (sx * sy));
    g[2] = -s.n / sx + (s.saa - rho * s.sab) / (D * sx);
    g[3] = (s.n / D) * (s.dy / (sy * sy) - rho * s.dx / (sx * sy));
    g[4] = -s.n / sy + (s.sbb - rho * s.sab) / (D * sy);
}

// The whole likelihood is one term, from the sufficient statistics.
class PearsonLikelihood final : public Likelihood {
public:
    // Both members are held by value, so the object does not refer back to the model that made it.
    PearsonLikelihood(const PairMoments& m, const Parameters& parameters) : m_(m), parameters_(parameters) {}

    double loglik(std::span<const double> theta) override
    {
        // The check comes first because loglik_at takes logs of the sds and of 1 - rho^2, which
        // have no meaning outside the parameter space.
        return parameters_.admissible(theta) ? loglik_at(m_, theta) : -kInf;
    }
    double gradient(std::span<const double> theta, std::span<double> g) override
    {
        const double L = loglik(theta);
        // When the log-likelihood is not finite, g is left as the caller passed it; test the
        // returned value before reading g.
        if (std::isfinite(L)) {
            gradient_at(m_, theta, g);
        }
        return L;
    }
    int terms() const override { return 1; }
    void set_current(std::span<const double> theta) override { cur_ = term(theta); }
    // The index of the changed parameter is ignored: the single term depends on all five, so the
    // range returned is the whole of [0, 1).
    std::span<const TermRange> propose(std::span<const double> theta, int) override
    {
        prop_ = term(theta);
        return {&all_, 1};
    }
    // Copies the value from the latest propose, so nothing is evaluated again on acceptance.
    void accept() override { cur_ = prop_; }
    std::span<const double> current_terms() const override { return {&cur_, 1}; }
    std::span<const double> proposed_terms() const override { return {&prop_, 1}; }
    std::int64_t nan_terms() const override { return nan_terms_; }

private:
    PairMoments m_;
    Parameters parameters_;
    double cur_ = 0.0;
    double prop_ = 0.0;
    TermRange all_{0, 1};
    std::int64_t nan_terms_ = 0;

    double term(std::span<const double> theta)
    {
        const double t = loglik_at(m_, theta);
        // Only a NaN differs from itself. It is counted and turned into minus infinity, so that
        // later comparisons of the term do not involve a NaN.
        if (t != t) {
            ++nan_terms_;
            return -kInf;
        }
        return t;
    }
};

}  // namespace

ContinuousPair complete_pairs(std::span<const double> x, std::span<const double> y)
{
    ContinuousPair d;
    // Rows beyond the shorter column are dropped. Infinite values pass through here, and the
    // model's constructor reports them as a problem.
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isnan(x[i]) && !std::isnan(y[i])) {
            d.x.push_back(x[i]);
            d.y.push_back(y[i]);
        }
    }
    return d;
}

// Each failed check stores a message and returns early, which leaves n at 0 and the correlation at
// NaN; the other methods test problem_ to recognise this state.
PearsonModel::PearsonModel(const ContinuousPair& data) : PairModel(pearson_parameters())
{
    if (data.x.size() != data.y.size()) {
        problem_ = text("the two columns differ in length (%zu and %zu rows)", data.x.size(), data.y.size());
        return;
    }
    for (std::size_t i = 0; i < data.x.size(); ++i) {
        if (!std::isfinite(data.x[i]) || !std::isfinite(data.y[i])) {
            problem_ = text("column %s has %s in row %zu", std::isfinite(data.x[i]) ? "y" : "x",
                            std::isnan(data.x[i]) || std::isnan(data.y[i]) ? "no value" : "an infinite value", i + 1);
            return;
        }
    }
    const std::size_t n = data.x.size();
    if (n < 3) {
        problem_ = text("%zu complete row%s: at least 3 are needed", n, n == 1 ? "" : "s");
        return;
    }
    m_.n = static_cast<long long>(n);
    double sx = 0.0;
    double sy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sx += data.x[i];
        sy += data.y[i];
    }
    m_.mean_x = sx / static_cast<double>(n);
    m_.mean_y = sy / static_cast<double>(n);
    double cxx = 0.0;
    double cyy = 0.0;
    double cxy = 0.0;
    // A second pass over deviations from the finished means avoids the cancellation of subtracting
    // n mean^2 from a raw sum of squares.
    for (std::size_t i = 0; i < n; ++i) {
        const double a = data.x[i] - m_.mean_x;
        const double b = data.y[i] - m_.mean_y;
        cxx += a * a;
        cyy += b * b;
        cxy += a * b;
    }
    m_.cxx = cxx;
    m_.cyy = cyy;
    m_.cxy = cxy;
    // Overflow is tested before spread, since an infinite or NaN sum would make the spread test
    // meaningless.
    if (!std::isfinite(cxx) || !std::isfinite(cyy) || !std::isfinite(cxy)) {
        problem_ = "the columns' values are too large for their sums of squares";
    } else if (!(cxx > 0.0) || !(cyy > 0.0)) {
        problem_ = text("column %s has no spread: all its values are equal", cxx > 0.0 ? "y" : "x");
    }
    if (!problem_.empty()) {
        // Puts the moments back to their defaults so that a refused pair reports 0 observations,
        // like the early returns above.
        m_ = PairMoments{};
        return;
    }
    // |r| <= 1 by Cauchy-Schwarz; rounding may carry it a hair beyond.
    r_ = std::clamp(cxy / std::sqrt(cxx * cyy), -1.0, 1.0);
}

std::unique_ptr<Likelihood> PearsonModel::likelihood() const
{
    return std::make_unique<PearsonLikelihood>(m_, parameters());
}

std::optional<Interval> PearsonModel::fisher_interval(double level) const
{
    // The negated comparisons also refuse a NaN correlation or level. n must exceed 3 because n -
    // 3 is the divisor under the root below.
    if (!problem_.empty() || !(std::fabs(r_) < 1.0) || m_.n <= 3 || !(level > 0.0 && level < 1.0)) {
        return std::nullopt;
    }
    const double z = std::atanh(r_);
    // With r = 0.5, n = 28 and level 0.95, h is 1.96 / 5 = 0.392 around z = 0.549, and tanh maps
    // the ends back to about 0.156 and 0.736. The interval stays within [-1, 1] and is not
    // symmetric about r.
    const double h = cmmn::normal_quantile((1.0 + level) / 2.0) / std::sqrt(static_cast<double>(m_.n - 3));
    return Interval{std::tanh(z - h), std::tanh(z + h)};
}

MlFit PearsonModel::fit(const ml::MlOptions& options) const
{
    MlFit f;
    f.gradient_tolerance = options.gradient_tolerance;
    // Starting from NaN means that the early returns below still hand back five entries each for
    // the estimate and the standard errors.
    f.estimate.assign(5, kNaN);
    f.se.assign(5, kNaN);
    if (!problem_.empty()) {
        f.message = problem_;
        return f;
    }
    if (!(std::fabs(r_) < 1.0)) {
        f.status = Status::Boundary;
        f.message = r_ > 0.0 ? "on the boundary: rho = 1 (the points lie on a rising line)"
                             : "on the boundary: rho = -1 (the points lie on a falling line)";
        return f;
    }
    const double n = static_cast<double>(m_.n);
    const double sx = std::sqrt(m_.cxx / n);
    const double sy = std::sqrt(m_.cyy / n);
    const double r = r_;
    f.estimate = {r, m_.mean_x, sx, m_.mean_y, sy};
    f.loglik = loglik_at(m_, f.estimate);
    std::vector<double> g(5);
    // No iteration takes place; the gradient is evaluated to report how far rounding leaves the
    // closed form from a stationary point.
    gradient_at(m_, f.estimate, g);
    f.gradient_norm = 0.0;
    for (double v : g) {
        f.gradient_norm = std::max(f.gradient_norm, std::fabs(v));
    }
    // The information of the n rows at the estimate, in the parameters' order.
    const double D = (1.0 - r) * (1.0 + r);
    std::vector<double> I(25, 0.0);
    // Writes an entry and its mirror image, scaled from one row to n. Pairs not set stay 0: the
    // means carry no joint information with rho or the sds.
    auto set = [&](int i, int j, double v) {
        I[static_cast<std::size_t>(i * 5 + j)] = n * v;
        I[static_cast<std::size_t>(j * 5 + i)] = n * v;
    };
    set(0, 0, (1.0 + r * r) / (D * D));
    set(0, 2, -r / (sx * D));
    set(0, 4, -r / (sy * D));
    set(1, 1, 1.0 / (sx * sx * D));
    set(1, 3, -r / (sx * sy * D));
    set(3, 3, 1.0 / (sy * sy * D));
    set(2, 2, (2.0 - r * r) / (sx * sx * D));
    set(4, 4, (2.0 - r * r) / (sy * sy * D));
    set(2, 4, -(r * r) / (sx * sy * D));
    std::vector<double> L = I;
    if (!cmmn::cholesky_in_place(L, 5, 1e-13)) {
        f.status = Status::Boundary;
        f.message = "on the boundary: the information matrix is singular at the stationary point";
        // The standard errors are still NaN from the start, so clearing the estimate and the
        // log-likelihood leaves no numbers that look like a usable fit.
        f.estimate.assign(5, kNaN);
        f.loglik = kNaN;
        return f;
    }
    f.covariance.assign(25, 0.0);
    // Solving against the i-th unit vector gives column i of the inverse information, which is the
    // covariance; the standard error is the root of its diagonal entry.
    for (int i = 0; i < 5; ++i) {
        std::vector<double> e(5, 0.0);
        e[static_cast<std::size_t>(i)] = 1.0;
        const std::vector<double> column = cmmn::cholesky_solve(L, 5, std::move(e));
        for (int j = 0; j < 5; ++j) {
            f.covariance[static_cast<std::size_t>(j * 5 + i)] = column[static_cast<std::size_t>(j)];
        }
        f.se[static_cast<std::size_t>(i)] = std::sqrt(column[static_cast<std::size_t>(i)]);
    }
    f.status = Status::Converged;
    f.message = "converged: closed form (the sample correlation, means and sds)";
    return f;
}

}  // namespace polychoric::model
