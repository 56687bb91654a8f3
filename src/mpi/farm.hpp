// A task farm over MPI: tasks 0..n-1 whose results are strings, computed by
// the threads of every rank but the first, gathered on the first.
//
// Roles. Rank 0 is the coordinator: it hands out task indices on demand and
// receives the results, calling on_result(index, result) for each, on the
// thread that called run_farm, in the order they arrive (not in index order);
// there the caller appends to its journal and keeps the result. Every other
// rank is a worker: its calling thread talks MPI, and `threads` threads of its
// own run compute(index). A worker keeps `queue` tasks in hand (by default one
// more than its threads, so that a thread that finishes finds the next task
// waiting instead of idling for a round trip to rank 0). Tasks go out one at a
// time to whichever worker returns a result, so a worker with slow tasks (the
// large tables) gets fewer of them: dynamic scheduling. A job of one rank
// computes everything on rank 0's own threads.
//
// Determinism. Nothing here decides anything from timing but which worker
// computes a task. A compute() whose result depends on the index only (each
// pair has its own random streams) makes the results the same bits for any
// number of ranks and threads; order the outputs by index, not by arrival.
//
// Threads and MPI. Only the thread that called Session's constructor calls MPI
// (MPI_THREAD_FUNNELED, MPI standard 3.1, section 12.4); compute() never may.
// The coordinator and the workers' MPI threads poll with short sleeps (20 us
// growing to 1 ms while nothing arrives) instead of blocking in MPI_Recv, since
// Open MPI's blocking calls spin and would take a core from the computing
// threads. A pair of the 25-item example costs about 0.1 s of one core (300
// pairs in 27 s); the polling adds at most a millisecond to a result's round
// trip, and a worker's queue (tasks in hand) hides even that.
//
// Failures. A compute() or an on_result() that throws stops the handing out;
// the tasks already in hand are finished, every worker is stopped, and
// run_farm throws FarmError with the first message and its kind on every
// rank, so that every rank can end alike. After a
// compute() failed, the results still arriving go to on_result (a journal
// keeps them for the resumed run); after on_result failed, it is not called
// again. An MPI call that fails ends the job with
// MPI_Abort and a line on stderr naming the rank and the call. A rank that
// dies (a signal, abort(), exit without MPI_Finalize) is seen by the launcher,
// not by MPI calls: Open MPI's mpirun then prints which rank died and how, and
// kills the other ranks, so the job ends with a non-zero status instead of
// hanging (Slurm's srun does the same with --kill-on-bad-exit=1). The journal
// on rank 0 keeps every result on_result() had returned from.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace polychoric::mpi {

class FarmError : public std::runtime_error {
public:
    // Task: a compute() threw (a fault of the computation); Keeping: on_result
    // threw KeepingFailed (the journal could not be written, say); Fault:
    // on_result threw anything else (a result that does not parse, a fault
    // of the program); OutOfMemory: either threw std::bad_alloc.
    enum class Kind { Task, Keeping, Fault, OutOfMemory };
    FarmError(const std::string& what, Kind kind) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// What on_result throws when a result could not be kept where it goes (the
// journal's disk is full): the one failure of on_result that is not a fault.
class KeepingFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// MPI for the life of the object (MPI_Init_thread, MPI_Finalize). MPI errors
// on MPI_COMM_WORLD return to the caller, which ends the job with a message.
// One per program, made on the main thread before any other thread starts.
class Session {
public:
    Session(int& argc, char**& argv);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int rank() const { return rank_; }
    int size() const { return size_; }

private:
    int rank_ = 0;
    int size_ = 1;
};

// Prints "polychoric (rank R): message" on stderr and ends every rank of the
// job with the status (MPI_Abort).
[[noreturn]] void abort_job(const std::string& message, int status);

// Collective: rank 0's text reaches every rank (the others' argument is
// ignored). For the input's bytes and the settings, so that every rank
// computes from what rank 0 read.
std::string broadcast(const std::string& text_on_root);

// Collective: the go / no-go before any work is handed out. Rank 0 passes ""
// to go on or the reason it refuses (the input cannot be used); every rank
// gets that back and, on a refusal, ends without computing anything.
std::string agree_to_start(const std::string& refusal_on_root);

struct FarmOptions {
    int threads = 1;  // computing threads on each worker rank (on rank 0 when it is alone)
    int queue = 0;    // tasks in hand per worker rank; 0: threads + 1
};

struct FarmStats {
    std::int64_t tasks = 0;       // rank 0: tasks handed out; a worker: tasks it computed
    double seconds = 0;           // wall time of run_farm on this rank
    double handling_seconds = 0;  // rank 0: time spent receiving results and sending tasks (not in
                                  // on_result, not polling while nothing arrives)
};

using Compute = std::function<std::string(std::int64_t index)>;
using OnResult = std::function<void(std::int64_t index, std::string&& result)>;

// Collective over MPI_COMM_WORLD: every rank calls it with the same n. done
// (rank 0 only; empty or of size n) marks the tasks not to compute again.
// compute is called on worker ranks only (on rank 0 when it is alone),
// on_result on rank 0 only. Throws FarmError on every rank when a task or
// on_result failed (see above); std::invalid_argument for bad arguments.
FarmStats run_farm(std::int64_t n, const std::vector<bool>& done, const FarmOptions& options, const Compute& compute,
                   const OnResult& on_result);

}  // namespace polychoric::mpi
