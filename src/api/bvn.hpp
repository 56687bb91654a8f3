// The standard bivariate normal distribution function, as the closed-form
// cells compute it (Genz 2004, accurate to about 2e-16). Plain values only.
#pragma once

namespace polychoric::api {

// P(X <= h, Y <= k) for a standard bivariate normal pair of correlation rho.
double bvn_cdf(double h, double k, double rho);

}  // namespace polychoric::api
