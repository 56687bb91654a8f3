/*
 * Runs the pairs that have no record yet on several threads and collects one record per pair.
 * pairs_to_run checks the input and lists the empty slots; the workers claim positions in that
 * list from an atomic counter, compute without a lock, then take the mutex to tell the sink and
 * fill the slot. The first exception recorded sets stop and is rethrown once the threads are
 * joined, so a result is returned only when every slot is filled.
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

namespace polychoric::matrix {

namespace {

// Processor time summed over the threads of the process: four busy threads add about 4 s for each
// second of wall time.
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
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

// On 8 cores, a request of 0 with 3 pairs gives 3 threads; with no pairs the answer is still 1.
// The library may report 0 cores when it cannot tell, which counts as 1.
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
        // run_matrix uses p both as list position and as slot number, so the index must equal the
        // position.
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

}  // namespace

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

    auto work = [&]() {
        while (!stop.load()) {
            const std::size_t k = next.fetch_add(1);
            if (k >= todo.size()) {
                return;
            }
            const int p = todo[k];
            try {
                PairRecord record = run_pair(table, pairs.pairs[static_cast<std::size_t>(p)], settings, user_stop);
                std::lock_guard lock(sink_mutex);
                // stop may have been set while this pair ran or waited for the lock. Its record is
                // then dropped, so the sink hears nothing more once a failure is recorded.
                if (stop.load()) {
                    return;
                }
                sink.finished(record);
                done[static_cast<std::size_t>(p)] = std::move(record);
            } catch (...) {
                // Unwinding has already released the lock taken in the try block, so locking again
                // cannot deadlock. The catch is needed because an exception escaping a thread
                // would terminate the program.
                std::lock_guard lock(sink_mutex);
                if (!failure) {
                    failure = std::current_exception();
                }
                stop.store(true);
                return;
            }
        }
    };
    if (!todo.empty()) {
        std::vector<std::thread> threads;
        for (int t = 1; t < result.threads; ++t) {
            threads.emplace_back(work);
        }
        work();  // the calling thread is one of them
        for (std::thread& t : threads) {
            t.join();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    result.computed = static_cast<int>(todo.size());
    result.records.reserve(done.size());
    // Without a failure every slot holds a record, passed in or computed, so r can be
    // dereferenced.
    for (auto& r : done) {
        result.records.push_back(std::move(*r));
    }
    result.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.cpu_seconds = cpu_now() - cpu_start;
    return result;
}

}  // namespace polychoric::matrix
