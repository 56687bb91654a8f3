/*
 * Hands the call to the numerics library unchanged, adding no checks.
 */
#include "api/bvn.hpp"

#include "numerics/bivariate_normal.hpp"

namespace polychoric::api {

double bvn_cdf(double h, double k, double rho) { return cmmn::bvn_cdf(h, k, rho); }

}  // namespace polychoric::api
