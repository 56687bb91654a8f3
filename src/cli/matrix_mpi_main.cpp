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
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/exit_status.hpp"
#include "cli/matrix_app.hpp"
#include "cli/stop_notice.hpp"
#include "matrix/matrix_progress.hpp"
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

}  // namespace

int main(int argc, char** argv)
{
    keep_memory_between_pairs();
    mpi::Session session(argc, argv);
    const bool root = session.rank() == 0;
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
        if (root) {
            return app.exit(e) == 0 ? 0 : 2;
        }
        return e.get_exit_code() == 0 ? 0 : 2;
    }

    // Rank 0 checks everything before any work is handed out.
    cli::MatrixInput input;
    std::optional<Journal> journal;
    std::vector<std::optional<PairRecord>> done;
    std::string refusal;
    if (root) {
        if (!cli::read_matrix_input(kProgram, o, input)) {
            refusal = "input";
        } else if (!(journal = cli::open_matrix_journal(kProgram, o, input))) {
            refusal = "journal";
        } else if (auto kept = cli::matrix_records_done(kProgram, *journal, input)) {
            done = std::move(*kept);
        } else {
            refusal = "journal";
        }
    }
    if (!mpi::agree_to_start(refusal).empty()) {
        return 2;  // rank 0 has said why
    }

    // The other ranks read the table from rank 0's bytes, with the same options.
    const std::string name = mpi::broadcast(input.file.name);
    const std::string bytes = mpi::broadcast(input.file.bytes);
    if (!root) {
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

    const int total = static_cast<int>(input.pairs.pairs.size());
    std::vector<bool> skip(static_cast<std::size_t>(total), false);
    int already = 0;
    for (std::size_t p = 0; p < done.size(); ++p) {
        skip[p] = done[p].has_value();
        already += done[p] ? 1 : 0;
    }
    const int cores = usable_cores();
    const int threads = matrix_threads(o.threads > 0 ? o.threads : cores, total);
    if (threads > cores && (session.size() == 1 || !root)) {
        std::cerr << kProgram << ": warning: rank " << session.rank() << " runs " << threads << " threads on " << cores
                  << (cores == 1 ? " core" : " cores")
                  << " (its binding); start the job with --bind-to none (mpirun) or --cpus-per-task (srun)"
                  << std::endl;
    }
    // Rank 0 journals, counts and shows every finished pair; from here on a
    // stop of rank 0 (mpirun passes SIGINT on as SIGTERM) says what the
    // journal keeps.
    std::optional<cli::MatrixRunFrame> frame;
    if (root) {
        frame.emplace(kProgram, o, input, *journal, already, std::to_string(session.size()) + " ranks");
        done.resize(static_cast<std::size_t>(total));
    }
    double keeping_seconds = 0;  // rank 0 in on_result: reading the record back, the journal, the progress
    mpi::FarmStats stats;
    try {
        stats = mpi::run_farm(
            total, skip, mpi::FarmOptions{threads, 0},
            [&](std::int64_t p) {
                return to_line(run_pair(input.table, input.pairs.pairs[static_cast<std::size_t>(p)], input.settings));
            },
            [&](std::int64_t p, std::string&& line) {
                const auto start = std::chrono::steady_clock::now();
                PairRecord record = from_line(line);
                frame->sink().finished(record);  // the journal first, then the count
                done[static_cast<std::size_t>(p)] = std::move(record);
                keeping_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            });
    } catch (const mpi::FarmError& e) {
        // Every rank ends alike: a pair's computation that threw is a fault of
        // the program (or out of memory), as in polychoric-matrix; a result
        // that could not be kept is the journal's write.
        const bool task = e.kind() == mpi::FarmError::Kind::Task;
        if (root) {
            frame->finish();
            if (task) {
                cli::internal_error(kProgram, e);
            } else {
                cli::matrix_error(kProgram, std::string(e.what()) + "; the pairs kept so far are there for --resume");
            }
        }
        return cli::code(task ? cli::ExitStatus::InternalError : cli::ExitStatus::WriteFailed);
    }
    if (!root) {
        return 0;
    }
    frame->finish();
    if (!o.quiet && stats.tasks > 0) {
        // The coordinator's cost per pair, which bounds how many ranks one coordinator can serve.
        const double n = static_cast<double>(stats.tasks);
        char line[256];
        std::snprintf(line, sizeof line,
                      "%lld pairs in %.2f s (%.2f pairs/s) on %d computing %s; rank 0 per pair: %.1f us handing "
                      "out and gathering, %.1f us keeping (journal and progress)",
                      static_cast<long long>(stats.tasks), stats.seconds, n / stats.seconds,
                      session.size() > 1 ? session.size() - 1 : 1, session.size() > 2 ? "ranks" : "rank",
                      1e6 * stats.handling_seconds / n, 1e6 * keeping_seconds / n);
        std::cerr << kProgram << ": " << line << std::endl;
    }
    std::vector<PairRecord> records;
    records.reserve(done.size());
    for (auto& r : done) {
        records.push_back(std::move(*r));
    }
    return cli::write_matrix_outputs(kProgram, o, input, records);
}
