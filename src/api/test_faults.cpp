/*
 * Translates a site's name into the parallel layer's FaultSite and passes the skip count on,
 * keeping no state of its own.
 */
#include "api/test_faults.hpp"

#include "api/errors.hpp"
#include "parallel/test_faults.hpp"

namespace polychoric::api::testing {

void inject_fault(const std::string& site, int skip)
{
    // Tested first, so a negative skip is the error reported even when the site is unknown too.
    if (skip < 0) {
        throw InputError("skip is " + std::to_string(skip) + "; expected 0 or more");
    }
    // Names match exactly, case included: "ML_FIT" ends in the InputError and injects nothing.
    if (site == "thread_start") {
        parallel::inject_fault(parallel::FaultSite::ThreadStart, skip);
    } else if (site == "pool_task") {
        parallel::inject_fault(parallel::FaultSite::PoolTask, skip);
    } else if (site == "ml_fit") {
        parallel::inject_fault(parallel::FaultSite::MlFit, skip);
    } else {
        throw InputError("site is \"" + site + "\"; expected \"thread_start\", \"pool_task\" or \"ml_fit\"");
    }
}

void clear_faults() { parallel::clear_faults(); }

}  // namespace polychoric::api::testing
