// For the package's own tests only: a fault made to happen inside a run (a
// thread the system refuses, a worker pool's task or the maximum-likelihood
// step out of memory), so that they can show it coming back as an R error
// while the session lives on. Not exported from the package's namespace.
#include "api/test_faults.hpp"

#include <Rcpp/Lightest>

#include <string>

// [[Rcpp::export(.inject_fault, rng = false)]]
void inject_fault(const std::string& site, int skip)
{
    polychoric::api::testing::inject_fault(site, skip);
}

// [[Rcpp::export(.clear_faults, rng = false)]]
void clear_faults() { polychoric::api::testing::clear_faults(); }
