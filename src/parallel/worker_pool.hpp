// A few threads that share the cells of one table with the thread that asks
// for it. Each cell is written by whichever thread takes it, and every cell's
// value depends on its own arguments only, so the table is the same bits
// however the work is shared.
//
// The asking thread never waits for a helper to turn up: it takes tasks
// itself, and a helper that is asleep or not scheduled simply takes none. It
// waits only for tasks a helper has already taken, so a busy machine slows a
// table down to one thread's speed, never below it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace polychoric::parallel {

class WorkerPool {
public:
    // threads: the total number of threads computing, the caller's included.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threads() const { return static_cast<int>(helpers_.size()) + 1; }

    // Calls task(i) for every i in [0, n), on this thread and the helpers;
    // returns when all calls have returned. Not reentrant.
    void parallel_for(int n, const std::function<void(int)>& task);

private:
    void helper_loop();
    // Takes the next task of job `job` and runs it; false when none is left.
    bool run_one(std::uint32_t job);

    static constexpr std::uint32_t kClosed = 0xFFFFFFFFu;

    std::vector<std::thread> helpers_;
    // The job's number (high half) and the next task to take (low half);
    // kClosed in the low half once the job is over.
    std::atomic<std::uint64_t> state_{kClosed};
    std::atomic<std::uint64_t> jobs_{0};  // counts published jobs; helpers sleep on it
    std::atomic<int> inside_{0};          // helpers that may still read the job's task
    std::atomic<int> done_{0};
    std::atomic<bool> stop_{false};
    const std::function<void(int)>* task_ = nullptr;
    int n_ = 0;
};

}  // namespace polychoric::parallel
