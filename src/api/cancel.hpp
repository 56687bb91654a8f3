// A flag that stops a run from another thread. Copies share one flag, so the
// caller keeps a copy and hands another to the run; cancel() is safe from any
// thread (and from a signal handler: it is one lock-free atomic store).
//
// How soon a run stops: the chains check the flag before every iteration (a
// closed-form iteration takes some tens of microseconds, a quadrature
// iteration of a 10x10 table about 2 ms), and a matrix's pairs under way stop
// mid-pair, so a run ends well within a tenth of a second of cancel(). The
// maximum-likelihood fit (milliseconds) is not interrupted. The run then
// throws Cancelled on the caller's thread.
#pragma once

#include <atomic>
#include <memory>

namespace polychoric::api {

class CancelFlag {
public:
    CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

    void cancel() const { flag_->store(true); }
    bool cancelled() const { return flag_->load(); }
    // Clears the flag for the next run.
    void reset() const { flag_->store(false); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace polychoric::api
