// What a run leaves besides its report, for users who check their chains and
// take the numbers into their own tools: convergence diagnostics per
// parameter, a summary table in the form Stan's tools print, one JSON
// document, and every kept draw as CSV.
#pragma once

#include <string>
#include <vector>

#include "app/run_result.hpp"
#include "app/run_settings.hpp"

namespace polychoric {

// variable mean median sd q2.5 q97.5 rhat ess_bulk ess_tail, one row per
// parameter, and a warning line when any parameter fails the rule.
std::string summary_table(const RunResult& r, const std::vector<ParameterDiagnostics>& diag);

// The JSON document (fields documented in the README).
std::string results_json(const RunResult& r, const std::vector<ParameterDiagnostics>& diag,
                         const RunSettings& settings);

// chain,iteration,rho,Cx0,...,Cy0,... with every kept draw, chains in order,
// numbers with 17 significant digits so that they read back as the same doubles.
std::string draws_csv(const RunResult& r);

}  // namespace polychoric
