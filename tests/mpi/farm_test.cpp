// The MPI task farm, run by ctest as one job of 3 ranks (rank 0 coordinating,
// two workers). Each case runs a farm on every rank; a failed check prints a
// line naming the case and the rank, and the job's status is non-zero when
// any rank saw one.
//
// With --abort-on-rank R, rank R calls abort() in the middle of the run
// instead: the job must then end, non-zero (tests/mpi/expect_job_dies.sh).
#include "mpi/farm.hpp"

#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using polychoric::mpi::FarmError;
using polychoric::mpi::FarmOptions;
using polychoric::mpi::run_farm;

int g_rank = 0;
int g_size = 1;
int g_failures = 0;
const char* g_case = "";

void expect(bool ok, const std::string& what)
{
    if (!ok) {
        std::fprintf(stderr, "FAIL [%s] rank %d: %s\n", g_case, g_rank, what.c_str());
        ++g_failures;
    }
}

// A result whose bytes and length depend on the index alone, the empty one included.
std::string result_of(std::int64_t i)
{
    if (i % 10 == 3) {
        return "";
    }
    std::string r = "task " + std::to_string(i) + ":";
    r.append(static_cast<std::size_t>((i * 37) % 300), static_cast<char>('a' + i % 26));
    return r;
}

// Sums per-task counts over the ranks, onto rank 0.
std::vector<int> sum_on_root(const std::vector<int>& mine)
{
    std::vector<int> total(mine.size(), 0);
    MPI_Reduce(mine.data(), total.data(), static_cast<int>(mine.size()), MPI_INT, MPI_SUM, 0, MPI_COMM_WORLD);
    return total;
}

int max_over_ranks(int mine)
{
    int most = 0;
    MPI_Allreduce(&mine, &most, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    return most;
}

struct Case {
    const char* name;
    std::int64_t n;
    int threads;
    int queue;
    int skip_every;  // every k-th task is done already (0: none)
};

// Every task not done is computed once, on a worker, and reaches rank 0 once
// with its own result; done tasks are neither computed nor delivered.
void exactly_once(const Case& c)
{
    g_case = c.name;
    std::vector<bool> done;
    if (c.skip_every > 0) {
        done.assign(static_cast<std::size_t>(c.n), false);
        for (std::int64_t i = 0; i < c.n; i += c.skip_every) {
            done[static_cast<std::size_t>(i)] = true;
        }
    }
    std::vector<int> computed(static_cast<std::size_t>(c.n), 0);
    std::mutex computed_mutex;
    std::atomic<int> running{0};
    std::atomic<int> most_running{0};
    std::map<std::int64_t, std::string> got;
    std::vector<std::int64_t> order;

    const auto stats = run_farm(
        c.n, done, FarmOptions{c.threads, c.queue},
        [&](std::int64_t i) {
            const int now = ++running;
            int seen = most_running.load();
            while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
            }
            // Slow enough that the threads of a rank overlap.
            std::this_thread::sleep_for(std::chrono::microseconds(c.threads > 1 ? 2000 : 50));
            {
                const std::lock_guard<std::mutex> lock(computed_mutex);
                ++computed[static_cast<std::size_t>(i)];
            }
            --running;
            return result_of(i);
        },
        [&](std::int64_t i, std::string&& r) {
            expect(got.count(i) == 0, "task " + std::to_string(i) + " delivered twice");
            got[i] = std::move(r);
            order.push_back(i);
        });

    if (g_size > 1 && g_rank == 0) {
        expect(std::all_of(computed.begin(), computed.end(), [](int k) { return k == 0; }),
               "rank 0 computed tasks while workers were there");
    }
    if (g_rank != 0) {
        expect(got.empty(), "on_result called on a worker");
    }
    const std::vector<int> total = sum_on_root(computed);
    const int most = max_over_ranks(most_running.load());
    if (g_rank != 0) {
        return;
    }
    std::int64_t expected_tasks = 0;
    for (std::int64_t i = 0; i < c.n; ++i) {
        const bool skipped = !done.empty() && done[static_cast<std::size_t>(i)];
        const int want = skipped ? 0 : 1;
        expected_tasks += want;
        expect(total[static_cast<std::size_t>(i)] == want, "task " + std::to_string(i) + " computed " +
                                                               std::to_string(total[static_cast<std::size_t>(i)]) +
                                                               " times, expected " + std::to_string(want));
        if (skipped) {
            expect(got.count(i) == 0, "done task " + std::to_string(i) + " delivered");
        } else {
            expect(got.count(i) == 1 && got[i] == result_of(i), "task " + std::to_string(i) + " missing or wrong");
        }
    }
    expect(stats.tasks == expected_tasks, "handed out " + std::to_string(stats.tasks) + " tasks");
    expect(static_cast<std::int64_t>(order.size()) == expected_tasks, "number of results");
    if (c.threads > 1) {
        expect(most > 1, "no two tasks ran at once on a rank with " + std::to_string(c.threads) + " threads");
    }
}

// A task that throws, and an on_result that throws, end the run on every rank
// with the message and its kind (which decides the program's exit status on
// every rank: a journal that cannot be written is not a fault, memory that ran
// out is neither); no result of the failed task is delivered, and on_result is
// not called again after it failed.
void failures()
{
    enum class Where { Compute, OnResult };
    struct Failing {
        const char* name;
        Where where;
        std::function<void()> raise;
        FarmError::Kind kind;
        const char* text;  // what the message must hold
    };
    const Failing cases[] = {
        {"compute throws", Where::Compute, [] { throw std::runtime_error("no table for this pair"); },
         FarmError::Kind::Task, "no table for this pair"},
        {"compute runs out of memory", Where::Compute, [] { throw std::bad_alloc(); }, FarmError::Kind::OutOfMemory,
         "out of memory"},
        {"on_result cannot keep it", Where::OnResult,
         [] { throw polychoric::mpi::KeepingFailed("disk full"); }, FarmError::Kind::Keeping, "disk full"},
        {"on_result cannot read it back", Where::OnResult, [] { throw std::runtime_error("field 3 is no number"); },
         FarmError::Kind::Fault, "field 3 is no number"},
        {"on_result runs out of memory", Where::OnResult, [] { throw std::bad_alloc(); },
         FarmError::Kind::OutOfMemory, "out of memory"},
    };
    for (const Failing& c : cases) {
        g_case = c.name;
        std::set<std::int64_t> got;
        std::string message;
        int calls = 0;
        bool thrown = false;
        try {
            run_farm(
                60, {}, FarmOptions{2, 0},
                [&c](std::int64_t i) -> std::string {
                    if (c.where == Where::Compute && i == 17) {
                        c.raise();
                    }
                    return result_of(i);
                },
                [&](std::int64_t i, std::string&&) {
                    ++calls;
                    got.insert(i);
                    if (c.where == Where::OnResult) {
                        c.raise();
                    }
                });
        } catch (const FarmError& e) {
            thrown = true;
            message = e.what();
            expect(e.kind() == c.kind, "the failure's kind is " + std::to_string(static_cast<int>(e.kind())) +
                                           ", not " + std::to_string(static_cast<int>(c.kind)));
        }
        expect(thrown, "the run did not fail");
        expect(message.find(c.text) != std::string::npos, "message \"" + message + "\"");
        if (c.where == Where::Compute) {
            expect(message.find("task 17") != std::string::npos, "message \"" + message + "\"");
            expect(got.count(17) == 0, "the failed task was delivered");
        } else {
            expect(calls <= 1, "on_result called again after it failed");
        }
    }
}

void no_tasks()
{
    g_case = "no tasks";
    int calls = 0;
    const auto stats = run_farm(
        0, {}, FarmOptions{2, 0},
        [&](std::int64_t) {
            ++calls;
            return std::string();
        },
        [&](std::int64_t, std::string&&) { ++calls; });
    expect(calls == 0 && stats.tasks == 0, "something was computed or delivered");

    g_case = "all done";
    const auto all = run_farm(
        5, std::vector<bool>(5, true), FarmOptions{1, 0},
        [&](std::int64_t) {
            ++calls;
            return std::string();
        },
        [&](std::int64_t, std::string&&) { ++calls; });
    expect(calls == 0 && all.tasks == 0, "a done task was computed or delivered");
}

// The go / no-go and the broadcast of the input.
void go_no_go()
{
    g_case = "refusal";
    const std::string verdict =
        polychoric::mpi::agree_to_start(g_rank == 0 ? "items.csv, line 7: \"x\" is no code" : "ignored");
    expect(verdict == "items.csv, line 7: \"x\" is no code", "verdict \"" + verdict + "\"");
    g_case = "go";
    expect(polychoric::mpi::agree_to_start(g_rank == 0 ? "" : "ignored").empty(), "no go");

    g_case = "broadcast";
    std::string big(3'000'001, '\0');
    for (std::size_t k = 0; k < big.size(); ++k) {
        big[k] = static_cast<char>(k * 7 + k / 251);
    }
    expect(polychoric::mpi::broadcast(g_rank == 0 ? big : std::string("x")) == big, "bytes differ");
}

// A rank that dies mid-run, a worker in compute() or the coordinator in
// on_result(): the launcher must end the job.
void die_midway(int dying_rank)
{
    int delivered = 0;
    run_farm(
        400, {}, FarmOptions{2, 0},
        [dying_rank](std::int64_t i) {
            if (g_rank == dying_rank && i >= 20) {
                std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return result_of(i);
        },
        [&](std::int64_t, std::string&&) {
            if (dying_rank == 0 && ++delivered == 20) {
                std::abort();
            }
        });
    std::fprintf(stderr, "rank %d: the farm returned although rank %d died\n", g_rank, dying_rank);
}

}  // namespace

int main(int argc, char** argv)
{
    polychoric::mpi::Session session(argc, argv);
    g_rank = session.rank();
    g_size = session.size();
    if (argc == 3 && std::strcmp(argv[1], "--abort-on-rank") == 0) {
        die_midway(std::atoi(argv[2]));
        return 0;
    }

    go_no_go();
    const Case cases[] = {
        {"one thread, queue of two", 500, 1, 0, 0},
        {"one thread, queue of one", 120, 1, 1, 0},
        {"three threads", 150, 3, 0, 0},
        {"every third done", 300, 2, 0, 3},
        {"deep queue, fewer tasks than places", 7, 1, 16, 0},
    };
    for (const Case& c : cases) {
        exactly_once(c);
    }
    failures();
    no_tasks();

    int failed = 0;
    MPI_Allreduce(&g_failures, &failed, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    if (g_rank == 0) {
        std::printf("%s: %d failed checks over %d ranks\n", failed == 0 ? "PASS" : "FAIL", failed, g_size);
    }
    return failed == 0 ? 0 : 1;
}
