#include "numerics/nearest_correlation.hpp"

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>
#include <string>

#include "numerics/number_format.hpp"

namespace cmmn {

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

// Two sides of a symmetric matrix typed or computed apart may differ in their
// last bits; beyond this they are two different numbers.
constexpr double kSymmetryTolerance = 1e-12;
// A rank-one H off the diagonal, to this relative error, takes Higham's method.
constexpr double kRankOneTolerance = 1e-12;
// Anderson acceleration: the steps it remembers, and the safeguard's bound
// D ||g_0|| (k + 1)^-(1 + eps) on the residual of its k-th accepted step
// (Zhang, O'Donoghue and Boyd 2020, their D and eps).
constexpr int kAndersonMemory = 5;
constexpr double kSafeguardD = 1e6;
constexpr double kSafeguardEps = 1e-6;

std::string shown(double v)
{
    if (std::isnan(v)) {
        return "NaN";
    }
    if (std::isinf(v)) {
        return v > 0 ? "Inf" : "-Inf";
    }
    return shortest_or_empty(v);
}

std::string entry(int i, int j) { return "row " + std::to_string(i + 1) + ", column " + std::to_string(j + 1); }

// The problem as the methods take it: A off the diagonal (0 where a pair has
// no value), the squared weights divided by the largest of them (0 on the
// diagonal and for pairs without a value), and that largest one.
struct Problem {
    int n = 0;
    MatrixXd a;
    MatrixXd w2;
    double scale = 0.0;
    double delta = 0.0;
    bool missing = false;       // some pair has no value
    bool unit_diagonal = true;  // A's diagonal was 1 throughout
};

void check_options(const NearestCorrelationOptions& o)
{
    if (!(o.min_eigenvalue >= 0.0 && o.min_eigenvalue < 1.0)) {
        throw std::invalid_argument("the smallest eigenvalue asked for is " + shown(o.min_eigenvalue) +
                                    "; expected a number from 0 up to (not including) 1: a correlation matrix's "
                                    "eigenvalues sum to its size, so they cannot all be 1 or more but for the "
                                    "identity");
    }
    if (!(o.tolerance > 0.0 && std::isfinite(o.tolerance))) {
        throw std::invalid_argument("the tolerance is " + shown(o.tolerance) + "; expected a positive number");
    }
    if (o.max_iterations < 1) {
        throw std::invalid_argument("the most iterations allowed is " + std::to_string(o.max_iterations) +
                                    "; expected 1 or more");
    }
}

// Long on purpose: every refusal of the input, entry by entry, in one pass.
Problem checked(int n, const std::vector<double>& a, const std::vector<double>& weights,
                const NearestCorrelationOptions& o)
{
    check_options(o);
    if (n < 1) {
        throw std::invalid_argument("the matrix is empty; expected a square matrix with at least one row");
    }
    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    if (a.size() != cells) {
        throw std::invalid_argument("expected " + std::to_string(n) + " x " + std::to_string(n) + " = " +
                                    std::to_string(cells) + " values, found " + std::to_string(a.size()));
    }
    if (!weights.empty() && weights.size() != cells) {
        throw std::invalid_argument("the weights have " + std::to_string(weights.size()) + " values; expected " +
                                    std::to_string(n) + " x " + std::to_string(n) + ", as the matrix, or none");
    }
    const auto at = [n](int i, int j) { return static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + j; };
    Problem p;
    p.n = n;
    p.delta = o.min_eigenvalue;
    p.a = MatrixXd::Identity(n, n);
    MatrixXd h = MatrixXd::Zero(n, n);
    for (int i = 0; i < n; ++i) {
        const double dii = a[at(i, i)];
        if (std::isnan(dii)) {
            throw std::invalid_argument("the diagonal of row " + std::to_string(i + 1) +
                                        " is NaN; expected a number there (it is taken as 1): a NaN on the "
                                        "diagonal is a variable without a value, so leave that variable out");
        }
        if (!std::isfinite(dii)) {
            throw std::invalid_argument("the diagonal of row " + std::to_string(i + 1) + " is " + shown(dii) +
                                        "; expected a finite number (it is taken as 1)");
        }
        p.unit_diagonal = p.unit_diagonal && dii == 1.0;
    }
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const double x = a[at(i, j)];
            const double y = a[at(j, i)];
            for (const auto& [v, r, c] : {std::tuple{x, i, j}, std::tuple{y, j, i}}) {
                if (!std::isnan(v) && !(v >= -1.0 && v <= 1.0)) {
                    throw std::invalid_argument(entry(r, c) + " is " + shown(v) +
                                                ", beyond [-1, 1]; expected a correlation (NaN for a pair "
                                                "without a value)");
                }
            }
            if (std::isnan(x) != std::isnan(y) || (!std::isnan(x) && std::fabs(x - y) > kSymmetryTolerance)) {
                throw std::invalid_argument("the matrix is not symmetric: " + entry(i, j) + " is " + shown(x) +
                                            " but " + entry(j, i) + " is " + shown(y));
            }
            if (std::isnan(x)) {
                p.missing = true;
                p.a(i, j) = p.a(j, i) = 0.0;
                continue;
            }
            p.a(i, j) = p.a(j, i) = x == y ? x : 0.5 * (x + y);
            if (weights.empty()) {
                h(i, j) = h(j, i) = 1.0;
                continue;
            }
            const double u = weights[at(i, j)];
            const double w = weights[at(j, i)];
            for (const auto& [v, r, c] : {std::tuple{u, i, j}, std::tuple{w, j, i}}) {
                if (!(v >= 0.0) || !std::isfinite(v)) {
                    throw std::invalid_argument("the weight in " + entry(r, c) + " is " + shown(v) +
                                                "; expected a finite number of 0 or more (a pair without a value "
                                                "needs none: its weight is 0)");
                }
            }
            if (std::fabs(u - w) > kSymmetryTolerance * std::max(u, w)) {
                throw std::invalid_argument("the weights are not symmetric: " + entry(i, j) + " is " + shown(u) +
                                            " but " + entry(j, i) + " is " + shown(w));
            }
            h(i, j) = h(j, i) = u == w ? u : 0.5 * (u + w);
        }
    }
    const double largest = h.maxCoeff();
    p.scale = largest * largest;
    p.w2 = MatrixXd::Zero(n, n);
    if (largest > 0.0) {
        const MatrixXd hn = h / largest;
        p.w2 = hn.cwiseProduct(hn);
    }
    return p;
}

double smallest_eigenvalue(const MatrixXd& m)
{
    const Eigen::SelfAdjointEigenSolver<MatrixXd> solver(m, Eigen::EigenvaluesOnly);
    if (solver.info() != Eigen::Success) {
        throw std::runtime_error("nearest correlation: the eigenvalues did not converge");
    }
    return solver.eigenvalues()(0);
}

// The part of symmetric b on its non-negative eigenvalues, V max(L, 0) V^T:
// the nearest positive semidefinite matrix in the Frobenius norm. Exactly
// symmetric, so that what is built from it stays so.
MatrixXd positive_part(const MatrixXd& b)
{
    const Eigen::SelfAdjointEigenSolver<MatrixXd> solver(b);
    if (solver.info() != Eigen::Success) {
        throw std::runtime_error("nearest correlation: the eigendecomposition did not converge");
    }
    const VectorXd& l = solver.eigenvalues();  // increasing
    int first = 0;
    while (first < l.size() && l(first) <= 0.0) {
        ++first;
    }
    const int k = static_cast<int>(l.size()) - first;
    if (k == 0) {
        return MatrixXd::Zero(b.rows(), b.cols());
    }
    const auto v = solver.eigenvectors().rightCols(k);
    const MatrixXd scaled = v * l.tail(k).asDiagonal();
    const MatrixXd p = scaled * v.transpose();
    return 0.5 * (p + p.transpose());
}

struct Candidate {
    MatrixXd x;
    MatrixXd z;  // for the normalised weights
    double complementarity = 0.0;
    double dual_infeasibility = 0.0;
    double smallest = 0.0;
};

// From an iterate's positive semidefinite part p = D (Y - delta I) D (D =
// diag(s)): Y rescaled to a unit diagonal (a congruence keeps it above the
// floor), then the certificate of that matrix.
Candidate candidate(const Problem& prob, const MatrixXd& p, const VectorXd& s)
{
    const int n = prob.n;
    const double delta = prob.delta;
    MatrixXd y(n, n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            y(i, j) = p(i, j) / (s(i) * s(j));
        }
    }
    // Rescaled so that the diagonal of Y - delta I is 1 - delta. A
    // non-positive diagonal entry (an iterate far from the answer) leaves that
    // row out of the congruence: the rest keeps its eigenvalues, the row gets
    // 1 - delta alone.
    VectorXd r(n);
    for (int i = 0; i < n; ++i) {
        r(i) = y(i, i) > 0.0 ? std::sqrt((1.0 - delta) / y(i, i)) : 0.0;
    }
    Candidate c;
    c.x.resize(n, n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            c.x(i, j) = i == j ? 1.0 : y(i, j) * (r(i) * r(j));
        }
    }
    c.smallest = smallest_eigenvalue(c.x);
    if (c.smallest < delta) {
        // Rounding took an eigenvalue a hair below the floor: (X + t I) / (1 + t)
        // keeps the unit diagonal and lifts the smallest to delta exactly.
        const double t = (delta - c.smallest) / (1.0 - delta);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                if (i != j) {
                    c.x(i, j) /= 1.0 + t;
                }
            }
        }
        c.smallest = smallest_eigenvalue(c.x);
    }
    MatrixXd m = c.x;
    m.diagonal().array() -= delta;
    MatrixXd z = prob.w2.cwiseProduct(c.x - prob.a);
    z.diagonal().setZero();
    const MatrixXd zm_off = z * m;
    for (int i = 0; i < n; ++i) {
        z(i, i) = -zm_off.row(i).dot(m.row(i)) / m.row(i).squaredNorm();
    }
    c.complementarity = (z * m).cwiseAbs().maxCoeff();
    c.dual_infeasibility = std::max(0.0, -smallest_eigenvalue(z));
    c.z = std::move(z);
    return c;
}

bool good_enough(const Candidate& c, double tolerance)
{
    return c.complementarity <= tolerance && c.dual_infeasibility <= tolerance;
}

// The stopping threshold on an iteration's own residuals: a candidate is
// built (two more eigendecompositions) once they are below it, and when its
// certificate is not yet good enough the threshold tightens tenfold.
class Threshold {
public:
    explicit Threshold(double tolerance) : value_(tolerance) {}
    bool reached(double residual) const { return residual <= value_; }
    void tighten() { value_ = std::max(value_ / 10.0, 1e-17); }

private:
    double value_;
};

NearestCorrelation result_of(const Problem& prob, const Candidate& c, NearestMethod method, int iterations,
                             double tolerance)
{
    NearestCorrelation out;
    const int n = prob.n;
    out.n = n;
    out.method = method;
    out.iterations = iterations;
    out.x.resize(static_cast<std::size_t>(n) * n);
    out.z.resize(out.x.size());
    out.d.resize(static_cast<std::size_t>(n));
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const std::size_t k = static_cast<std::size_t>(i) * n + j;
            out.x[k] = c.x(i, j);
            out.z[k] = prob.scale * c.z(i, j);
            if (i != j) {
                const double e = c.x(i, j) - prob.a(i, j);
                sum += prob.w2(i, j) * e * e;
            }
        }
        out.d[static_cast<std::size_t>(i)] = prob.scale * c.z(i, i);
    }
    out.distance = std::sqrt(prob.scale * sum);
    out.weight_scale = prob.scale;
    out.complementarity = c.complementarity;
    out.dual_infeasibility = c.dual_infeasibility;
    out.smallest_eigenvalue = c.smallest;
    out.converged = good_enough(c, tolerance);
    return out;
}

bool every_pair_weighted(const Problem& prob)
{
    for (int i = 0; i < prob.n; ++i) {
        for (int j = 0; j < prob.n; ++j) {
            if (i != j && !(prob.w2(i, j) > 0.0)) {
                return false;
            }
        }
    }
    return true;
}

// Off the diagonal H_ij = h_i h_j, for every pair (all weights positive).
bool rank_one(const Problem& prob, VectorXd& h)
{
    const int n = prob.n;
    h = VectorXd::Ones(n);
    if (n == 2) {
        h.setConstant(std::sqrt(std::sqrt(prob.w2(0, 1))));
        return true;
    }
    const MatrixXd w = prob.w2.cwiseSqrt();
    for (int i = 0; i < n; ++i) {
        const int j = i == 0 ? 1 : 0;
        const int k = i <= 1 ? 2 : 1;
        h(i) = std::sqrt(w(i, j) * w(i, k) / w(j, k));
    }
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (std::fabs(w(i, j) - h(i) * h(j)) > kRankOneTolerance * w(i, j)) {
                return false;
            }
        }
    }
    return true;
}

// Higham's Algorithm 3.3 in the coordinates D A D (D = diag(h)), where the
// weighted distance is the plain Frobenius one, the unit diagonal is diag = h^2
// and the floor is X - delta D^2 >= 0. Its iterates R = Y - dS (Y the unit
// diagonal projection, dS Dykstra's correction) equal D A D off the diagonal at
// every step, since that projection moves the diagonal only; so R is carried as
// D A D + diag(v), which gives the same iterates without the rounding of
// forming Y - dS again and again. The floor's projection X = P(R) then makes
// Z = X - R = -(R - delta D^2)_- the certificate at every step, exactly
// positive semidefinite and complementary to X - delta D^2, with the off-diagonal
// H^2 o (X - A): what is left is X's diagonal, and v - (diag X - h^2) is the
// next step (a gradient step of the dual).
NearestCorrelation dykstra(const Problem& prob, const VectorXd& h, const NearestCorrelationOptions& o)
{
    const int n = prob.n;
    MatrixXd at = prob.a;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            at(i, j) = i == j ? 0.0 : prob.a(i, j) * (h(i) * h(j));
        }
    }
    const VectorXd b = h.cwiseProduct(h);
    const VectorXd floor = prob.delta * b;
    VectorXd v = b;
    Threshold threshold(o.tolerance);
    Candidate last;
    double residual = 0.0;
    int k = 0;
    while (k < o.max_iterations) {
        if (k > 0 && o.check) {
            o.check();
        }
        ++k;
        MatrixXd r = at;
        r.diagonal() = v - floor;
        const MatrixXd p = positive_part(r);
        const VectorXd g = p.diagonal() + floor - b;
        residual = g.cwiseQuotient(b).cwiseAbs().maxCoeff();
        if (threshold.reached(residual) || k == o.max_iterations) {
            last = candidate(prob, p, h);
            if (good_enough(last, o.tolerance)) {
                break;
            }
            threshold.tighten();
        }
        v -= g;
    }
    NearestCorrelation out = result_of(prob, last, NearestMethod::Dykstra, k, o.tolerance);
    out.primal_residual = residual;
    out.dual_residual = 0.0;  // zero by construction (see above)
    return out;
}

// One step of ADMM as Douglas-Rachford splitting of v, in the coordinates
// D . D where the penalty rho ||D (X - Y) D||^2 is plain: Y = the floor's
// projection of v, X = the unit-diagonal weighted fit to 2Y - v, and the next
// v = v + (X - Y). Y's certificate Z = rho (Y - v) = -rho (v - floor)_- is
// positive semidefinite and complementary to Y's floored part by construction.
struct AdmmStep {
    MatrixXd p;         // D (Y - delta I) D, positive semidefinite
    MatrixXd residual;  // X - Y in the coordinates: the fixed-point residual
    double norm = 0.0;  // its Frobenius norm
    double primal = 0.0;
    double dual = 0.0;
};

class Admm {
public:
    explicit Admm(const Problem& prob) : prob_(prob), n_(prob.n)
    {
        // D: each row's root mean square weight, square-rooted, so that
        // D_i^2 D_j^2 is H_ij^2 when H is of rank one, and near it otherwise.
        VectorXd row(n_);
        double sum = 0.0;
        int rows = 0;
        for (int i = 0; i < n_; ++i) {
            double s = 0.0;
            int count = 0;
            for (int j = 0; j < n_; ++j) {
                if (prob.w2(i, j) > 0.0) {
                    s += prob.w2(i, j);
                    ++count;
                }
            }
            row(i) = count > 0 ? std::sqrt(s / count) : 0.0;
            if (count > 0) {
                sum += row(i);
                ++rows;
            }
        }
        d_.resize(n_);
        for (int i = 0; i < n_; ++i) {
            // A variable without a weighted pair takes the others' mean scale.
            d_(i) = std::sqrt(row(i) > 0.0 ? row(i) : sum / rows);
        }
        w_.resize(n_, n_);
        at_.resize(n_, n_);
        double wsum = 0.0;
        int wcount = 0;
        for (int i = 0; i < n_; ++i) {
            for (int j = 0; j < n_; ++j) {
                const double dd = d_(i) * d_(j);
                w_(i, j) = prob.w2(i, j) / (dd * dd);
                at_(i, j) = i == j ? d_(i) * d_(i) : prob.a(i, j) * dd;
                if (w_(i, j) > 0.0) {
                    wsum += w_(i, j);
                    ++wcount;
                }
            }
        }
        rho_ = wsum / wcount;
        b_ = d_.cwiseProduct(d_);
        floor_ = prob.delta * b_;
    }

    const VectorXd& d() const { return d_; }
    // The start: A with a unit diagonal, in the coordinates.
    const MatrixXd& start() const { return at_; }

    AdmmStep step(const MatrixXd& v) const
    {
        MatrixXd shifted = v;
        shifted.diagonal() -= floor_;
        AdmmStep s;
        s.p = positive_part(shifted);
        MatrixXd y = s.p;
        y.diagonal() += floor_;
        const MatrixXd c = 2.0 * y - v;
        s.residual.resize(n_, n_);
        s.primal = 0.0;
        s.dual = 0.0;
        for (int i = 0; i < n_; ++i) {
            for (int j = 0; j < n_; ++j) {
                const double dd = d_(i) * d_(j);
                const double x = i == j ? b_(i) : (w_(i, j) * at_(i, j) + rho_ * c(i, j)) / (w_(i, j) + rho_);
                s.residual(i, j) = x - y(i, j);
                s.primal = std::max(s.primal, std::fabs(s.residual(i, j)) / dd);
                if (i != j) {
                    // Stationarity of the fit at Y against Z = rho (Y - v),
                    // both in the original coordinates.
                    const double fit = prob_.w2(i, j) * (y(i, j) - at_(i, j)) / dd;
                    const double z = rho_ * (y(i, j) - v(i, j)) * dd;
                    s.dual = std::max(s.dual, std::fabs(fit - z));
                }
            }
        }
        s.norm = s.residual.norm();
        return s;
    }

private:
    const Problem& prob_;
    int n_;
    VectorXd d_;
    MatrixXd w_;   // the weights in the coordinates
    MatrixXd at_;  // A in the coordinates, its diagonal D^2
    double rho_ = 1.0;
    VectorXd b_;
    VectorXd floor_;
};

// Anderson acceleration (type II) of the fixed-point iteration v -> v + g(v):
// the next point mixes the last few steps so that their residuals cancel in
// least squares.
class Anderson {
public:
    void clear()
    {
        dv_.clear();
        dg_.clear();
    }

    void remember(const MatrixXd& dv, const MatrixXd& dg)
    {
        dv_.push_back(dv);
        dg_.push_back(dg);
        if (static_cast<int>(dv_.size()) > kAndersonMemory) {
            dv_.pop_front();
            dg_.pop_front();
        }
    }

    bool empty() const { return dv_.empty(); }

    // v + g less the mixture of the remembered steps that best cancels g.
    MatrixXd next(const MatrixXd& v, const MatrixXd& g) const
    {
        const int m = static_cast<int>(dg_.size());
        MatrixXd gram(m, m);
        VectorXd rhs(m);
        for (int a = 0; a < m; ++a) {
            rhs(a) = dg_[a].cwiseProduct(g).sum();
            for (int b = 0; b <= a; ++b) {
                gram(a, b) = gram(b, a) = dg_[a].cwiseProduct(dg_[b]).sum();
            }
        }
        MatrixXd out = v + g;
        // A touch of ridge keeps nearly parallel steps from blowing up; steps
        // that changed nothing leave the plain step.
        const double ridge = 1e-10 * gram.trace() / m;
        if (!(ridge > 0.0) || !std::isfinite(ridge)) {
            return out;
        }
        gram.diagonal().array() += ridge;
        const VectorXd gamma = gram.ldlt().solve(rhs);
        if (!gamma.allFinite()) {
            return out;
        }
        for (int a = 0; a < m; ++a) {
            out -= gamma(a) * (dv_[a] + dg_[a]);
        }
        return out;
    }

private:
    std::deque<MatrixXd> dv_;
    std::deque<MatrixXd> dg_;
};

// Long on purpose: the accelerated iteration with its safeguard and the
// stopping test, which share the state of the last accepted point.
NearestCorrelation admm(const Problem& prob, const NearestCorrelationOptions& o)
{
    const Admm method(prob);
    Anderson anderson;
    Threshold threshold(o.tolerance);
    Candidate last;
    int k = 0;
    // Once the step's residuals are below the threshold (or the steps are
    // used up), the certificate of its iterate decides.
    const auto done = [&](const AdmmStep& at) {
        if (!threshold.reached(std::max(at.primal, at.dual)) && k < o.max_iterations) {
            return false;
        }
        last = candidate(prob, at.p, method.d());
        if (good_enough(last, o.tolerance)) {
            return true;
        }
        threshold.tighten();
        return false;
    };

    // Every step but the first is preceded by the caller's check.
    const auto step = [&](const MatrixXd& at) {
        if (k > 0 && o.check) {
            o.check();
        }
        ++k;
        return method.step(at);
    };
    MatrixXd v = method.start();
    AdmmStep s = step(v);
    const double first_norm = s.norm;
    int accelerated = 0;
    bool finished = done(s);
    while (!finished && k < o.max_iterations) {
        if (!anderson.empty()) {
            MatrixXd next = anderson.next(v, s.residual);
            AdmmStep t = step(next);
            const double bound =
                kSafeguardD * first_norm * std::pow(static_cast<double>(accelerated + 1), -(1.0 + kSafeguardEps));
            if (t.norm <= std::min(s.norm, bound)) {
                ++accelerated;
                anderson.remember(next - v, t.residual - s.residual);
                v = std::move(next);
                s = std::move(t);
                finished = done(s);
                continue;
            }
            // Refused, unless its iterate happens to be good enough: the
            // plain step from the last accepted point instead.
            if (done(t)) {
                s = std::move(t);
                break;
            }
            anderson.clear();
            if (k >= o.max_iterations) {
                break;
            }
        }
        MatrixXd next = v + s.residual;
        AdmmStep t = step(next);
        anderson.remember(next - v, t.residual - s.residual);
        v = std::move(next);
        s = std::move(t);
        finished = done(s);
    }
    NearestCorrelation out = result_of(prob, last, NearestMethod::Admm, k, o.tolerance);
    out.primal_residual = s.primal;
    out.dual_residual = s.dual;
    return out;
}

NearestCorrelation kept(const Problem& prob, const MatrixXd& x, double smallest)
{
    Candidate c;
    c.x = x;
    c.z = MatrixXd::Zero(prob.n, prob.n);
    c.smallest = smallest;
    NearestCorrelation out = result_of(prob, c, NearestMethod::None, 0, 1.0);
    out.primal_residual = 0.0;
    out.dual_residual = 0.0;
    return out;
}

}  // namespace

const char* nearest_method_name(NearestMethod m)
{
    switch (m) {
    case NearestMethod::None:
        return "none";
    case NearestMethod::Dykstra:
        return "dykstra";
    case NearestMethod::Admm:
        return "admm";
    }
    return "none";
}

NearestCorrelation nearest_correlation(int n, const std::vector<double>& a, const std::vector<double>& weights,
                                       const NearestCorrelationOptions& options)
{
    const Problem prob = checked(n, a, weights, options);
    if (prob.scale == 0.0) {
        // No pair says anything: every feasible matrix is as near as any
        // other, and the identity is the one that claims nothing.
        return kept(prob, MatrixXd::Identity(n, n), 1.0);
    }
    if (!prob.missing && prob.unit_diagonal) {
        const double smallest = smallest_eigenvalue(prob.a);
        if (smallest >= prob.delta) {
            return kept(prob, prob.a, smallest);
        }
    }
    VectorXd h;
    if (every_pair_weighted(prob) && rank_one(prob, h)) {
        return dykstra(prob, h, options);
    }
    return admm(prob, options);
}

}  // namespace cmmn
