// What the matrix's result tells R of its repair (polychoric_r.cpp's
// .matrix_run puts it beside the matrices).
#pragma once

#include <Rcpp/Lightest>

#include <string>
#include <vector>

#include "api/matrix.hpp"

// NULL when no repair was attempted (the median matrix was positive
// definite); else a list: made, problem, the repaired matrix (NA outside its
// items), min_eigenvalue, method, iterations, converged, the largest change
// and its items, the change in posterior sds, the pairs it filled.
SEXP repair_value(const polychoric::api::MatrixRepair& repair, const std::vector<std::string>& names);
