/*
 * Climbs a log-likelihood by damped Newton steps over the parameters that are free to move, and
 * turns the last point into a fit with status, message and standard errors. Each pass takes the
 * gradient and Hessian of the current point, cuts them down to the free parameters, solves for a
 * direction and halves the step until a trial point is accepted; the trial's derivatives then
 * become the current ones, so an accepted point is evaluated once. The stopping tests are made in
 * a fixed order at the top of the loop, and the Cholesky factor made after convergence also
 * supplies the covariance.
 */
#include "model/newton.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include "numerics/cholesky.hpp"

namespace polychoric::model {

namespace {

// The polychoric ML's constants, for the same reasons (ml/polychoric_ml.cpp).
constexpr double kRhoEdge = 1e-6;
constexpr double kFarThreshold = 10.0;
constexpr double kRounding = 1e-12;
constexpr double kSingular = 1e-13;
constexpr int kHalvings = 60;

// Formats into a fixed buffer: a message longer than 255 characters is cut there, not overrun.
std::string text(const char* format, auto... args)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

std::size_t at(int i) { return static_cast<std::size_t>(i); }

// The free parameters' part of the gradient and of minus the Hessian.
struct Restricted {
    // Ascending positions in the full vector. Entry k of a restricted vector belongs to full
    // parameter index[k], which is how steps and covariances are written back.
    std::vector<int> index;  // positions of the free parameters
    int n() const { return static_cast<int>(index.size()); }

    std::vector<double> vector(const std::vector<double>& v) const
    {
        std::vector<double> out;
        for (int i : index) {
            out.push_back(v[at(i)]);
        }
        return out;
    }
    // Here p is the row length of the full matrix, not the number of free parameters. With p = 3
    // and free positions 0 and 2, the result is 2 x 2, from entries 0, 2, 6 and 8.
    std::vector<double> negated_matrix(const std::vector<double>& m, int p) const
    {
        std::vector<double> out;
        for (int i : index) {
            for (int j : index) {
                out.push_back(-m[at(i) * at(p) + at(j)]);
            }
        }
        return out;
    }
};

double largest_abs(const std::vector<double>& v)
{
    double m = 0.0;
    for (double x : v) {
        m = std::max(m, std::fabs(x));
    }
    return m;
}

// Newton's direction where minus the Hessian is positive definite; else that
// of minus the Hessian plus mu I, mu growing from 1e-6 of its largest diagonal
// entry until the sum is positive definite. None when no mu makes it so (a
// matrix that is not finite).
std::optional<std::vector<double>> direction(const std::vector<double>& neg_h, int n, const std::vector<double>& g)
{
    // The factorisation overwrites its argument, so it works on a copy and each retry below starts
    // again from neg_h; otherwise the shifts would pile up on a half-made factor.
    std::vector<double> m = neg_h;
    if (cmmn::cholesky_in_place(m, n, kSingular)) {
        return cmmn::cholesky_solve(m, n, g);
    }
    double scale = 0.0;
    for (int i = 0; i < n; ++i) {
        scale = std::max(scale, std::fabs(neg_h[at(i) * at(n) + at(i)]));
    }
    if (!std::isfinite(scale)) {
        return std::nullopt;
    }
    // With a largest diagonal entry of 200 the shifts tried are 2e-4, 8e-4, 3.2e-3 and so on. An
    // all-zero diagonal has no scale to borrow, so the first shift is then 1e-6 itself.
    double mu = scale > 0.0 ? 1e-6 * scale : 1e-6;
    for (int tries = 0; tries < 200; ++tries, mu *= 4.0) {
        m = neg_h;
        for (int i = 0; i < n; ++i) {
            m[at(i) * at(n) + at(i)] += mu;
        }
        if (cmmn::cholesky_in_place(m, n, kSingular)) {
            return cmmn::cholesky_solve(m, n, g);
        }
    }
    return std::nullopt;
}

}  // namespace

std::string usual_edge(const Parameters& parameters, std::span<const double> theta, std::span<const double> g)
{
    int i = 0;
    for (const Block& b : parameters.blocks()) {
        for (int k = 0; k < b.size; ++k, ++i) {
            const double v = theta[at(i)];
            if (b.constraint == Constraint::Correlation && std::fabs(v) > 1.0 - kRhoEdge && v * g[at(i)] > 0.0) {
                return text("%s = %s", parameters.names()[at(i)].c_str(), v > 0.0 ? "1" : "-1");
            }
            if (b.constraint == Constraint::Increasing && std::fabs(v) > kFarThreshold && v * g[at(i)] > 0.0) {
                return text("%s goes to %s", parameters.names()[at(i)].c_str(), v > 0.0 ? "+infinity" : "-infinity");
            }
        }
    }
    return "";
}

// Long on purpose: the search's stops are one list, in the polychoric ML's order.
MlFit newton_maximise(const NewtonSearch& search, std::vector<double> theta, const ml::MlOptions& options)
{
    const Parameters& parameters = *search.parameters;
    const int p = parameters.size();
    Restricted free;
    for (int i = 0; i < p; ++i) {
        // An empty mask must be tested first, since it has no entries to index.
        if (search.free.empty() || search.free[at(i)] != 0) {
            free.index.push_back(i);
        }
    }
    const int n = free.n();

    MlFit r;
    r.gradient_tolerance = options.gradient_tolerance;
    // NaN stays in the estimate on the early return below and on a Boundary stop; only the last
    // lines of the function replace it.
    r.estimate.assign(at(p), kNaN);
    r.se.assign(at(p), kNaN);

    Derivatives d;
    double L = parameters.admissible(theta) ? search.evaluate(theta, d) : -std::numeric_limits<double>::infinity();
    if (!std::isfinite(L)) {
        r.status = Status::NotConverged;
        r.message = "not converged: the log-likelihood is not finite at the starting point";
        return r;
    }
    std::vector<double> trial(theta.size());
    Derivatives trial_d;
    std::string edge;
    // At the top of each pass theta, d and L describe the same point. Convergence is tested before
    // the edge, so a stationary point close to the edge still counts as converged, and the cap
    // comes last, so even a limit of 0 steps lets the starting point pass the first two tests.
    for (int it = 0;; ++it) {
        const std::vector<double> g = free.vector(d.gradient);
        r.gradient_norm = largest_abs(g);
        r.iterations = it;
        if (r.gradient_norm < options.gradient_tolerance) {
            r.status = Status::Converged;
            break;
        }
        if (search.edge) {
            edge = search.edge(theta, d.gradient);
            if (!edge.empty()) {
                r.status = Status::Boundary;
                break;
            }
        }
        if (it >= options.max_iterations) {
            r.status = Status::NotConverged;
            r.message = text("not converged: largest gradient component %.2g after %d Newton step%s (the limit)",
                             r.gradient_norm, it, it == 1 ? "" : "s");
            break;
        }
        const std::optional<std::vector<double>> step = direction(free.negated_matrix(d.hessian, p), n, g);
        if (!step) {
            r.status = Status::Boundary;
            edge = "the information matrix is singular";
            break;
        }
        // The allowance grows with the size of L: at L = -999 it is 1e-9. Near the maximum a good
        // step may change L by less than its rounding, and a strict rise alone would then stall
        // the search.
        const double allowance = kRounding * (1.0 + std::fabs(L));
        bool moved = false;
        double t = 1.0;
        for (int half = 0; half < kHalvings && !moved; ++half, t *= 0.5) {
            // Restarting from theta keeps held parameters exactly where they began and makes each
            // shorter step a fraction of the full one, not an addition to the last trial.
            trial = theta;
            for (int k = 0; k < n; ++k) {
                trial[at(free.index[at(k)])] += t * (*step)[at(k)];
            }
            // The continue still runs the loop's halving of t, so an inadmissible trial costs one
            // of the 60 tries but no evaluation.
            if (!parameters.admissible(trial)) {
                continue;
            }
            const double Lt = search.evaluate(trial, trial_d);
            // L is finite here, so a trial of NaN or -infinity fails both comparisons; the
            // gradient, filled only for a finite value, is then not read.
            moved = Lt > L || (Lt >= L - allowance && largest_abs(free.vector(trial_d.gradient)) < r.gradient_norm);
        }
        if (!moved) {
            r.status = Status::NotConverged;
            r.message = text(
                "not converged: no step along the search direction raises the log-likelihood; "
                "largest gradient component %.2g after %d Newton step%s",
                r.gradient_norm, it, it == 1 ? "" : "s");
            break;
        }
        // Swapping hands the trial's buffers over without copying. L is reread from d, so the
        // evaluate callback must store the log-likelihood there as well as return it.
        theta.swap(trial);
        std::swap(d, trial_d);
        L = d.loglik;
    }

    std::vector<double> m;
    // A small gradient alone also fits a saddle or a flat ridge; the factorisation tells them from
    // a maximum. On success m holds the factor that the solves below reuse.
    if (r.status == Status::Converged) {
        m = free.negated_matrix(d.hessian, p);
        if (!cmmn::cholesky_in_place(m, n, kSingular)) {
            r.status = Status::Boundary;
            edge = "the information matrix is singular at the stationary point";
        }
    }
    if (r.status == Status::Boundary) {
        r.message = "on the boundary: " + edge;
        return r;
    }
    r.estimate = theta;
    r.loglik = L;
    if (r.status == Status::NotConverged) {
        return r;
    }
    // Solving against unit vector a gives column a of the inverse, whose entries go to the full
    // positions of the free parameters. With free positions 0 and 2 of 3, the entry for a = 1, b =
    // 0 lands at 0 * 3 + 2 = 2; held rows and columns stay 0.
    r.covariance.assign(at(p) * at(p), 0.0);
    for (int a = 0; a < n; ++a) {
        std::vector<double> e(at(n), 0.0);
        e[at(a)] = 1.0;
        const std::vector<double> column = cmmn::cholesky_solve(m, n, std::move(e));
        for (int b = 0; b < n; ++b) {
            r.covariance[at(free.index[at(b)]) * at(p) + at(free.index[at(a)])] = column[at(b)];
        }
        r.se[at(free.index[at(a)])] = std::sqrt(column[at(a)]);
    }
    r.message = text("converged: largest gradient component %.2g < %.2g after %d Newton step%s", r.gradient_norm,
                     options.gradient_tolerance, r.iterations, r.iterations == 1 ? "" : "s");
    return r;
}

}  // namespace polychoric::model
