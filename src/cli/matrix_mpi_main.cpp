// polychoric-matrix-mpi: polychoric-matrix over the ranks of an MPI job
// (mpirun, or Slurm's srun). Rank 0 reads the items file, opens the journal
// and refuses bad input before any pair is handed out; it then sends the
// file's bytes to every rank, hands out the pairs on demand (mpi/farm.hpp),
// journals each record as it arrives and writes the outputs. The other ranks
// compute the pairs, --threads at once each. The outputs are the same bytes
// as polychoric-matrix's on the same input, for any number of ranks and
// threads: a pair's record depends on the pair alone (matrix/pair_run.hpp),
// and the outputs are made from the records in pair order.
//
// A job of one rank computes on its own threads. Exit status: as
// polychoric-matrix (cli/matrix_app.hpp); a rank that dies ends the job
// (the launcher kills the others) and the journal keeps the finished pairs.
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/exit_status.hpp"
#include "cli/matrix_app.hpp"
#include "cli/matrix_driver.hpp"
#include "cli/stop_notice.hpp"
#include "matrix/matrix_run.hpp"
#include "matrix/pair_journal.hpp"
#include "mpi/farm.hpp"

namespace {

using namespace polychoric;
using namespace polychoric::matrix;

constexpr const char* kProgram = "polychoric-matrix-mpi";

// The cores this rank may run on: its affinity mask, which the launcher sets
// (mpirun binds each rank to one core when there are at most two ranks, Slurm
// to --cpus-per-task), rather than every core of the machine.
int usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return CPU_COUNT(&set);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

// Memory that ran out somewhere in the job, saying where ("task 7 failed on
// rank 2: out of memory"): still a std::bad_alloc, as every program reports it.
class OutOfMemoryIn final : public std::bad_alloc {
public:
    explicit OutOfMemoryIn(std::string where) : where_(std::move(where)) {}
    const char* what() const noexcept override { return where_.c_str(); }

private:
    std::string where_;
};

// The pairs over the ranks: rank 0 hands them out on demand and keeps each
// record as it comes back; every rank computes, --threads at once.
class MpiExecutor final : public cli::PairExecutor {
public:
    explicit MpiExecutor(const mpi::Session& session) : session_(session) {}

    bool coordinator() const override { return session_.rank() == 0; }
    bool agree_to_start(const std::string& refusal) override { return mpi::agree_to_start(refusal).empty(); }

    // The other ranks read the table from rank 0's bytes, with the same options.
    void share_input(const cli::MatrixOptions& o, cli::MatrixInput& input) override
    {
        const std::string name = mpi::broadcast(input.file.name);
        const std::string bytes = mpi::broadcast(input.file.bytes);
        if (coordinator()) {
            return;
        }
        input.settings = cli::matrix_settings(o);
        input.table_options = cli::matrix_table_options(o);
        input.file = DataFile{name, bytes};
        try {
            input.table = read_items_table(input.file, input.table_options);
        } catch (const InputError& e) {
            mpi::abort_job(std::string("rank 0's items file does not read here: ") + e.what(), 2);
        }
        input.pairs = list_pairs(input.table);
    }

    std::string how(const cli::MatrixInput&, int) const override { return std::to_string(session_.size()) + " ranks"; }

    void run(const cli::MatrixInput& input, cli::DoneRecords& done, PairSink* sink) override
    {
        const int total = static_cast<int>(input.pairs.pairs.size());
        std::vector<bool> skip(static_cast<std::size_t>(total), false);
        for (std::size_t p = 0; p < done.size(); ++p) {
            skip[p] = done[p].has_value();
        }
        const int cores = usable_cores();
        const int threads = matrix_threads(input.settings.threads > 0 ? input.settings.threads : cores, total);
        if (threads > cores && (session_.size() == 1 || !coordinator())) {
            std::cerr << kProgram << ": warning: rank " << session_.rank() << " runs " << threads << " threads on "
                      << cores << (cores == 1 ? " core" : " cores")
                      << " (its binding); start the job with --bind-to none (mpirun) or --cpus-per-task (srun)"
                      << std::endl;
        }
        try {
            stats_ = mpi::run_farm(
                total, skip, mpi::FarmOptions{threads, 0},
                [&](std::int64_t p) {
                    return to_line(
                        run_pair(input.table, input.pairs.pairs[static_cast<std::size_t>(p)], input.settings));
                },
                [&](std::int64_t p, std::string&& line) {
                    const auto start = std::chrono::steady_clock::now();
                    PairRecord record = from_line(line);
                    try {
                        sink->finished(record);  // the journal first, then the count
                    } catch (const JournalError& e) {
                        throw mpi::KeepingFailed(e.what());
                    }
                    done[static_cast<std::size_t>(p)] = std::move(record);
                    keeping_seconds_ +=
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                });
        } catch (const mpi::FarmError& e) {
            // Every rank ends alike: the journal that could not be written is
            // exit 3 (the pairs kept so far are there for --resume); memory
            // that ran out, here or on another rank, is out of memory; anything
            // else (a pair's computation that threw, a result that does not
            // read back) a fault of the program, named with its task and rank.
            switch (e.kind()) {
            case mpi::FarmError::Kind::Keeping:
                throw JournalError(e.what());
            case mpi::FarmError::Kind::OutOfMemory:
                throw OutOfMemoryIn(e.what());
            case mpi::FarmError::Kind::Task:
            case mpi::FarmError::Kind::Fault:
                break;
            }
            throw std::logic_error(e.what());
        }
    }

    // The coordinator's cost per pair, which bounds how many ranks one coordinator can serve.
    std::string after_run_line() const override
    {
        if (stats_.tasks == 0) {
            return {};
        }
        const double n = static_cast<double>(stats_.tasks);
        char line[256];
        std::snprintf(line, sizeof line,
                      "%lld pairs in %.2f s (%.2f pairs/s) on %d computing %s; rank 0 per pair: %.1f us handing "
                      "out and gathering, %.1f us keeping (journal and progress)",
                      static_cast<long long>(stats_.tasks), stats_.seconds, n / stats_.seconds,
                      session_.size() > 1 ? session_.size() - 1 : 1, session_.size() > 2 ? "ranks" : "rank",
                      1e6 * stats_.handling_seconds / n, 1e6 * keeping_seconds_ / n);
        return line;
    }

private:
    const mpi::Session& session_;
    mpi::FarmStats stats_;
    double keeping_seconds_ = 0;  // rank 0 in on_result: reading the record back, the journal, the progress
};

}  // namespace

int main(int argc, char** argv)
{
    keep_memory_between_pairs();
    mpi::Session session(argc, argv);
    // After MPI's start, which may set handlers of its own.
    cli::ignore_sigpipe();

    // Every rank parses the same command line; only rank 0 speaks.
    cli::MatrixOptions o;
    CLI::App app{
        "Estimates the polychoric correlation of every pair of items of a questionnaire by Bayesian MCMC (and by "
        "maximum likelihood) over the ranks of an MPI job, and writes the matrices, a table of pairs, a JSON "
        "document and a heatmap into OUTDIR (rank 0's file system).",
        kProgram};
    cli::add_matrix_options(app, o, true);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (session.rank() == 0) {
            return app.exit(e) == 0 ? 0 : 2;
        }
        return e.get_exit_code() == 0 ? 0 : 2;
    }
    MpiExecutor ranks(session);
    return cli::run_matrix_program(kProgram, o, ranks);
}
