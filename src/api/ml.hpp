// The maximum-likelihood analysis of a table of counts alone (Olsson 1979),
// and its texts as the programs print them. Plain values only.
#pragma once

#include <string>
#include <vector>

#include "api/results.hpp"

namespace polychoric::api {

// counts[k * cols + h]: observations of category k + 1 of x and h + 1 of y.
// A table that is no table (fewer than 2 rows or columns, a negative count,
// no observations) has status "invalid" and the message says why; InputError
// only for counts that do not match rows x cols or lie beyond an int.
MlResult ml_table(int rows, int cols, const std::vector<long long>& counts);

// The few lines polychoric-cli prints (each ending in "\n"), and the one line
// of the posterior window ("ML rho = -0.41050 (SE 0.01855)", or why there is
// no estimate). r must be a result of a run (its status not "").
std::string ml_text(const MlResult& r);
std::string ml_line(const MlResult& r);

}  // namespace polychoric::api
