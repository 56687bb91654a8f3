/*
 * Hands out task indices to threads, over MPI or within one process, and brings the resulting
 * strings back to rank 0. With several ranks, run_farm runs coordinate() on rank 0 and work() on
 * the others, while a single rank runs run_alone(). Both computing paths use a ComputePool, whose
 * two mutex-guarded queues let its threads compute while the calling thread alone talks MPI or
 * calls on_result. A task comes back as text with a failed flag, and the first failure is held in
 * a Failure, which stops further handing out. Once the tasks in hand are back, run_farm broadcasts
 * that failure, so a Session must exist before run_farm is called and outlive it.
 */
#include "mpi/farm.hpp"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace polychoric::mpi {

namespace {

using Clock = std::chrono::steady_clock;

// Message tags; a worker's messages carry its task's index in their first 8 bytes.
enum Tag : int {
    kReady = 1,   // worker -> 0: how many tasks it wants in hand (int)
    kTask = 2,    // 0 -> worker: one index (int64)
    kStop = 3,    // 0 -> worker: nothing more; every result has arrived
    kResult = 4,  // worker -> 0: index, then the result's bytes
    kFailed = 5,  // worker -> 0: index, then the message of what compute() threw
};

constexpr auto kSpin = std::chrono::microseconds(100);
constexpr auto kFirstNap = std::chrono::microseconds(20);
constexpr auto kLongestNap = std::chrono::milliseconds(1);

// The return code is not passed to check(), because check() ends in abort_job(), which calls this
// function again. If the call fails, the rank is printed as -1.
int world_rank()
{
    int rank = -1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

// Works only because Session sets MPI_ERRORS_RETURN on the communicator; under MPI's default
// handler a failing call would end the job before its code got here. When even the error text
// cannot be had, the number stands in for it.
void check(int rc, const char* call)
{
    if (rc == MPI_SUCCESS) {
        return;
    }
    char text[MPI_MAX_ERROR_STRING];
    int length = 0;
    if (MPI_Error_string(rc, text, &length) != MPI_SUCCESS) {
        length = std::snprintf(text, sizeof text, "error code %d", rc);
    }
    abort_job(std::string(call) + " failed: " + std::string(text, static_cast<std::size_t>(length)), 3);
}

// How long a polling thread waits when nothing has arrived: not at all for
// the first kSpin after the last message (an answer to what was just sent is
// on its way), then naps from kFirstNap doubling up to kLongestNap.
class Poller {
public:
    // Returns the current nap and doubles the stored one for the next call. Calls that find
    // nothing after the spin phase thus get 20, 40, 80, 160, 320, 640 and then 1000 us, since 1280
    // is cut to kLongestNap.
    std::chrono::microseconds idle()
    {
        if (Clock::now() - active_since_ < kSpin) {
            return std::chrono::microseconds(0);
        }
        const auto wait = nap_;
        // The template argument is needed because kLongestNap is in milliseconds and std::min
        // wants both arguments of one type.
        nap_ = std::min<std::chrono::microseconds>(nap_ * 2, kLongestNap);
        return wait;
    }
    // Must be called after each message or result; otherwise the naps stay long and the next
    // answer is noticed up to 1 ms late.
    void active()
    {
        active_since_ = Clock::now();
        nap_ = kFirstNap;
    }

private:
    Clock::time_point active_since_ = Clock::now();
    std::chrono::microseconds nap_ = kFirstNap;
};

// Copies the index in the machine's own byte order. The message travels as MPI_BYTE, which MPI
// does not convert, so all ranks must store an int64 alike.
std::string pack(std::int64_t index, const std::string& text)
{
    std::string bytes(sizeof index, '\0');
    std::memcpy(bytes.data(), &index, sizeof index);
    return bytes + text;
}

// text is the result when failed is false and the error message when it is true; out_of_memory is
// set only together with failed.
struct Finished {
    std::int64_t index = 0;
    std::string text;
    bool failed = false;
    bool out_of_memory = false;  // the failure was std::bad_alloc
};

// The computing threads of one rank: indices in, finished results out.
class ComputePool {
public:
    // Keeps a reference to compute, which must therefore outlive the pool, and calls it from
    // several threads at once. The threads start in the body, when the mutex, conditions and
    // queues they use already exist. The destructor does not run for a constructor that throws,
    // hence the explicit close().
    ComputePool(int threads, const Compute& compute) : compute_(compute)
    {
        try {
            threads_.reserve(static_cast<std::size_t>(threads));
            for (int t = 0; t < threads; ++t) {
                threads_.emplace_back([this] { loop(); });
            }
        } catch (...) {
            close();  // a std::thread left running would end the process
            throw;
        }
    }
    ~ComputePool() { close(); }
    ComputePool(const ComputePool&) = delete;
    ComputePool& operator=(const ComputePool&) = delete;

    void push(std::int64_t index)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            todo_.push_back(index);
        }
        // Notifying after the lock is released spares the woken thread from blocking at once on
        // the mutex. One index needs only one thread.
        todo_ready_.notify_one();
    }

    // The results finished so far, waiting up to `wait` for one when there are none.
    std::deque<Finished> take(std::chrono::microseconds wait)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A wait of zero makes this a plain check of the queue. The predicate guards against
        // spurious wake-ups and against results that were finished before the wait began.
        finished_ready_.wait_for(lock, wait, [this] { return !finished_.empty(); });
        std::deque<Finished> out;
        // Takes the whole queue in one constant-time step, so the computing threads are hardly
        // held up and the caller handles the results without the lock.
        out.swap(finished_);
        return out;
    }

private:
    void close()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex so that a thread between testing the condition and falling
            // asleep cannot miss the notification, which would make join() wait forever.
            closed_ = true;
        }
        todo_ready_.notify_all();
        for (auto& t : threads_) {
            t.join();
        }
        threads_.clear();
    }

    void loop()
    {
        for (;;) {
            std::int64_t index = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                todo_ready_.wait(lock, [this] { return closed_ || !todo_.empty(); });
                // Reached with an empty queue only after close(). Indices still queued at that
                // moment are computed first, so closing the pool drops no task.
                if (todo_.empty()) {
                    return;
                }
                index = todo_.front();
                todo_.pop_front();
            }
            Finished done{index, {}, false, false};
            // compute_ runs without the lock, or the threads would work one at a time. Everything
            // it throws is turned into a failed result, since an exception leaving a thread's
            // function calls std::terminate.
            try {
                done.text = compute_(index);
            } catch (const std::bad_alloc&) {
                done.text = "out of memory";
                done.failed = true;
                done.out_of_memory = true;
            } catch (const std::exception& e) {
                done.text = e.what();
                done.failed = true;
            } catch (...) {
                done.text = "an exception that is no std::exception";
                done.failed = true;
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                finished_.push_back(std::move(done));
            }
            finished_ready_.notify_one();
        }
    }

    const Compute& compute_;
    std::mutex mutex_;
    std::condition_variable todo_ready_;
    std::condition_variable finished_ready_;
    std::deque<std::int64_t> todo_;
    std::deque<Finished> finished_;
    bool closed_ = false;
    std::vector<std::thread> threads_;
};

std::string task_failure(int rank, std::int64_t index, const std::string& what)
{
    return "task " + std::to_string(index) + " failed on rank " + std::to_string(rank) + ": " + what;
}

// The next task at or after `from` that is not done; n when none is left.
std::int64_t next_undone(std::int64_t from, std::int64_t n, const std::vector<bool>& done)
{
    while (from < n && !done.empty() && done[static_cast<std::size_t>(from)]) {
        ++from;
    }
    return from;
}

// What has gone wrong, if anything. Results that arrive after a task failed
// are still kept (a journal then holds them for the resumed run); after
// on_result itself failed (a full disk), it is not called again.
struct Failure {
    // Empty means no failure, and the callers test just that. The texts stored here begin with a
    // fixed prefix, so they are non-empty even if an exception's own message is empty.
    std::string what;
    bool keeping = true;
    FarmError::Kind kind = FarmError::Kind::Task;

    // The first failure wins: if task 4 fails and on_result then fails for task 6, the run still
    // reports task 4, though deliver() clears keeping.
    void set(FarmError::Kind k, std::string text)
    {
        if (what.empty()) {
            what = std::move(text);
            kind = k;
        }
    }
};

// The kinds as the one character the failure's broadcast starts with.
constexpr char kKindCodes[] = {'t', 'k', 'f', 'm'};  // in FarmError::Kind's order

// A worker's failed result starts with 'm' when the task ran out of memory, else 't'.
void task_failed(Failure& failure, int rank, std::int64_t index, const std::string& text, bool out_of_memory)
{
    failure.set(out_of_memory ? FarmError::Kind::OutOfMemory : FarmError::Kind::Task,
                task_failure(rank, index, text));
}

// Calls on_result, turning what it throws into the run's failure.
void deliver(const OnResult& on_result, std::int64_t index, std::string&& text, Failure& failure)
{
    if (!failure.keeping) {
        return;
    }
    const std::string where = "keeping the result of task " + std::to_string(index) + " failed: ";
    try {
        on_result(index, std::move(text));
    } catch (const KeepingFailed& e) {
        failure.keeping = false;
        failure.set(FarmError::Kind::Keeping, where + e.what());
    } catch (const std::bad_alloc&) {
        failure.keeping = false;
        failure.set(FarmError::Kind::OutOfMemory, where + "out of memory");
    } catch (const std::exception& e) {
        failure.keeping = false;
        failure.set(FarmError::Kind::Fault, where + e.what());
    } catch (...) {
        failure.keeping = false;
        failure.set(FarmError::Kind::Fault, where + "an exception that is no std::exception");
    }
}

FarmStats run_alone(std::int64_t n, const std::vector<bool>& done, const FarmOptions& options, const Compute& compute,
                    const OnResult& on_result, Failure& failure)
{
    FarmStats stats;
    ComputePool pool(options.threads, compute);
    // One task more than the threads keeps an index waiting when a thread finishes: 4 threads give
    // a depth of 5.
    const std::int64_t depth = options.queue > 0 ? options.queue : options.threads + 1;
    std::int64_t next = next_undone(0, n, done);
    std::int64_t in_hand = 0;
    for (;;) {
        while (failure.what.empty() && in_hand < depth && next < n) {
            pool.push(next);
            ++in_hand;
            ++stats.tasks;
            next = next_undone(next + 1, n, done);
        }
        // Nothing is in hand after topping up, so either the tasks have run out or a failure
        // stopped the handing out. Leaving earlier would lose results still being computed.
        if (in_hand == 0) {
            return stats;
        }
        // The 100 ms only bound one wait; a finished result wakes the thread at once, and an empty
        // deque just leads to another round.
        for (Finished& f : pool.take(std::chrono::milliseconds(100))) {
            --in_hand;
            if (f.failed) {
                task_failed(failure, 0, f.index, f.text, f.out_of_memory);
            } else {
                deliver(on_result, f.index, std::move(f.text), failure);
            }
        }
    }
}

// What rank 0 knows of one worker. wanted stays 0 until the worker's kReady arrives, so no task
// goes to it before that.
struct WorkerState {
    int wanted = 0;
    int in_hand = 0;
    bool stopped = false;
};

// Long on purpose: one polling loop (receive a result, hand out the next task, stop a worker) over shared counters.
FarmStats coordinate(std::int64_t n, const std::vector<bool>& done, int size, const OnResult& on_result,
                     Failure& failure)
{
    FarmStats stats;
    // Indexed by rank, so entry 0, the coordinator's own, stays unused.
    std::vector<WorkerState> workers(static_cast<std::size_t>(size));
    std::vector<char> received(static_cast<std::size_t>(n), 0);
    std::int64_t next = next_undone(0, n, done);
    int running = size - 1;
    double handling = 0;

    // Fills worker w up to its wanted count, then stops it if it holds nothing and nothing is left
    // to give. With 5 tasks and two workers wanting 3 each, the first gets 0, 1, 2 and the second
    // 3, 4; each is stopped only when its last result is in. Afterwards the worker either owes a
    // result, which brings it back here, or is stopped, so none is forgotten.
    auto top_up = [&](int w) {
        WorkerState& worker = workers[static_cast<std::size_t>(w)];
        while (failure.what.empty() && worker.in_hand < worker.wanted && next < n) {
            // MPI_Send returns only when its buffer may be reused, so next can be advanced right
            // afterwards.
            check(MPI_Send(&next, 1, MPI_INT64_T, w, kTask, MPI_COMM_WORLD), "MPI_Send");
            ++worker.in_hand;
            ++stats.tasks;
            next = next_undone(next + 1, n, done);
        }
        if (worker.in_hand == 0 && !worker.stopped && (next >= n || !failure.what.empty())) {
            check(MPI_Send(nullptr, 0, MPI_BYTE, w, kStop, MPI_COMM_WORLD), "MPI_Send");
            worker.stopped = true;
            --running;
        }
    };

    Poller poller;
    std::string bytes;
    // running falls only in top_up, when a stop is sent, so the loop ends after every worker has
    // returned what it had in hand.
    while (running > 0) {
        const auto start = Clock::now();
        int arrived = 0;
        MPI_Status status;
        check(MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status), "MPI_Iprobe");
        if (!arrived) {
            const auto wait = poller.idle();
            if (wait.count() > 0) {
                std::this_thread::sleep_for(wait);
            } else {
                std::this_thread::yield();
            }
            continue;
        }
        poller.active();
        const int w = status.MPI_SOURCE;
        int count = 0;
        check(MPI_Get_count(&status, MPI_BYTE, &count), "MPI_Get_count");
        bytes.resize(static_cast<std::size_t>(count));
        // Receives from the probed source with the probed tag, not from any, so that the message
        // is the one whose size was just measured.
        check(MPI_Recv(bytes.data(), count, MPI_BYTE, w, status.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE),
              "MPI_Recv");
        WorkerState& worker = workers[static_cast<std::size_t>(w)];
        if (status.MPI_TAG == kReady) {
            if (count != static_cast<int>(sizeof(int))) {
                abort_job("a malformed request from rank " + std::to_string(w), 3);
            }
            std::memcpy(&worker.wanted, bytes.data(), sizeof(int));
            handling += std::chrono::duration<double>(Clock::now() - start).count();
            const auto send_start = Clock::now();
            top_up(w);
            handling += std::chrono::duration<double>(Clock::now() - send_start).count();
            continue;
        }
        // A message too short to hold an index leaves -1, which the check below rejects. That also
        // makes the later substr valid, as at least 8 bytes are then present.
        std::int64_t index = -1;
        if (count >= static_cast<int>(sizeof index)) {
            std::memcpy(&index, bytes.data(), sizeof index);
        }
        // The range tests come before received[index], which they protect. A result is accepted
        // once per task and only from a worker that has something in hand; anything else would
        // upset the counts on which stopping depends.
        if ((status.MPI_TAG != kResult && status.MPI_TAG != kFailed) || index < 0 || index >= n ||
            received[static_cast<std::size_t>(index)] || worker.in_hand == 0) {
            abort_job("an unexpected message (tag " + std::to_string(status.MPI_TAG) + ", task " +
                          std::to_string(index) + ") from rank " + std::to_string(w),
                      3);
        }
        received[static_cast<std::size_t>(index)] = 1;
        --worker.in_hand;
        std::string text = bytes.substr(sizeof index);
        // The clock is stopped before the result is delivered and started again for the sends,
        // which keeps the time of on_result out of handling.
        handling += std::chrono::duration<double>(Clock::now() - start).count();
        if (status.MPI_TAG == kFailed) {
            const bool out_of_memory = !text.empty() && text[0] == 'm';
            // Removes the kind character that work() put before the message.
            task_failed(failure, w, index, text.empty() ? text : text.substr(1), out_of_memory);
        } else {
            deliver(on_result, index, std::move(text), failure);
        }
        const auto send_start = Clock::now();
        top_up(w);
        handling += std::chrono::duration<double>(Clock::now() - send_start).count();
    }
    stats.handling_seconds = handling;
    return stats;
}

// Announces how many tasks it wants, then alternates between probing rank 0 and collecting from
// the pool. During a nap it sleeps on the pool's condition, so a finished result wakes it at once,
// while a message from rank 0 may wait until the nap ends.
FarmStats work(int threads, int queue, const Compute& compute)
{
    FarmStats stats;
    ComputePool pool(threads, compute);
    const int wanted = queue > 0 ? queue : threads + 1;
    check(MPI_Send(&wanted, 1, MPI_INT, 0, kReady, MPI_COMM_WORLD), "MPI_Send");
    Poller poller;
    for (;;) {
        bool busy = false;
        int arrived = 0;
        MPI_Status status;
        check(MPI_Iprobe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status), "MPI_Iprobe");
        if (arrived) {
            busy = true;
            if (status.MPI_TAG == kStop) {
                check(MPI_Recv(nullptr, 0, MPI_BYTE, 0, kStop, MPI_COMM_WORLD, MPI_STATUS_IGNORE), "MPI_Recv");
                // The pool is idle here, because rank 0 sends kStop only when this worker has
                // nothing in hand, so joining its threads does not wait for a computation.
                return stats;
            }
            std::int64_t index = 0;
            check(MPI_Recv(&index, 1, MPI_INT64_T, 0, kTask, MPI_COMM_WORLD, MPI_STATUS_IGNORE), "MPI_Recv");
            pool.push(index);
        }
        // Wait for a result only when nothing came from rank 0: a task just
        // received may have more behind it.
        for (Finished& f : pool.take(busy ? std::chrono::microseconds(0) : poller.idle())) {
            // A failed task 7 that ran out of memory is sent as the 8 bytes of its index followed
            // by "mout of memory"; a successful one has no kind character.
            busy = true;
            const std::string bytes =
                pack(f.index, f.failed ? (f.out_of_memory ? "m" : "t") + f.text : f.text);
            // MPI counts are int, and the limit includes the 8 bytes of the index: a result of
            // 2147483639 bytes just fits.
            if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
                abort_job("the result of task " + std::to_string(f.index) + " is over 2 GB", 3);
            }
            check(MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, 0, f.failed ? kFailed : kResult,
                           MPI_COMM_WORLD),
                  "MPI_Send");
            ++stats.tasks;
        }
        if (busy) {
            poller.active();
        }
    }
}

}  // namespace

Session::Session(int& argc, char**& argv)
{
    int provided = MPI_THREAD_SINGLE;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
        // abort_job() needs a running MPI, so this failure is reported without it.
        std::fprintf(stderr, "polychoric: MPI could not be started\n");
        std::exit(3);
    }
    // Set before the calls that follow, so that their failures come back as codes that check() can
    // report.
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    // MPI's thread levels are ordered constants, so a higher level than the one asked for passes
    // too.
    if (provided < MPI_THREAD_FUNNELED) {
        abort_job("this MPI library does not allow threads beside the one that calls MPI (MPI_THREAD_FUNNELED)", 3);
    }
}

Session::~Session() { MPI_Finalize(); }

void abort_job(const std::string& message, int status)
{
    std::fprintf(stderr, "polychoric (rank %d): %s\n", world_rank(), message.c_str());
    std::fflush(stderr);
    MPI_Abort(MPI_COMM_WORLD, status);
    // Ends the process without running destructors, so Session's MPI_Finalize is not called on the
    // way out.
    std::_Exit(status);  // MPI_Abort does not return; this is for an MPI that lets it
}

std::string broadcast(const std::string& text_on_root)
{
    // The length goes first because the other ranks must size their buffer before the bytes
    // arrive. An empty text is then complete, as the loop does not run.
    std::uint64_t size = text_on_root.size();
    check(MPI_Bcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD), "MPI_Bcast");
    std::string text = world_rank() == 0 ? text_on_root : std::string(static_cast<std::size_t>(size), '\0');
    constexpr std::uint64_t kPiece = 1u << 30;  // MPI counts are int
    // A text of 2.5 GiB goes in two pieces of 1 GiB and one of half a GiB. Every rank derives the
    // same pieces from the same size, which a collective call requires.
    for (std::uint64_t at = 0; at < size; at += kPiece) {
        const auto piece = static_cast<int>(std::min(kPiece, size - at));
        check(MPI_Bcast(text.data() + at, piece, MPI_BYTE, 0, MPI_COMM_WORLD), "MPI_Bcast");
    }
    return text;
}

std::string agree_to_start(const std::string& refusal_on_root) { return broadcast(refusal_on_root); }

FarmStats run_farm(std::int64_t n, const std::vector<bool>& done, const FarmOptions& options, const Compute& compute,
                   const OnResult& on_result)
{
    if (n < 0 || options.threads < 1 || options.queue < 0) {
        throw std::invalid_argument("run_farm: negative task count, queue, or fewer than one thread");
    }
    int rank = 0;
    int size = 1;
    check(MPI_Comm_rank(MPI_COMM_WORLD, &rank), "MPI_Comm_rank");
    check(MPI_Comm_size(MPI_COMM_WORLD, &size), "MPI_Comm_size");
    if (rank == 0 && !done.empty() && done.size() != static_cast<std::size_t>(n)) {
        throw std::invalid_argument("run_farm: the done marks are not one per task");
    }
    // Taken per rank and read before the final broadcast, so seconds leaves out a worker's wait
    // there for the other ranks.
    const auto start = Clock::now();
    Failure failure;
    FarmStats stats;
    if (size == 1) {
        stats = run_alone(n, done, options, compute, on_result, failure);
    } else if (rank == 0) {
        stats = coordinate(n, done, size, on_result, failure);
    } else {
        stats = work(options.threads, options.queue, compute);
    }
    stats.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Every rank learns whether the run failed, so that all of them end alike.
    // The kind travels as the first character (kKindCodes).
    const std::string what = broadcast(
        failure.what.empty() ? std::string() : kKindCodes[static_cast<int>(failure.kind)] + failure.what);
    if (!what.empty()) {
        // The position in kKindCodes is the enum's value, so a new Kind needs its character at the
        // same place and a larger loop bound. A character that is not in the table is reported as
        // Fault.
        FarmError::Kind kind = FarmError::Kind::Fault;
        for (int k = 0; k < 4; ++k) {
            if (what[0] == kKindCodes[k]) {
                kind = static_cast<FarmError::Kind>(k);
            }
        }
        throw FarmError(what.substr(1), kind);
    }
    return stats;
}

}  // namespace polychoric::mpi
