// The worker pool and the thread group when something fails: a task that
// throws on the asking thread or on a helper, a thread that cannot be
// started. The failure must come back to the caller as the exception it was,
// with the process alive, no helper left holding the task and the pool good
// for the next call.
#include "parallel/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "parallel/test_faults.hpp"
#include "parallel/thread_group.hpp"
#include "thread_count.hpp"

// Every allocation of this test program, counted while g_counting is set.
namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t n)
{
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using polychoric::parallel::FaultSite;
using polychoric::parallel::ThreadGroup;
using polychoric::parallel::WorkerPool;

using test_threads::thread_count;

struct Faults {
    ~Faults() { polychoric::parallel::clear_faults(); }
};

// Where the failing task runs, and what it throws.
struct FailingTask {
    const char* name;
    enum class On { Asker, Helper, Any } on;
    int n;
    bool out_of_memory;  // std::bad_alloc, else std::logic_error
};

class PoolFailure : public ::testing::TestWithParam<FailingTask> {};

TEST_P(PoolFailure, ComesBackToTheAskerAndThePoolGoesOn)
{
    const FailingTask& c = GetParam();
    WorkerPool pool(4);
    const std::thread::id asker = std::this_thread::get_id();
    std::atomic<bool> thrown{false};
    std::atomic<bool> returned{false};
    std::atomic<int> late{0};  // tasks begun after parallel_for had thrown
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(c.n));
    auto task = [&](int i) {
        late += returned.load() ? 1 : 0;
        ++runs[static_cast<std::size_t>(i)];
        const bool mine = std::this_thread::get_id() == asker;
        const bool here = c.on == FailingTask::On::Any || (c.on == FailingTask::On::Asker) == mine;
        if (here && !thrown.exchange(true)) {
            if (c.out_of_memory) {
                throw std::bad_alloc();
            }
            throw std::logic_error("task " + std::to_string(i));
        }
        // Tasks long enough for the helpers to take some, and for the ones
        // after the failure to be skipped.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    };
    bool got = false;
    try {
        pool.parallel_for(c.n, task);
    } catch (const std::bad_alloc&) {
        got = c.out_of_memory;
    } catch (const std::logic_error&) {
        got = !c.out_of_memory;
    }
    returned = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a helper still at it would show now
    EXPECT_EQ(late.load(), 0) << "a helper went on with the job after parallel_for had thrown";
    if (!thrown.load()) {
        GTEST_SKIP() << "no helper took a task (a loaded machine)";
    }
    EXPECT_TRUE(got) << c.name;
    int ran = 0;
    for (const auto& r : runs) {
        EXPECT_LE(r.load(), 1) << "a task ran twice";
        ran += r.load();
    }
    if (c.n > 1) {
        EXPECT_LT(ran, c.n) << "the tasks after the failure were not skipped";
    }

    // The next call runs every task once, with no trace of the failure.
    std::vector<std::atomic<int>> again(64);
    pool.parallel_for(64, [&](int i) { ++again[static_cast<std::size_t>(i)]; });
    for (const auto& r : again) {
        EXPECT_EQ(r.load(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Tasks, PoolFailure,
                         ::testing::Values(FailingTask{"asker", FailingTask::On::Asker, 200, false},
                                           FailingTask{"asker_out_of_memory", FailingTask::On::Asker, 200, true},
                                           FailingTask{"helper", FailingTask::On::Helper, 400, false},
                                           FailingTask{"helper_out_of_memory", FailingTask::On::Helper, 400, true},
                                           FailingTask{"the_only_task", FailingTask::On::Any, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PoolFaultHook, AnInjectedTaskFaultIsTheCallsBadAlloc)
{
    const Faults cleared;
    for (const int threads : {1, 3}) {
        WorkerPool pool(threads);
        polychoric::parallel::inject_fault(FaultSite::PoolTask, 5);
        std::atomic<int> ran{0};
        EXPECT_THROW(pool.parallel_for(40, [&](int) { ++ran; }), std::bad_alloc) << threads;
        EXPECT_LT(ran.load(), 40);
        ran = 0;
        pool.parallel_for(40, [&](int) { ++ran; });  // disarmed once it has fired
        EXPECT_EQ(ran.load(), 40);
    }
}

TEST(PoolThreads, AHelperThatCannotStartEndsTheOthersAndThrows)
{
    const Faults cleared;
    const int before = thread_count();
    for (const int skip : {0, 1, 2}) {
        polychoric::parallel::inject_fault(FaultSite::ThreadStart, skip);
        try {
            WorkerPool pool(4);
            ADD_FAILURE() << "a pool was made without its helper " << skip;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
            EXPECT_NE(std::string(e.what()).find("cannot start a thread"), std::string::npos) << e.what();
        }
        EXPECT_EQ(thread_count(), before) << skip;
    }
}

TEST(ThreadGroup, JoinsWhatStartedWhenALaterThreadCannotStart)
{
    const Faults cleared;
    std::atomic<int> ran{0};
    {
        ThreadGroup group;
        polychoric::parallel::inject_fault(FaultSite::ThreadStart, 2);
        auto work = [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++ran;
        };
        group.start(work);
        group.start(work);
        EXPECT_THROW(group.start(work), std::system_error);
        EXPECT_EQ(group.size(), 2u);
    }  // leaving joins the two; a std::thread left joinable would end the process here
    EXPECT_EQ(ran.load(), 2);
}

TEST(PoolTasks, HandingOverATaskAllocatesNothing)
{
    WorkerPool pool(3);
    // A task that captures more than std::function keeps without the heap.
    std::vector<double> out(256, 0.0);
    const double a = 1.5, b = 2.5, c = 3.5, d = 4.5;
    auto task = [&out, &a, &b, &c, &d](int i) { out[static_cast<std::size_t>(i)] = a * i + b + c + d; };
    pool.parallel_for(256, task);  // warm: the helpers are up
    g_allocations = 0;
    g_counting = true;
    for (int k = 0; k < 20; ++k) {
        pool.parallel_for(256, task);
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(out[10], 1.5 * 10 + 2.5 + 3.5 + 4.5);
}

}  // namespace
