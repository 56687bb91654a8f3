// The maximum-likelihood results as the command line prints them and as the
// JSON document holds them. Numbers that are not available (an estimate on
// the boundary, a 2x2 table's test) are said in words in the text and are
// null in JSON, never a number.
#pragma once

#include "ml/polychoric_ml.hpp"

// The declaration needs only the name: those that build or read the document
// include the whole library, which costs a second of every compile.
#include <nlohmann/json_fwd.hpp>

#include <string>

namespace polychoric::ml {

// A few lines, each ending in "\n":
//   ML rho = -0.41050 (SE 0.01855), log-likelihood -8047.784
//   ML thresholds of X: -0.43691 (SE 0.02485), ...
//   ML thresholds of Y: ...
//   Two-step rho = -0.40739 (SE 0.01756), thresholds from the margins
//   Bivariate normality: G2 = 187.42, X2 = 223.59, df = 24, p = 2.8e-27 (G2), 2.7e-34 (X2)
//   converged: largest gradient component 3.2e-10 < 1e-08 after 5 Newton steps
// or, where something is not available, the sentence that says why.
std::string ml_text(const MlResult& r);

// One line for a window: "ML rho = -0.41050 (SE 0.01855)", or why there is no
// estimate ("ML rho: on the boundary (rho = 1)"); a test that could not be
// completed adds "; normality test: " and why.
std::string ml_line(const MlResult& r);

// The "ml" object: rho, se, thresholds_x, se_x, thresholds_y, se_y, loglik,
// gradient_norm, iterations, status, message, twostep {rho, se, thresholds_x,
// thresholds_y, status, message}, test {G2, X2, df, p_G2, p_X2} or null,
// test_message (why there is no test or part of it is missing; null when the
// test is whole). NaN and infinite values are null.
nlohmann::json ml_json(const MlResult& r);

}  // namespace polychoric::ml
