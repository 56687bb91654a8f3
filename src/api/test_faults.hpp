// For the packages' tests: a fault made to happen in the middle of a real run
// (parallel/test_faults.hpp), so that they can show it reaching R or Python
// as an error while the session lives on. Not for analyses.
#pragma once

#include <string>

namespace polychoric::api::testing {

// site: "thread_start" (a thread the system refuses: ResourceError),
// "pool_task" (a worker pool's task that runs out of memory: std::bad_alloc)
// or "ml_fit" (the maximum-likelihood step out of memory: std::bad_alloc).
// The (skip + 1)-th such event from now fails, once. InputError for another
// site or a negative skip.
void inject_fault(const std::string& site, int skip = 0);
void clear_faults();

}  // namespace polychoric::api::testing
