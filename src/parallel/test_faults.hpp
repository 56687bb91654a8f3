// Faults that a test can make happen in the middle of a real run, at the few
// places where the run cannot be made to fail from its inputs: a thread the
// system refuses to start, a task of the worker pool that fails on whichever
// thread takes it, an allocation of the maximum-likelihood step that fails.
// The library's own tests use them, and so do the packages' (through
// api/test_faults.hpp), to show that such a fault reaches the caller as an
// error and that the process lives on.
//
// Nothing arms a fault in an ordinary run; each place costs one relaxed atomic
// load when none is armed.
#pragma once

namespace polychoric::parallel {

enum class FaultSite {
    ThreadStart,  // std::system_error (EAGAIN), as std::thread throws when the system refuses a thread
    PoolTask,     // std::bad_alloc, as a task's allocation would
    MlFit,        // std::bad_alloc, in the maximum-likelihood step of a pair
};

// The (skip + 1)-th event at site from now fails, once; the site is then
// disarmed. Arming a site again replaces its count.
void inject_fault(FaultSite site, int skip = 0);
// Disarms every site.
void clear_faults();

// At each place: true when the armed fault is due there now (and disarms it).
bool fault_due(FaultSite site);

}  // namespace polychoric::parallel
