/*
 * Names the kinds of model, adds up likelihood terms, and builds the normal approximation in z
 * that a sampler starts from. That approximation comes either from a mode with its covariance,
 * which is carried to z and corrected for the log-Jacobian, or directly from the moments of a set
 * of draws. Both routes take the walk's scales from the covariance in theta, and both give no
 * value when a covariance is not positive definite or the mean does not map back to a parameter
 * vector.
 */
#include "model/pair_model.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Dense>
#include <cmath>
#include <cstddef>

#include "numerics/dense.hpp"

namespace polychoric::model {

namespace {

using Mat = Eigen::MatrixXd;
using Vec = Eigen::VectorXd;

using cmmn::dense::as_matrix;
using cmmn::dense::as_vector;
using cmmn::dense::conditional_sd;
using cmmn::dense::positive_definite;

}  // namespace

const char* kind_name(Kind kind)
{
    switch (kind) {
    case Kind::Polychoric:
        return "polychoric";
    case Kind::Polyserial:
        return "polyserial";
    case Kind::Pearson:
        return "pearson";
    }
    // Reached only when kind holds a value that is none of the enumerators.
    return "polychoric";
}

double sum_terms(std::span<const double> terms)
{
    double s = 0.0;
    for (double t : terms) {
        // Floating-point addition depends on its order, so a reordered or vectorised sum could
        // change the last bits of a sampler's ratios.
        s = s + t;
    }
    return s;
}

// Ranges [0, 2) and [5, 6) add terms 0, 1 and 5. Overlapping ranges would count their shared terms
// twice; no ranges give 0.
double sum_terms(std::span<const double> terms, std::span<const TermRange> ranges)
{
    double s = 0.0;
    for (const TermRange& r : ranges) {
        for (int i = r.begin; i < r.end; ++i) {
            s = s + terms[static_cast<std::size_t>(i)];
        }
    }
    return s;
}

std::optional<Laplace> laplace_from_mode(const Parameters& parameters, std::span<const double> theta,
                                         std::span<const double> covariance)
{
    const int p = parameters.size();
    // The sizes are compared first, so to_z sees only a theta of p values; the trip to z and back
    // then refuses a point that the map cannot represent.
    if (static_cast<int>(theta.size()) != p || static_cast<int>(covariance.size()) != p * p ||
        !parameters.from_z(parameters.to_z(theta))) {
        return std::nullopt;
    }
    const Mat cov_theta = as_matrix(covariance, p);
    if (!positive_definite(cov_theta)) {
        return std::nullopt;
    }
    const Mat J = as_matrix(parameters.dz_dtheta(theta), p);
    // The delta method: for a single parameter with dz/dtheta = 2, a variance of 0.01 in theta
    // becomes 0.04 in z.
    const Mat cov_z = J * cov_theta * J.transpose();
    if (!positive_definite(cov_z)) {
        return std::nullopt;
    }
    // The posterior in z adds the log-Jacobian to the log-likelihood: its
    // gradient moves the mode, its curvature tightens the precision.
    const std::vector<double> z = parameters.to_z(theta);
    const std::vector<double> lg = parameters.log_jacobian_gradient(theta);
    const std::vector<double> lc = parameters.log_jacobian_curvature(theta);
    Vec g = Vec::Zero(p);
    for (int i = 0; i < p; ++i) {
        g(i) = lg[static_cast<std::size_t>(i)];
    }
    Mat precision = cov_z.llt().solve(Mat::Identity(p, p));
    for (int i = 0; i < p; ++i) {
        if (lc[static_cast<std::size_t>(i)] != 0.0) {
            // The curvature enters with its sign turned: -2 raises the precision by 2. A positive
            // one lowers it and may leave the matrix indefinite, which the factorisation below
            // then refuses.
            precision(i, i) += -lc[static_cast<std::size_t>(i)];
        }
    }
    const Eigen::LLT<Mat> llt(precision);
    if (llt.info() != Eigen::Success) {
        return std::nullopt;
    }
    // Only the log-Jacobian's gradient is used, which is the whole gradient only if theta is a
    // mode of the likelihood.
    const Vec step = llt.solve(g);
    const Mat cov = llt.solve(Mat::Identity(p, p));
    Laplace q;
    q.mean = z;
    for (int i = 0; i < p; ++i) {
        q.mean[static_cast<std::size_t>(i)] += step(i);
    }
    // Averaging with the transpose removes the small asymmetry that rounding in the solve can
    // leave.
    q.covariance = as_vector(0.5 * (cov + cov.transpose()));
    q.walk_sd = conditional_sd(cov_theta);
    if (!parameters.from_z(q.mean) || !positive_definite(as_matrix(q.covariance, p))) {
        return std::nullopt;
    }
    return q;
}

std::optional<Laplace> laplace_from_fit(const Parameters& parameters, const MlFit& fit)
{
    // A fit with held parameters has zero rows in its covariance, so it passes this test but is
    // refused as not positive definite in laplace_from_mode.
    if (fit.status != Status::Converged || fit.covariance.empty()) {
        return std::nullopt;
    }
    return laplace_from_mode(parameters, fit.estimate, fit.covariance);
}

std::optional<Laplace> laplace_from_draws(const Parameters& parameters, const std::vector<std::vector<double>>& draws)
{
    const int p = parameters.size();
    const int n = static_cast<int>(draws.size());
    if (n < 2 * p) {
        return std::nullopt;
    }
    Mat Z(n, p);
    Mat T(n, p);
    for (int r = 0; r < n; ++r) {
        const std::vector<double>& theta = draws[static_cast<std::size_t>(r)];
        // One inadmissible draw discards the whole set, since skipping it would leave its row of Z
        // and T unset.
        if (!parameters.admissible(theta)) {
            return std::nullopt;
        }
        const std::vector<double> z = parameters.to_z(theta);
        for (int i = 0; i < p; ++i) {
            Z(r, i) = z[static_cast<std::size_t>(i)];
            T(r, i) = theta[static_cast<std::size_t>(i)];
        }
    }
    auto covariance = [n](const Mat& X, Vec& mean) {
        mean = X.colwise().mean();
        const Mat c = X.rowwise() - mean.transpose();
        // Divides by n - 1: draws 1, 2, 3 give (1 + 0 + 1) / 2 = 1. The explicit Mat evaluates the
        // product before returning; a lazy Eigen expression would refer to the local c after it is
        // gone.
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
    // The moments are taken in z itself, so no Jacobian correction follows as it does for a mode.
    q.mean.assign(mz.data(), mz.data() + p);
    q.covariance = as_vector(cz);
    q.walk_sd = conditional_sd(ct);
    if (!parameters.from_z(q.mean)) {
        return std::nullopt;
    }
    return q;
}

}  // namespace polychoric::model
