// The MPI farm's own cost: trivial tasks (the result is the index in text), so
// that the time is the handing out and the gathering. Run as
//
//     mpirun -np 2 build/default/bench/farm_bench [--tasks N] [--threads T] [--queue Q] [--work-us U] [--journal FILE]
//
// and read on rank 0: tasks per second through the farm, and the coordinator's
// time per task handed out (receiving, on_result aside, and sending; the time
// it sleeps waiting is not counted). --journal also appends every result to a
// journal (one fdatasync each), the cost a real run pays per pair on rank 0.
// --work-us makes each task busy for U microseconds, to see how near the
// worker threads come to being busy all the time with tasks of that cost.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "matrix/journal.hpp"
#include "mpi/farm.hpp"

int main(int argc, char** argv)
{
    polychoric::mpi::Session session(argc, argv);
    std::int64_t tasks = 200000;
    polychoric::mpi::FarmOptions options;
    std::string journal_path;
    double work_us = 0;  // busy time of each task, for the farm's efficiency at a given task cost
    for (int a = 1; a + 1 < argc; a += 2) {
        if (std::strcmp(argv[a], "--tasks") == 0) {
            tasks = std::atoll(argv[a + 1]);
        } else if (std::strcmp(argv[a], "--threads") == 0) {
            options.threads = std::atoi(argv[a + 1]);
        } else if (std::strcmp(argv[a], "--queue") == 0) {
            options.queue = std::atoi(argv[a + 1]);
        } else if (std::strcmp(argv[a], "--work-us") == 0) {
            work_us = std::atof(argv[a + 1]);
        } else if (std::strcmp(argv[a], "--journal") == 0) {
            journal_path = argv[a + 1];
        }
    }
    std::optional<polychoric::matrix::Journal> journal;
    if (session.rank() == 0 && !journal_path.empty()) {
        journal.emplace(
            polychoric::matrix::Journal::create(journal_path, polychoric::matrix::journal_fingerprint("", "bench")));
    }
    std::int64_t received = 0;
    double journal_seconds = 0;
    const auto stats = polychoric::mpi::run_farm(
        tasks, {}, options,
        [work_us](std::int64_t i) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double, std::micro>(work_us);
            while (std::chrono::steady_clock::now() < until) {
            }
            return "r=" + std::to_string(i);
        },
        [&](std::int64_t i, std::string&& r) {
            ++received;
            if (journal) {
                const auto start = std::chrono::steady_clock::now();
                journal->append(i, r);
                journal_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
        });
    if (session.rank() == 0) {
        std::printf("ranks %d, threads per worker %d, queue %d, tasks %lld\n", session.size(), options.threads,
                    options.queue > 0 ? options.queue : options.threads + 1, static_cast<long long>(received));
        std::printf("wall %.3f s: %.0f tasks/s", stats.seconds, static_cast<double>(received) / stats.seconds);
        if (work_us > 0) {
            // Busy time over the worker threads' wall time.
            const double ideal = static_cast<double>(received) * work_us * 1e-6 /
                                 (static_cast<double>(options.threads) * std::max(1, session.size() - 1));
            std::printf(" (tasks of %.0f us: %.1f%% of the ideal)", work_us, 100.0 * ideal / stats.seconds);
        }
        std::printf("\n");
        std::printf("coordinator handling: %.2f us per task handed out\n",
                    1e6 * stats.handling_seconds / static_cast<double>(stats.tasks));
        if (journal) {
            std::printf("journal append + fdatasync: %.1f us per record\n",
                        1e6 * journal_seconds / static_cast<double>(received));
        }
    }
    return 0;
}
