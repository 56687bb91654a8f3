// Internal: runs a piece of work on a thread of its own while the calling
// thread delivers its progress events to the callback and watches the cancel
// flag; the work's exception comes back on the calling thread, translated to
// the library's errors.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

#include "api/cancel.hpp"
#include "api/progress.hpp"

namespace polychoric::api::detail {

class Pump {
public:
    Pump(const ProgressCallback& callback, const CancelFlag& cancel) : callback_(callback), cancel_(cancel) {}

    // From any thread: queues an event for the calling thread.
    void post(const Progress& p);
    // The flag the work checks: set once the user cancels or the callback throws.
    const std::atomic<bool>& stop() const { return stop_; }

    // Runs work on a new thread, delivers events until it ends, then rethrows
    // its failure as rethrow_translated says. A callback's exception is
    // rethrown as it is. The work's thread has ended however run returns.
    void run(const std::function<void()>& work);

private:
    // The loop of run on the calling thread, until the work has finished.
    void deliver(std::exception_ptr& callback_failure);

    const ProgressCallback& callback_;
    CancelFlag cancel_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Progress> queue_;
    bool finished_ = false;
};

// The library's error for an exception caught from the core:
// MyMCMC::RunCancelled becomes Cancelled; polychoric::api errors and
// std::bad_alloc pass; core input errors become InputError, with the file,
// line, column and item of the items reader's; std::system_error (a thread
// that could not be started) becomes ResourceError; anything else
// InternalError.
[[noreturn]] void rethrow_translated(std::exception_ptr e);

}  // namespace polychoric::api::detail
