// Maximum-likelihood polychoric correlation of a contingency table, for
// comparison with the Bayesian answer: the full ML estimate, the two-step
// estimate, and the test of bivariate normality against the saturated model.
//
// Full ML (Olsson, U. (1979). Maximum likelihood estimation of the polychoric
// correlation coefficient. Psychometrika 44, 443-460): rho and both threshold
// vectors jointly, by Newton's method with the analytic gradient and Hessian
// of ml/table_likelihood.hpp, started from the two-step estimate. A step is
// halved until it keeps |rho| < 1 and both threshold vectors strictly
// increasing and raises the log-likelihood (or stays within its rounding
// while the gradient shrinks); where the Hessian is not negative definite, the
// step is Fisher scoring instead. Converged when the largest gradient
// component is below the tolerance (1e-8). The gradient is a sum of terms of
// size N that cancel at the optimum, so its rounding is about N * 1e-15: for
// tables of more than about 10^7 observations the default tolerance is out of
// reach and the search ends NotConverged with the gradient it reached.
// Standard errors: square roots of the diagonal of the inverse observed
// information (minus the Hessian) at the optimum.
//
// Two-step (Olsson 1979, sec. 3): thresholds are the inverse normal of the
// cumulative marginal proportions; rho alone then maximises the likelihood by
// a safeguarded Newton iteration (bisection inside the bracket of the root of
// the derivative) to 1e-12. Its standard error comes from the second
// derivative in rho with the thresholds held fixed, so it leaves out their
// uncertainty.
//
// Normality test at the full ML: G2 = 2 sum_{n > 0} n log(n / (N P)) and
// Pearson X2 = sum (n - N P)^2 / (N P), upper-tail chi-square p-values. The df
// counts what exists: the cells of the observed categories, less one for the
// total, less the parameters (rho and the thresholds between observed
// categories), which is Kx Ky - Kx - Ky when every category is observed (the
// only tables with a converged estimate). A 2x2 table (df = 0) has no test.
// An empty cell adds 0 to G2 and N P to X2, its limit however small N P is: a
// fitted probability that underflows to 0 beside a strong diagonal is no
// fault. Only a cell with counts whose fitted probability is 0 leaves the
// statistics without a value; then, as for any statistic that is not a finite
// number, its p-value is NaN and test_message says why. Nothing here throws
// for a table: the p-values come from Boost.Math under a policy that answers
// NaN instead of raising.
//
// What cannot be estimated is said, never given as a number: when the supremum
// of the likelihood lies on the edge of the parameter space (|rho| = 1, a
// threshold at infinity, two thresholds equal), the status is Boundary, the
// message names the edge, and estimates, standard errors and the test are not
// available (NaN, no test). The table itself says when: an empty first or last
// category puts a threshold at -inf or +inf, an empty inner one makes two
// thresholds equal; with every category observed, the supremum is at rho = +1
// (-1) exactly when the observed cells form a rising (falling) staircase, no
// two of them in opposite directions, and it is interior otherwise (the
// argument is at edge_of in the source). That is decided before any search.
// The search still guards against numerical trouble: |rho| within 1e-6 of 1
// with the gradient pushing outward, a threshold beyond +-10 (no category of a
// table with fewer than 2^31 observations sits that far out), or a singular
// information matrix end it as Boundary too. A search stopped by its iteration
// cap is NotConverged: its last point is given, with its gradient, but no SEs
// and no test.
#pragma once

#include "ml/table_likelihood.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace polychoric::ml {

enum class Status {
    Converged,     // an interior maximum, gradient below the tolerance
    Boundary,      // the supremum is on the edge of the parameter space
    NotConverged,  // the iteration cap (or a failed line search) stopped the search
    Invalid,       // not a table: fewer than 2 rows or columns, negative counts, no observations
    Failed,        // the analysis itself failed (set by the caller that ran it; fit() never says so)
};

// "converged", "boundary", "not converged", "invalid", "failed".
const char* status_name(Status s);

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct TwoStep {
    Status status = Status::Invalid;
    std::string message;
    double rho = kNaN;
    double se_rho = kNaN;
    std::vector<double> a;  // from the margins; +-inf or equal values where a category is empty
    std::vector<double> b;
    int iterations = 0;
};

struct NormalityTest {
    int df = 0;
    double G2 = kNaN;
    double p_G2 = kNaN;
    double X2 = kNaN;
    double p_X2 = kNaN;
};

struct MlOptions {
    double gradient_tolerance = 1e-8;  // on the largest gradient component
    int max_iterations = 100;          // Newton steps
};

struct MlResult {
    Status status = Status::Invalid;
    std::string message;  // one line; says why when the status is not Converged
    double rho = kNaN;
    double se_rho = kNaN;
    std::vector<double> a;  // thresholds of X (Kx - 1), NaN when not available
    std::vector<double> b;  // thresholds of Y (Ky - 1)
    std::vector<double> se_a;
    std::vector<double> se_b;
    // The inverse observed information at the estimate, p x p row after row in
    // the order (rho, a, b); empty when the SEs are not available.
    std::vector<double> covariance;
    double loglik = kNaN;         // sum n log P at the estimate
    double gradient_norm = kNaN;  // largest absolute gradient component at the last point
    double gradient_tolerance = kNaN;
    int iterations = 0;           // Newton steps taken
    TwoStep twostep;
    std::optional<NormalityTest> test;  // none for a 2x2 table or without a converged estimate
    // Empty when the test is there whole; else one clause that follows
    // "Bivariate normality: " and says why there is no test ("no test, a 2x2
    // table leaves ...") or why part of it is missing (NaN in test).
    std::string test_message;
};

// The result of an analysis that could not be carried out: status Failed, the
// message "the maximum-likelihood analysis failed: " + why, nothing estimated.
MlResult failed(const Table& table, const std::string& why);

// The test of a table against fitted cell probabilities P (row after row),
// and MlResult::test_message: why there is no test or what of it is missing.
struct TestOutcome {
    std::optional<NormalityTest> test;
    std::string message;
};
TestOutcome normality_test(const Table& table, const std::vector<double>& P);

// The two-step estimate alone.
TwoStep two_step(const Table& table);

// rho alone by the two-step search, with the thresholds held at a (Kx - 1
// values) and b (Ky - 1) from elsewhere: structural equation programs take
// each item's thresholds from everyone who answered it, not from the pair's
// own margins. The thresholds must be finite and increasing (Invalid
// otherwise); an empty category of the table is no edge here, since its
// thresholds do not move. Boundary when the search reaches |rho| = 1.
TwoStep rho_at_thresholds(const Table& table, const std::vector<double>& a, const std::vector<double>& b);

// Everything: two-step, full ML, test.
MlResult fit(const Table& table, const MlOptions& options = {});

}  // namespace polychoric::ml
