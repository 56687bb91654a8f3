#include "parallel/worker_pool.hpp"

#include <new>

namespace polychoric::parallel {

namespace {

// Tells the core that this is a spin-wait loop (x86 PAUSE), without a system call.
inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

constexpr std::uint64_t job_of(std::uint64_t state) { return state >> 32; }
constexpr std::uint32_t index_of(std::uint64_t state) { return static_cast<std::uint32_t>(state); }

}  // namespace

WorkerPool::WorkerPool(int threads)
{
    try {
        for (int i = 1; i < threads; ++i) {
            helpers_.start([this]() { helper_loop(); });
        }
    } catch (...) {
        shut_down();
        throw;
    }
}

WorkerPool::~WorkerPool() { shut_down(); }

void WorkerPool::shut_down()
{
    stop_.store(true);
    jobs_.fetch_add(1);
    jobs_.notify_all();
    helpers_.join();
}

bool WorkerPool::run_one(std::uint32_t job)
{
    std::uint64_t s = state_.load();
    for (;;) {
        if (job_of(s) != job || index_of(s) >= static_cast<std::uint32_t>(n_) || index_of(s) == kClosed) {
            return false;
        }
        if (state_.compare_exchange_weak(s, s + 1)) {
            break;
        }
    }
    if (!failed_.load(std::memory_order_relaxed)) {
        try {
            if (fault_due(FaultSite::PoolTask)) {
                throw std::bad_alloc();
            }
            (*task_)(static_cast<int>(index_of(s)));
        } catch (...) {
            // The first failure is kept; the release below publishes it to
            // the asking thread, which reads it once every task is counted.
            if (!failed_.exchange(true)) {
                failure_ = std::current_exception();
            }
        }
    }
    done_.fetch_add(1, std::memory_order_release);
    return true;
}

void WorkerPool::helper_loop()
{
    std::uint64_t seen = 0;
    for (;;) {
        // Tables come in quick succession during a sweep: spin briefly before
        // sleeping, so that a helper is awake for the next one.
        std::uint64_t j = jobs_.load(std::memory_order_acquire);
        for (int spin = 0; j == seen && spin < 4000; ++spin) {
            cpu_relax();
            j = jobs_.load(std::memory_order_acquire);
        }
        if (j == seen) {
            jobs_.wait(seen);
            continue;
        }
        seen = j;
        if (stop_.load()) {
            return;
        }
        // Enter only while the job is open; the asking thread, once it has
        // closed the job, waits for those inside before it may start another.
        inside_.fetch_add(1);
        const std::uint64_t s = state_.load();
        if (index_of(s) != kClosed) {
            const auto job = static_cast<std::uint32_t>(job_of(s));
            while (run_one(job)) {
            }
        }
        inside_.fetch_sub(1);
    }
}

void WorkerPool::parallel_for(int n, TaskRef task)
{
    if (helpers_.size() == 0 || n <= 1) {
        for (int i = 0; i < n; ++i) {
            if (fault_due(FaultSite::PoolTask)) {
                throw std::bad_alloc();
            }
            task(i);
        }
        return;
    }
    task_ = &task;
    n_ = n;
    done_.store(0, std::memory_order_relaxed);
    failed_.store(false, std::memory_order_relaxed);
    const std::uint64_t job = (job_of(state_.load()) + 1) & 0xFFFFFFFFu;
    state_.store(job << 32);
    jobs_.fetch_add(1, std::memory_order_release);
    jobs_.notify_all();

    while (run_one(static_cast<std::uint32_t>(job))) {
    }
    // Tasks taken by helpers may still be running.
    for (int spin = 0; done_.load(std::memory_order_acquire) < n; ++spin) {
        if (spin < 20000) {
            cpu_relax();
        } else {
            std::this_thread::yield();
        }
    }
    state_.store((job << 32) | kClosed);
    while (inside_.load() != 0) {
        std::this_thread::yield();
    }
    if (failed_.load(std::memory_order_relaxed)) {
        std::exception_ptr e = std::move(failure_);
        failure_ = nullptr;
        std::rethrow_exception(e);
    }
}

}  // namespace polychoric::parallel
