// A few threads that share the cells of one table with the thread that asks
// for it. Each cell is written by whichever thread takes it, and every cell's
// value depends on its own arguments only, so the table is the same bits
// however the work is shared.
//
// The asking thread never waits for a helper to turn up: it takes tasks
// itself, and a helper that is asleep or not scheduled simply takes none. It
// waits only for tasks a helper has already taken, so a busy machine slows a
// table down to one thread's speed, never below it.
//
// A task that throws, on any thread, fails the whole call: the tasks not yet
// begun are skipped, parallel_for waits for those under way and then rethrows
// the first failure on the asking thread. No exception ever leaves a helper
// (which would end the process), and no helper is left holding a task after
// parallel_for has returned or thrown.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

#include "parallel/thread_group.hpp"

namespace polychoric::parallel {

// A callable taking an int, by reference: handing a task to the pool copies
// two pointers and allocates nothing, whatever the task captures. The
// callable must outlive the call it is handed to.
class TaskRef {
public:
    template <class F>
    TaskRef(const F& f) : object_(&f), call_([](const void* o, int i) { (*static_cast<const F*>(o))(i); })
    {
    }
    void operator()(int i) const { call_(object_, i); }

private:
    const void* object_;
    void (*call_)(const void*, int);
};

class WorkerPool {
public:
    // threads: the total number of threads computing, the caller's included.
    // Throws (std::system_error, std::bad_alloc) when a helper cannot be
    // started, after ending those that were.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threads() const { return static_cast<int>(helpers_.size()) + 1; }

    // Calls task(i) for every i in [0, n), on this thread and the helpers;
    // returns when all calls have returned, or rethrows the first exception
    // of one once every call taken has returned. Not reentrant.
    void parallel_for(int n, TaskRef task);

private:
    void helper_loop();
    void shut_down();
    // Takes the next task of job `job` and runs it (or skips it, once a task
    // has failed); false when none is left.
    bool run_one(std::uint32_t job);

    static constexpr std::uint32_t kClosed = 0xFFFFFFFFu;

    ThreadGroup helpers_;
    // The job's number (high half) and the next task to take (low half);
    // kClosed in the low half once the job is over.
    std::atomic<std::uint64_t> state_{kClosed};
    std::atomic<std::uint64_t> jobs_{0};  // counts published jobs; helpers sleep on it
    std::atomic<int> inside_{0};          // helpers that may still read the job's task
    std::atomic<int> done_{0};            // tasks of the job run or skipped
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};     // a task of the job has thrown
    std::exception_ptr failure_;          // its exception, written by the thread that set failed_
    const TaskRef* task_ = nullptr;
    int n_ = 0;
};

}  // namespace polychoric::parallel
