// Threads started for one piece of work, joined however the code that started
// them is left. A std::thread destroyed while it can still be joined ends the
// process (std::terminate), so a loop that starts four threads and fails at
// the third (the system refuses it, or memory runs out) must not leave the
// first two to that: the group joins them on its way out. What the threads
// are told so that they end soon is their starter's business (a stop flag);
// the group only waits for them.
#pragma once

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "parallel/test_faults.hpp"

namespace polychoric::parallel {

class ThreadGroup {
public:
    ThreadGroup() = default;
    ~ThreadGroup() { join(); }
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Starts f on a new thread. std::system_error ("cannot start a thread:
    // ...") when the system refuses one, std::bad_alloc; the threads started
    // before run on either way.
    template <class F>
    void start(F&& f)
    {
        // Room first: once the thread runs, nothing may fail before it is kept.
        if (threads_.size() == threads_.capacity()) {
            threads_.reserve(threads_.empty() ? 4 : 2 * threads_.size());
        }
        try {
            if (fault_due(FaultSite::ThreadStart)) {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            threads_.emplace_back(std::forward<F>(f));
        } catch (const std::system_error& e) {
            throw std::system_error(e.code(), "cannot start a thread");
        }
    }

    // Waits for every thread started so far.
    void join()
    {
        for (std::thread& t : threads_) {
            if (t.joinable()) {
                t.join();
            }
        }
        threads_.clear();
    }

    std::size_t size() const { return threads_.size(); }

private:
    std::vector<std::thread> threads_;
};

}  // namespace polychoric::parallel
