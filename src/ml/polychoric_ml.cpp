#include "ml/polychoric_ml.hpp"

#include "numerics/cholesky.hpp"
#include "numerics/normal_quantile.hpp"

#include <boost/math/distributions/chi_squared.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

namespace polychoric::ml {

namespace {

// |rho| this close to 1 with the gradient pushing outward is the edge.
constexpr double kRhoEdge = 1e-6;
// Thresholds beyond this are on their way to infinity: Phi(-10) = 7.6e-24,
// far below the smallest proportion of any table with fewer than 2^31
// observations.
constexpr double kFarThreshold = 10.0;
// Two-step: the bracket of the root of d loglik / d rho, or the Newton step,
// below this ends the search.
constexpr double kRhoTolerance = 1e-12;
constexpr int kRhoIterations = 200;
// A trial point may lower the log-likelihood by this much relative to it:
// near the optimum the changes are below the rounding of the sum.
constexpr double kRounding = 1e-12;
// A Cholesky pivot below this fraction of its diagonal element means a
// singular matrix.
constexpr double kSingular = 1e-13;

std::string text(const char* format, auto... args)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

// In place: the lower triangle of m becomes L with L L^T = m. False when m
// is not (numerically) positive definite: a pivot not above kSingular times
// its diagonal entry.
bool cholesky(std::vector<double>& m, int p) { return cmmn::cholesky_in_place(m, p, kSingular); }

double largest_abs(const std::vector<double>& v)
{
    double m = 0.0;
    for (double x : v) {
        m = std::max(m, std::fabs(x));
    }
    return m;
}

// Why the table is no table, or "".
std::string invalid_table(const Table& t)
{
    if (t.Kx < 2 || t.Ky < 2) {
        return "the table needs at least 2 rows and 2 columns";
    }
    if (t.counts.size() != static_cast<std::size_t>(t.Kx) * static_cast<std::size_t>(t.Ky)) {
        return "the counts do not fill the table";
    }
    long long N = 0;
    for (int c : t.counts) {
        if (c < 0) {
            return "the table has a negative count";
        }
        N += c;
    }
    if (N == 0) {
        return "the table has no observations";
    }
    return "";
}

// Marginal counts of X (by_rows) or Y.
std::vector<long long> margin(const Table& t, bool by_rows)
{
    std::vector<long long> m(static_cast<std::size_t>(by_rows ? t.Kx : t.Ky), 0);
    for (int k = 0; k < t.Kx; ++k) {
        for (int h = 0; h < t.Ky; ++h) {
            m[static_cast<std::size_t>(by_rows ? k : h)] += t.n(k, h);
        }
    }
    return m;
}

// Inverse normal of the cumulative proportions: K - 1 thresholds.
std::vector<double> margin_thresholds(const std::vector<long long>& m)
{
    long long N = 0;
    for (long long c : m) {
        N += c;
    }
    std::vector<double> out;
    long long cum = 0;
    for (std::size_t k = 0; k + 1 < m.size(); ++k) {
        cum += m[k];
        out.push_back(cmmn::normal_quantile(static_cast<double>(cum) / static_cast<double>(N)));
    }
    return out;
}

// The edges an empty category puts thresholds on, or "".
std::string empty_categories(const std::vector<long long>& m, const char* name, std::string out)
{
    const int K = static_cast<int>(m.size());
    for (int c = 1; c <= K; ++c) {
        if (m[static_cast<std::size_t>(c - 1)] != 0) {
            continue;
        }
        if (!out.empty()) {
            out += "; ";
        }
        if (c == 1) {
            out += text("%s has no observation in category 1: its threshold 1 is -infinity", name);
        } else if (c == K) {
            out += text("%s has no observation in category %d: its threshold %d is +infinity", name, K, K - 1);
        } else {
            out += text("%s has no observation in category %d: its thresholds %d and %d are equal", name, c, c - 1, c);
        }
    }
    return out;
}

// With every category observed, the likelihood goes to -infinity towards
// every edge of the parameter space but one: |rho| = 1 when the observed
// cells form a monotone chain. (A collapsing category takes a cell with counts
// to probability 0; so does |rho| -> 1 with finite ordered thresholds unless
// no two observed cells lie in opposite directions, since at rho = 1 X = Y
// cannot fall in a higher row and a lower column than another draw.) On a chain
// rho = +-1 with the marginal thresholds reproduces the table, which no interior
// point does. So the supremum is interior exactly when no category is empty
// and the observed cells are no chain; this says which edge it is, or "".
std::string edge_of(const Table& t)
{
    const std::string empty = empty_categories(margin(t, false), "Y", empty_categories(margin(t, true), "X", ""));
    if (!empty.empty()) {
        return empty;
    }
    bool increasing = true;
    bool decreasing = true;
    int prev_lo = 0;
    int prev_hi = 0;
    for (int k = 0; k < t.Kx; ++k) {
        int lo = t.Ky;
        int hi = -1;
        for (int h = 0; h < t.Ky; ++h) {
            if (t.n(k, h) > 0) {
                lo = std::min(lo, h);
                hi = std::max(hi, h);
            }
        }
        if (k > 0) {
            increasing = increasing && prev_hi <= lo;
            decreasing = decreasing && prev_lo >= hi;
        }
        prev_lo = lo;
        prev_hi = hi;
    }
    if (increasing) {
        return "rho = 1 (the observed cells rise like a staircase: perfect positive association)";
    }
    if (decreasing) {
        return "rho = -1 (the observed cells fall like a staircase: perfect negative association)";
    }
    return "";
}

// The edge the search is heading for, or "".
std::string search_edge(const std::vector<double>& theta, const std::vector<double>& g, int Kx)
{
    const double rho = theta[0];
    if (std::fabs(rho) > 1.0 - kRhoEdge && rho * g[0] > 0.0) {
        return rho > 0.0 ? "rho = 1" : "rho = -1";
    }
    for (std::size_t i = 1; i < theta.size(); ++i) {
        if (std::fabs(theta[i]) > kFarThreshold && theta[i] * g[i] > 0.0) {
            const bool x = static_cast<int>(i) < Kx;
            const int number = x ? static_cast<int>(i) : static_cast<int>(i) - Kx + 1;
            return text("%s threshold %d goes to %s", x ? "X" : "Y", number,
                        theta[i] > 0.0 ? "+infinity" : "-infinity");
        }
    }
    return "";
}

struct RhoSearch {
    Status status = Status::NotConverged;
    std::string edge;
    double rho = kNaN;
    double se = kNaN;
    int iterations = 0;
};

// rho alone, thresholds in theta[1..] held: safeguarded Newton on the root of
// d loglik / d rho, kept inside the bracket [lo, hi] of sign changes. As in
// Brent's method, a Newton step that is not below half the step before last
// gives way to bisection, so that a slow approach cannot stall the search.
RhoSearch maximise_rho(TableLikelihood& lik, std::vector<double>& theta)
{
    RhoSearch out;
    Derivatives d;
    double lo = -1.0;
    double hi = 1.0;
    double rho = 0.0;
    double step_before_last = 2.0;
    double last_step = 2.0;
    for (int it = 1; it <= kRhoIterations; ++it) {
        out.iterations = it;
        theta[0] = rho;
        const double L = lik.derivatives(theta, d);
        double next;
        bool done = false;
        if (!std::isfinite(L)) {
            // A cell with counts has lost its probability: only near |rho| = 1.
            (rho > 0.0 ? hi : lo) = rho;
            next = 0.5 * (lo + hi);
        } else {
            const double g = d.gradient[0];
            const double h2 = d.hessian[0];
            if (g > 0.0) {
                lo = rho;
            } else if (g < 0.0) {
                hi = rho;
            }
            next = rho - g / h2;
            const bool newton = h2 < 0.0 && next >= lo && next <= hi &&
                                std::fabs(next - rho) < 0.5 * step_before_last;
            if (!newton) {
                next = 0.5 * (lo + hi);
            }
            done = g == 0.0 || (newton && std::fabs(next - rho) <= kRhoTolerance);
        }
        if (done || hi - lo <= kRhoTolerance) {
            theta[0] = next;
            const double Lf = lik.derivatives(theta, d);
            if (std::isfinite(Lf) && d.hessian[0] < 0.0) {
                out.status = Status::Converged;
                out.rho = next;
                out.se = 1.0 / std::sqrt(-d.hessian[0]);
            } else {
                out.status = Status::Boundary;
                out.edge = "the second derivative in rho is not negative at the maximum";
            }
            return out;
        }
        if (lo >= 1.0 - kRhoEdge || hi <= -1.0 + kRhoEdge) {
            out.status = Status::Boundary;
            out.edge = lo >= 1.0 - kRhoEdge ? "rho = 1" : "rho = -1";
            return out;
        }
        step_before_last = last_step;
        last_step = std::fabs(next - rho);
        rho = next;
    }
    return out;
}

// The outcome of the search in rho as a two-step estimate.
void take_search(TwoStep& out, const RhoSearch& s)
{
    out.status = s.status;
    out.iterations = s.iterations;
    if (s.status == Status::Converged) {
        out.rho = s.rho;
        out.se_rho = s.se;
        out.message = text("converged after %d iterations", s.iterations);
    } else if (s.status == Status::Boundary) {
        out.message = "on the boundary: " + s.edge;
    } else {
        out.message = text("not converged after %d iterations", s.iterations);
    }
}

void fill_not_available(MlResult& r, int Kx, int Ky)
{
    r.rho = r.se_rho = r.loglik = kNaN;
    r.a.assign(static_cast<std::size_t>(Kx - 1), kNaN);
    r.b.assign(static_cast<std::size_t>(Ky - 1), kNaN);
    r.se_a = r.a;
    r.se_b = r.b;
    r.test.reset();
}

// Categories of X (by_rows) or Y with at least one observation.
int observed_categories(const Table& t, bool by_rows)
{
    int k = 0;
    for (long long m : margin(t, by_rows)) {
        k += m > 0 ? 1 : 0;
    }
    return k;
}

// Upper-tail chi-square probability; NaN where the statistic is no finite
// number or Boost.Math cannot evaluate it (the policy answers NaN, never throws).
double upper_tail(double statistic, int df)
{
    namespace bp = boost::math::policies;
    using Quiet = bp::policy<bp::domain_error<bp::ignore_error>, bp::overflow_error<bp::ignore_error>,
                             bp::evaluation_error<bp::ignore_error>, bp::pole_error<bp::ignore_error>>;
    if (!std::isfinite(statistic) || df <= 0) {
        return kNaN;
    }
    const boost::math::chi_squared_distribution<double, Quiet> chi2(df);
    const double p = boost::math::cdf(boost::math::complement(chi2, std::max(statistic, 0.0)));
    return std::isfinite(p) ? p : kNaN;
}

}  // namespace

TestOutcome normality_test(const Table& t, const std::vector<double>& P)
{
    if (const std::string bad = invalid_table(t); !bad.empty()) {
        return {std::nullopt, "no test, " + bad};
    }
    // Cells of the observed categories, less one for the total, less rho and
    // the thresholds between observed categories.
    const int kx = observed_categories(t, true);
    const int ky = observed_categories(t, false);
    const int df = kx * ky - 1 - (1 + (kx - 1) + (ky - 1));
    if (df <= 0) {
        return {std::nullopt, text("no test, a %dx%d table leaves no degrees of freedom (df = 0)", kx, ky)};
    }
    if (P.size() != t.counts.size()) {
        return {std::nullopt, "no test, the fitted cell probabilities are not available"};
    }
    double N = 0.0;
    for (int c : t.counts) {
        N += c;
    }
    NormalityTest test;
    test.df = df;
    double G2 = 0.0;
    double X2 = 0.0;
    std::string lost;  // the first cell whose fitted probability the statistics cannot take
    for (std::size_t c = 0; c < P.size(); ++c) {
        const double n = t.counts[c];
        const double e = N * P[c];
        if (lost.empty() && (n > 0.0 ? !(P[c] > 0.0) : !(P[c] >= 0.0))) {
            const int k = static_cast<int>(c) / t.Ky;
            lost = text("cell (%d, %d) has %d observation%s and a fitted probability of %g", k + 1,
                        static_cast<int>(c) - k * t.Ky + 1, t.counts[c], t.counts[c] == 1 ? "" : "s", P[c]);
        }
        if (n > 0.0) {
            G2 += n * std::log(n / e);
            X2 += (n - e) * (n - e) / e;
        } else if (e > 0.0) {
            X2 += (n - e) * (n - e) / e;
        }
    }
    test.G2 = 2.0 * G2;
    test.X2 = X2;
    test.p_G2 = upper_tail(test.G2, df);
    test.p_X2 = upper_tail(test.X2, df);
    std::string message;
    if (!lost.empty()) {
        test.G2 = test.X2 = test.p_G2 = test.p_X2 = kNaN;
        message = "G2, X2 and their p-values not available: " + lost;
    } else {
        std::string missing;
        for (const auto& [name, v] : {std::pair{"G2", test.G2}, std::pair{"X2", test.X2},
                                      std::pair{"p (G2)", test.p_G2}, std::pair{"p (X2)", test.p_X2}}) {
            if (std::isnan(v) || std::isinf(v)) {
                missing += missing.empty() ? name : std::string(", ") + name;
            }
        }
        if (!missing.empty()) {
            message = missing + " not available: not a finite number at the ML estimate";
        }
    }
    if (!std::isfinite(test.G2)) {
        test.G2 = kNaN;
    }
    if (!std::isfinite(test.X2)) {
        test.X2 = kNaN;
    }
    return {test, message};
}

const char* status_name(Status s)
{
    switch (s) {
    case Status::Converged:
        return "converged";
    case Status::Boundary:
        return "boundary";
    case Status::NotConverged:
        return "not converged";
    case Status::Invalid:
        return "invalid";
    case Status::Failed:
        return "failed";
    }
    return "invalid";
}

TwoStep two_step(const Table& table)
{
    TwoStep out;
    if (const std::string bad = invalid_table(table); !bad.empty()) {
        out.message = bad;
        return out;
    }
    const auto mx = margin(table, true);
    const auto my = margin(table, false);
    out.a = margin_thresholds(mx);
    out.b = margin_thresholds(my);
    if (const std::string edge = edge_of(table); !edge.empty()) {
        out.status = Status::Boundary;
        out.message = "on the boundary: " + edge;
        return out;
    }
    std::vector<double> theta{0.0};
    theta.insert(theta.end(), out.a.begin(), out.a.end());
    theta.insert(theta.end(), out.b.begin(), out.b.end());
    TableLikelihood lik(table);
    const RhoSearch s = maximise_rho(lik, theta);
    take_search(out, s);
    return out;
}

TwoStep rho_at_thresholds(const Table& table, const std::vector<double>& a, const std::vector<double>& b)
{
    TwoStep out;
    if (const std::string bad = invalid_table(table); !bad.empty()) {
        out.message = bad;
        return out;
    }
    out.a = a;
    out.b = b;
    std::vector<double> theta{0.0};
    theta.insert(theta.end(), a.begin(), a.end());
    theta.insert(theta.end(), b.begin(), b.end());
    TableLikelihood lik(table);
    if (!lik.admissible(theta)) {
        out.message = "the thresholds given do not fit the table: expected " + std::to_string(table.Kx - 1) +
                      " and " + std::to_string(table.Ky - 1) + " finite, increasing values";
        return out;
    }
    const RhoSearch s = maximise_rho(lik, theta);
    take_search(out, s);
    return out;
}

MlResult failed(const Table& table, const std::string& why)
{
    MlResult r;
    r.status = Status::Failed;
    r.message = "the maximum-likelihood analysis failed: " + why;
    if (table.Kx >= 2 && table.Ky >= 2) {
        fill_not_available(r, table.Kx, table.Ky);
    }
    r.twostep.status = Status::Failed;
    r.twostep.message = "not computed";
    r.test_message = "no test without an ML estimate";
    return r;
}

namespace {

// m = minus the matrix, factored in place. False when minus the matrix is not
// positive definite.
bool factor_negated(const std::vector<double>& matrix, int p, std::vector<double>& m)
{
    m = matrix;
    for (double& x : m) {
        x = -x;
    }
    return cholesky(m, p);
}

// Newton's direction where minus the Hessian is positive definite, else
// scoring's (the information matrix). None when both are singular.
std::optional<std::vector<double>> search_direction(const Derivatives& d, int p, std::vector<double>& m)
{
    if (!factor_negated(d.hessian, p, m)) {
        m = d.information;
        if (!cholesky(m, p)) {
            return std::nullopt;
        }
    }
    return cmmn::cholesky_solve(m, p, d.gradient);
}

// Halves the step from theta until the point (in trial, its derivatives in
// trial_d) is admissible and raises the log-likelihood L, or lowers it within
// the rounding of L while the gradient shrinks, so that rounding cannot carry
// the search downhill. False after 60 halvings.
bool line_search(TableLikelihood& lik, const std::vector<double>& theta, const std::vector<double>& step, double L,
                 double gradient_norm, std::vector<double>& trial, Derivatives& trial_d)
{
    const double allowance = kRounding * (1.0 + std::fabs(L));
    double t = 1.0;
    for (int half = 0; half < 60; ++half, t *= 0.5) {
        for (std::size_t i = 0; i < theta.size(); ++i) {
            trial[i] = theta[i] + t * step[i];
        }
        if (!lik.admissible(trial)) {
            continue;
        }
        const double Lt = lik.derivatives(trial, trial_d);
        if (Lt > L || (Lt >= L - allowance && largest_abs(trial_d.gradient) < gradient_norm)) {
            return true;
        }
    }
    return false;
}

// Newton steps from theta (d and L there) until the largest gradient
// component is below the tolerance, the search heads for the edge of the
// parameter space, or it cannot go on. theta, d and L end at the last point;
// r gets the status, the steps, the gradient and, when the search stopped, the
// message. Returns the edge when the status is Boundary.
std::string newton_search(TableLikelihood& lik, int Kx, const MlOptions& options, std::vector<double>& theta,
                          Derivatives& d, double& L, MlResult& r)
{
    const int p = static_cast<int>(theta.size());
    std::vector<double> m;
    std::vector<double> trial(theta.size());
    Derivatives trial_d;
    for (int it = 0;; ++it) {
        r.gradient_norm = largest_abs(d.gradient);
        r.iterations = it;
        if (r.gradient_norm < options.gradient_tolerance) {
            r.status = Status::Converged;
            return "";
        }
        if (std::string edge = search_edge(theta, d.gradient, Kx); !edge.empty()) {
            r.status = Status::Boundary;
            return edge;
        }
        if (it >= options.max_iterations) {
            r.status = Status::NotConverged;
            r.message = text("not converged: largest gradient component %.2g after %d Newton step%s (the limit)",
                             r.gradient_norm, it, it == 1 ? "" : "s");
            return "";
        }
        const std::optional<std::vector<double>> step = search_direction(d, p, m);
        if (!step) {
            r.status = Status::Boundary;
            return "the information matrix is singular";
        }
        if (!line_search(lik, theta, *step, L, r.gradient_norm, trial, trial_d)) {
            r.status = Status::NotConverged;
            r.message = text("not converged: no step along the search direction raises the log-likelihood; "
                             "largest gradient component %.2g after %d Newton step%s",
                             r.gradient_norm, it, it == 1 ? "" : "s");
            return "";
        }
        theta.swap(trial);
        std::swap(d, trial_d);
        L = d.loglik;
    }
}

// Standard errors: the diagonal of the inverse of minus the Hessian, whose
// factor m is; the whole inverse as the covariance.
void set_standard_errors(MlResult& r, const std::vector<double>& m, int p, int Kx)
{
    const auto n = static_cast<std::size_t>(p);
    std::vector<double> se(n);
    r.covariance.assign(n * n, 0.0);
    for (int i = 0; i < p; ++i) {
        std::vector<double> e(n, 0.0);
        e[static_cast<std::size_t>(i)] = 1.0;
        const std::vector<double> column = cmmn::cholesky_solve(m, p, std::move(e));
        for (int j = 0; j < p; ++j) {
            r.covariance[static_cast<std::size_t>(j) * n + static_cast<std::size_t>(i)] =
                column[static_cast<std::size_t>(j)];
        }
        se[static_cast<std::size_t>(i)] = std::sqrt(column[static_cast<std::size_t>(i)]);
    }
    r.se_rho = se[0];
    r.se_a.assign(se.begin() + 1, se.begin() + Kx);
    r.se_b.assign(se.begin() + Kx, se.end());
}

// The fit statistics and the reported log-likelihood from cell probabilities
// that stay relatively accurate however small.
void set_fit_statistics(MlResult& r, const Table& table, const TableLikelihood& lik, const std::vector<double>& theta)
{
    const std::vector<cmmn::CellProbability> cells = lik.cell_probabilities(theta);
    std::vector<double> P;
    double Lr = 0.0;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        P.push_back(cells[c].p);
        if (table.counts[c] > 0) {
            Lr += table.counts[c] * cells[c].log_p;
        }
    }
    r.loglik = Lr;
    TestOutcome test = normality_test(table, P);
    r.test = std::move(test.test);
    r.test_message = std::move(test.message);
}

}  // namespace

MlResult fit(const Table& table, const MlOptions& options)
{
    MlResult r;
    r.gradient_tolerance = options.gradient_tolerance;
    r.test_message = "no test without an ML estimate";
    r.twostep = two_step(table);
    if (r.twostep.status == Status::Invalid) {
        r.message = r.twostep.message;
        return r;
    }
    const int Kx = table.Kx;
    const int Ky = table.Ky;
    fill_not_available(r, Kx, Ky);
    if (const std::string edge = edge_of(table); !edge.empty()) {
        r.status = Status::Boundary;
        r.message = "on the boundary: " + edge;
        return r;
    }

    // From the two-step estimate; from rho = 0 should its search have failed.
    std::vector<double> theta{r.twostep.status == Status::Converged ? r.twostep.rho : 0.0};
    theta.insert(theta.end(), r.twostep.a.begin(), r.twostep.a.end());
    theta.insert(theta.end(), r.twostep.b.begin(), r.twostep.b.end());
    const int p = static_cast<int>(theta.size());

    TableLikelihood lik(table);
    Derivatives d;
    double L = lik.derivatives(theta, d);
    if (!std::isfinite(L)) {
        r.status = Status::NotConverged;
        r.message = "not converged: at the starting point a cell with counts has probability 0";
        return r;
    }
    std::string edge = newton_search(lik, Kx, options, theta, d, L, r);
    std::vector<double> m;
    if (r.status == Status::Converged && !factor_negated(d.hessian, p, m)) {
        r.status = Status::Boundary;
        edge = "the information matrix is singular at the stationary point";
    }
    if (r.status == Status::Boundary) {
        r.message = "on the boundary: " + edge;
        return r;
    }

    r.rho = theta[0];
    r.a.assign(theta.begin() + 1, theta.begin() + Kx);
    r.b.assign(theta.begin() + Kx, theta.end());
    r.loglik = L;
    if (r.status == Status::NotConverged) {
        return r;
    }
    set_standard_errors(r, m, p, Kx);
    set_fit_statistics(r, table, lik, theta);
    r.message = text("converged: largest gradient component %.2g < %.2g after %d Newton step%s", r.gradient_norm,
                     options.gradient_tolerance, r.iterations, r.iterations == 1 ? "" : "s");
    return r;
}

}  // namespace polychoric::ml
