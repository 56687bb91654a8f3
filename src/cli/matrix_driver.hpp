// The one run of a correlation matrix that both matrix programs make, from
// the command line to the outputs: read and check the items file and the
// output folder, open the journal, run the pairs it does not hold, keep each
// finished pair in it, write the outputs. Where the pairs are computed is the
// executor's business: threads of this process (ThreadExecutor) or the ranks
// of an MPI job (the MPI program's). Errors end alike in both programs: a
// journal that cannot be written is exit 3, anything else thrown by the run
// is a fault of the program (exit 4), never a refused pair and never a
// success. Exit statuses: cli/exit_status.hpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/matrix_app.hpp"
#include "matrix/matrix_run.hpp"
#include "matrix/pair_record.hpp"

namespace polychoric::cli {

using DoneRecords = std::vector<std::optional<matrix::PairRecord>>;

class PairExecutor {
public:
    virtual ~PairExecutor() = default;

    // True in the process that reads the input, keeps the journal and writes
    // the outputs (the only one, but for MPI's other ranks).
    virtual bool coordinator() const { return true; }
    // Called in every process once the coordinator has checked its input
    // (refusal: empty, or what it refused, said already): false ends every
    // process with exit 2.
    virtual bool agree_to_start(const std::string& refusal) { return refusal.empty(); }
    // In every process: the processes other than the coordinator get the input from it.
    virtual void share_input(const MatrixOptions&, MatrixInput&) {}
    // How the pairs run, for the opening line: "2 at once, closed-form cells".
    virtual std::string how(const MatrixInput& input, int remaining) const = 0;
    // Runs the pairs without a record in done. On the coordinator every record
    // goes through sink as it is finished (one call at a time; the journal
    // keeps it there) and into done; elsewhere sink is null. Throws what the
    // sink throws (matrix::JournalError) or anything else for a fault.
    virtual void run(const MatrixInput& input, DoneRecords& done, matrix::PairSink* sink) = 0;
    // After a run on the coordinator: a line for stderr, or empty.
    virtual std::string after_run_line() const { return {}; }
};

// The pairs on this process's threads (--threads at once).
class ThreadExecutor final : public PairExecutor {
public:
    std::string how(const MatrixInput& input, int remaining) const override;
    void run(const MatrixInput& input, DoneRecords& done, matrix::PairSink* sink) override;
};

// Parses nothing: o is the parsed command line. Returns the exit status.
int run_matrix_program(const char* program, const MatrixOptions& o, PairExecutor& executor);

}  // namespace polychoric::cli
