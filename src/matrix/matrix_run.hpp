// Every pair of the correlation matrix, run in parallel: a fixed set of
// threads takes the pairs in list order from a shared counter, one pair per
// thread at a time (each pair runs its chains one after the other on its
// thread: a pair per core). Since a pair's record depends on nothing but the
// table, the pair and the settings (see pair_run.hpp), the records are the
// same bits whatever the number of threads and whichever thread took which
// pair; they are stored by the pair's index.
//
// A sink hears of every record as soon as it is finished (a journal appends it
// there, a progress display counts it). Records already computed (read back
// from a journal) are passed in and not run again.
#pragma once

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "matrix/items_table.hpp"
#include "matrix/pair_record.hpp"
#include "matrix/pair_run.hpp"

namespace polychoric::matrix {

class PairSink {
public:
    virtual ~PairSink() = default;
    // Called once per record that run_matrix computes (skipped pairs
    // included), on the thread that computed it; run_matrix holds a lock
    // around the call, so calls never overlap. An exception thrown here stops
    // the run: no new pair is started and run_matrix rethrows it.
    virtual void finished(const PairRecord& record) = 0;
};

class NullSink final : public PairSink {
public:
    void finished(const PairRecord&) override {}
};

struct MatrixResult {
    std::vector<PairRecord> records;  // records[p] is pair p's
    int threads = 0;                  // how many ran
    int computed = 0;                 // records computed here (not passed in)
    double wall_seconds = 0.0;
    double cpu_seconds = 0.0;         // processor time of the whole process meanwhile
};

// For a program's start, before any thread: every pair allocates and frees the
// same large arrays (draws, their sorted and rank-normalised copies), and by
// default glibc gives the freed top of each heap back to the system only to
// fault it in again, page by page, for the next pair (a tenth of the time).
// This keeps freed memory in the process (a few tens of MB) instead.
void keep_memory_between_pairs();

// A fault of the program met while one pair was computed (run_pair lets only
// faults, std::bad_alloc and a stop through, and the last two pass as they
// are): what() is the pair's label and the fault's own text, "pair 12 (A1,
// B3): vector::_M_range_check: ...". A logic error, as the fault was.
class PairFault : public std::logic_error {
public:
    PairFault(int index, const std::string& what) : std::logic_error(what), index_(index) {}
    int index() const { return index_; }

private:
    int index_;
};

// Threads used for a request of `requested` (0: one per core) and `work` pairs to run.
int matrix_threads(int requested, int work);

// done: empty, or one entry per pair; a record present there is taken as it
// is (its index must be the pair's). Throws what a sink throws, PairFault,
// std::bad_alloc, std::system_error when a thread cannot be started (the
// threads started before end after their pair), and std::invalid_argument for
// settings or done records that do not fit. Every thread it started has ended
// when it returns or throws.
// stop, when given, stops the run once set: the pairs under way end mid-pair
// (see run_pair), no new one starts, and run_matrix throws MyMCMC::RunCancelled
// once every thread has ended.
MatrixResult run_matrix(const ItemsTable& table, const PairList& pairs, const MatrixSettings& settings,
                        PairSink& sink, std::vector<std::optional<PairRecord>> done = {},
                        const std::atomic<bool>* stop = nullptr);

}  // namespace polychoric::matrix
