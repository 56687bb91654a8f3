/*
 * Computes the pairs that have no record yet on several threads and returns one record per pair in
 * list order, those handed in included. Threads claim work from a shared atomic counter and
 * compute without a lock; one mutex then guards the sink, the finished records and the first
 * failure. A failure stops further claims and is rethrown on the calling thread once all threads
 * have joined.
 */
#include "matrix/matrix_run.hpp"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "mcmc/progress.hpp"
#include "parallel/thread_group.hpp"

namespace polychoric::matrix {

namespace {

// Counts the CPU time of all the process's threads together, so a difference of two readings can
// exceed the wall time: four busy threads over 10 s give about 40 s.
double cpu_now()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

void keep_memory_between_pairs()
{
    // Fixed values also turn off glibc's sliding thresholds.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    // Up to 256 MiB (256 << 20 bytes) of free memory at the top of the heap is kept, not returned
    // to the system, so a later pair can reuse it.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

// Zero or less asks for one thread per core, or one thread where the core count is unknown
// (reported as 0). There are no more threads than pairs, but at least one: 8 requested for 3 pairs
// gives 3, and for 0 pairs gives 1.
int matrix_threads(int requested, int work)
{
    int n = requested;
    if (n <= 0) {
        const unsigned cores = std::thread::hardware_concurrency();
        n = cores == 0 ? 1 : static_cast<int>(cores);
    }
    if (n > work) {
        n = work;
    }
    return n < 1 ? 1 : n;
}

namespace {

// The pairs without a record in done (filled to one slot per pair when
// empty), after checking that the records and the list fit together.
std::vector<int> pairs_to_run(const PairList& pairs, std::vector<std::optional<PairRecord>>& done)
{
    const std::size_t n = pairs.pairs.size();
    if (done.empty()) {
        done.resize(n);
    }
    if (done.size() != n) {
        throw std::invalid_argument("run_matrix: " + std::to_string(done.size()) + " done entries for " +
                                    std::to_string(n) + " pairs");
    }
    std::vector<int> todo;
    for (std::size_t p = 0; p < n; ++p) {
        // A pair's index must be its place in the list, because the same number later picks both
        // the pair and its slot in done.
        if (pairs.pairs[p].index != static_cast<int>(p)) {
            throw std::invalid_argument("run_matrix: pair " + std::to_string(p) + " has index " +
                                        std::to_string(pairs.pairs[p].index));
        }
        if (!done[p]) {
            todo.push_back(static_cast<int>(p));
        } else if (done[p]->index != static_cast<int>(p)) {
            throw std::invalid_argument("run_matrix: the done record at " + std::to_string(p) + " is pair " +
                                        std::to_string(done[p]->index) + "'s");
        }
    }
    return todo;
}

// A fault met in pair p, as the PairFault that names the pair; the
// std::bad_alloc of making it, should memory run out there. Never throws: it
// runs on the pairs' threads, which nothing may leave by an exception.
std::exception_ptr pair_fault(const ItemsTable& table, const ItemPair& pair, const std::exception_ptr& e) noexcept
{
    try {
        std::string what;
        try {
            // An exception_ptr gives no access to its object, so it is thrown again here to read
            // the message.
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            what = x.what();
        } catch (...) {
            what = "an exception of unknown type";
        }
        // at() throws on a position outside the table; the outer catch then returns that exception
        // in place of the PairFault.
        const std::string label = pair_label(pair.index, table.items.at(static_cast<std::size_t>(pair.i)).name,
                                             table.items.at(static_cast<std::size_t>(pair.j)).name);
        return std::make_exception_ptr(PairFault(pair.index, label + ": " + what));
    } catch (...) {
        return std::current_exception();
    }
}

}  // namespace

// done is taken by value, so the caller's vector is not changed. When the run fails no result is
// returned, and records finished before then have reached only the sink.
MatrixResult run_matrix(const ItemsTable& table, const PairList& pairs, const MatrixSettings& settings,
                        PairSink& sink, std::vector<std::optional<PairRecord>> done,
                        const std::atomic<bool>* user_stop)
{
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_now();
    const std::vector<int> todo = pairs_to_run(pairs, done);

    MatrixResult result;
    result.threads = matrix_threads(settings.threads, static_cast<int>(todo.size()));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex sink_mutex;
    std::exception_ptr failure;

    // Keeps the first failure and drops later ones. It takes sink_mutex itself, so it must not be
    // called with that lock held.
    auto fail = [&](std::exception_ptr e) {
        std::lock_guard lock(sink_mutex);
        if (!failure) {
            failure = std::move(e);
        }
        stop.store(true);
    };
    auto work = [&]() {
        while (!stop.load()) {
            // Each claim gets a different k, so no pair is run twice. With 2 pairs to do, the
            // claim that gets k = 2 ends its thread.
            const std::size_t k = next.fetch_add(1);
            if (k >= todo.size()) {
                return;
            }
            const int p = todo[k];
            const ItemPair& pair = pairs.pairs[static_cast<std::size_t>(p)];
            std::optional<PairRecord> record;
            try {
                record = run_pair(table, pair, settings, user_stop);
            } catch (const std::bad_alloc&) {
                // Memory running out and a cancelled run keep their own types, so the caller can
                // tell them from a fault in a pair, which is wrapped with the pair's name.
                return fail(std::current_exception());
            } catch (const MyMCMC::RunCancelled&) {
                return fail(std::current_exception());
            } catch (...) {
                return fail(pair_fault(table, pair, std::current_exception()));
            }
            try {
                std::lock_guard lock(sink_mutex);
                // Another thread may have failed while this pair was being computed; its record is
                // then dropped.
                if (stop.load()) {
                    return;
                }
                // The sink reads the record before the next line moves it away.
                sink.finished(*record);
                done[static_cast<std::size_t>(p)] = std::move(record);
            } catch (...) {
                // The lock_guard belongs to the try block and is released before this handler
                // runs, so fail can lock the mutex again.
                return fail(std::current_exception());
            }
        }
    };
    if (!todo.empty()) {
        parallel::ThreadGroup threads;
        try {
            for (int t = 1; t < result.threads; ++t) {
                threads.start(work);
            }
        } catch (...) {
            // Those started end after the pair they hold; then the failure
            // to start the others is the run's.
            stop.store(true);
            threads.join();
            throw;
        }
        work();  // the calling thread is one of them
        // The threads use this function's locals by reference, so they must end before it returns
        // or throws. After the join, failure and done can be read without the lock.
        threads.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    result.computed = static_cast<int>(todo.size());
    result.records.reserve(done.size());
    for (auto& r : done) {
        result.records.push_back(std::move(*r));
    }
    result.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.cpu_seconds = cpu_now() - cpu_start;
    return result;
}

}  // namespace polychoric::matrix
