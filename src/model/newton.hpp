// Maximum likelihood by Newton's method with the analytic gradient and
// Hessian, for the models whose likelihood has them in closed form; the same
// rules and wordings as the polychoric ML (ml/polychoric_ml.hpp), which keeps
// its own search.
//
// Some parameters may be held where they start (a two-step estimate moves rho
// alone). A step is halved until the point is admissible and raises the
// log-likelihood, or lowers it within its rounding while the gradient shrinks.
// Where minus the Hessian is not positive definite, a multiple of the identity
// is added to it until it is (a Levenberg step), so the direction still
// climbs. Converged when the largest gradient component of the free
// parameters is below the tolerance; then the standard errors are the square
// roots of the diagonal of the inverse of minus the Hessian over the free
// parameters. A model's edge check ends the search as Boundary when it heads
// for the edge of the parameter space, and so does a singular information
// matrix; the iteration cap, or a line search that finds no better point,
// ends it as NotConverged with its last point.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ml/polychoric_ml.hpp"
#include "model/pair_model.hpp"
#include "model/parameters.hpp"

namespace polychoric::model {

struct Derivatives {
    double loglik = 0.0;
    std::vector<double> gradient;  // p values
    std::vector<double> hessian;   // p x p, row after row, observed
};

struct NewtonSearch {
    const Parameters* parameters = nullptr;
    // Which parameters move (1) and which are held (0); empty: all move.
    std::vector<char> free;
    // The log-likelihood at an admissible theta, with its gradient and Hessian
    // in d when it is finite.
    std::function<double(std::span<const double> theta, Derivatives& d)> evaluate;
    // The edge of the parameter space that the search at theta with gradient
    // g is heading for, as "rho = 1" would be said; "" when none.
    std::function<std::string(std::span<const double> theta, std::span<const double> g)> edge;
};

// From an admissible start. The fit's estimate is the last point (NaN when
// the status is Boundary); se and covariance cover the free parameters (NaN
// and 0 for the held ones) and are there only when Converged. The message
// follows the polychoric ML's: "converged: largest gradient component ...",
// "not converged: ...", "on the boundary: <edge>".
MlFit newton_maximise(const NewtonSearch& search, std::vector<double> start, const ml::MlOptions& options);

// The edge check of the usual parameters: |rho| within 1e-6 of 1 with the
// gradient pushing outward ("rho = 1"), or a threshold (a parameter of an
// Increasing block) beyond +-10 moving outward ("<name> goes to +infinity").
std::string usual_edge(const Parameters& parameters, std::span<const double> theta, std::span<const double> g);

}  // namespace polychoric::model
