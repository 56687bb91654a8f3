// The parts of polychoric-matrix that its threads-only and MPI programs share:
// the command line, reading the input and opening the journal before any
// pair runs, and writing the outputs from the records.
//
// Exit status: 0 every output was written (pairs that were skipped or refused
// are reported in them, not in the status); 2 a usage error, or an items file,
// output folder or journal that cannot be used, a folder in use by another run
// or holding another run's files (nothing was run or written); 3 an output or
// the journal could not be written (an earlier output of that name is
// unchanged; the journal keeps the pairs finished so far), or stdout could not
// be written (every output was saved first); 4 an internal error of the
// program, or the machine out of memory (the journal keeps the pairs finished
// so far); 130 and 143 stopped by SIGINT or SIGTERM (the journal keeps the
// pairs finished so far). The names: cli/exit_status.hpp.
//
// The output folder belongs to one run at a time. It is locked before anything
// is written and until the last output is in place (io/folder_lock.hpp), and a
// run refuses a folder that holds another run's files (a journal of other data
// or settings, or outputs without a journal) unless --replace says to remove
// them: the outputs of two runs are never left side by side.
#pragma once

#include <CLI/CLI.hpp>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "app/data_file.hpp"
#include "cli/stop_notice.hpp"
#include "cli/terminal_progress.hpp"
#include "io/folder_lock.hpp"
#include "matrix/items_table.hpp"
#include "matrix/journal.hpp"
#include "matrix/pair_journal.hpp"
#include "matrix/matrix_outputs.hpp"
#include "matrix/matrix_run.hpp"
#include "matrix/pair_record.hpp"
#include "matrix/pair_run.hpp"

namespace polychoric::cli {

struct MatrixOptions {
    std::string items_file;
    std::string outdir;
    std::string cells = "closed-form";
    std::string sampler = "independence";
    int threads = 0;
    std::string items;
    std::string id_column;
    std::string continuous;  // --continuous: names of the continuous columns
    std::string missing;
    std::string encoding;  // empty: by the bytes
    bool no_ml = false;
    bool ml_only = false;
    std::string precision;  // empty: the default
    bool sem = false;  // also the SEM statistics (sem/sem_files.hpp); no journalled result depends on it
    double min_eigenvalue = matrix::kRepairMinEigenvalue;  // of the repaired matrix
    bool quiet = false;
    bool resume = false;
    bool replace = false;
};

// mpi: the help speaks of ranks and of threads per rank.
void add_matrix_options(CLI::App& app, MatrixOptions& o, bool mpi);

// Prints "<program>: error: text" on stderr.
void matrix_error(const char* program, const std::string& text);

// Says that the run ended on a fault of the program (or out of memory), what
// it was, and that the journal keeps the finished pairs; returns
// ExitStatus::InternalError. Both matrix programs end this way.
int internal_error(const char* program, const std::exception& e);

// Everything a run needs, read and checked before any pair runs.
struct MatrixInput {
    DataFile file;  // the items file's bytes, read once (the fingerprint and the table are of these)
    matrix::TableOptions table_options;
    matrix::MatrixSettings settings;
    matrix::ItemsTable table;
    matrix::PairList pairs;
    io::OutputFolder folder;  // the output folder, open: its files are written from it, never through a link
    io::FolderLock lock;      // of the output folder, held until the process ends
};

// The run's settings, through api::check_settings (api::InputError outside
// its ranges).
matrix::MatrixSettings matrix_settings(const MatrixOptions& o);
matrix::TableOptions matrix_table_options(const MatrixOptions& o);

// Reads the items file; makes, checks and locks the output folder and, with
// --replace, removes another run's files there; lists the pairs; prints the
// table's notes and warnings. On a problem prints it and returns false (exit
// status 2).
bool read_matrix_input(const char* program, const MatrixOptions& o, MatrixInput& input);

// The items file's and the settings' fingerprint, as the journal keeps it.
std::string matrix_run_fingerprint(const MatrixOptions& o, const MatrixInput& input);

// From here on, SIGINT and SIGTERM print how many of the pairs are in the
// journal (kept: its count, read at the signal) and how to go on.
void set_matrix_stop_notice(const char* program, const MatrixOptions& o, int total, const std::atomic<int>& kept);

// Passes every record on to the journal, then counts it (for the stop notice).
class KeptCounter final : public matrix::PairSink {
public:
    KeptCounter(matrix::PairSink& journal, std::atomic<int>& kept) : journal_(journal), kept_(kept) {}
    void finished(const matrix::PairRecord& record) override
    {
        const StopHold hold;  // a stop meanwhile counts this record exactly when it is on the disk
        journal_.finished(record);
        kept_.fetch_add(1);
    }

private:
    matrix::PairSink& journal_;
    std::atomic<int>& kept_;
};

// What both matrix programs wire around the pairs' run, once (in the MPI
// program on rank 0 only): the opening line on stderr ("25 items, 300 pairs
// (12 in the journal), " then how), the stop notice from then on, and the sink
// every finished record goes through: the journal first, then the count the
// stop notice reads, then the progress display.
class MatrixRunFrame {
public:
    MatrixRunFrame(const char* program, const MatrixOptions& o, const MatrixInput& input, matrix::Journal& journal,
                   int already, const std::string& how);
    MatrixRunFrame(const MatrixRunFrame&) = delete;
    MatrixRunFrame& operator=(const MatrixRunFrame&) = delete;

    matrix::PairSink& sink() { return progress_; }
    // Ends the progress display's line (before any other line on stderr).
    void finish() { progress_.finish(); }

private:
    std::atomic<int> kept_;
    matrix::JournalSink journal_sink_;
    KeptCounter counter_;
    MatrixProgress progress_;
};

// The pairs a journal's slots hold.
int count_done(const std::vector<std::optional<matrix::PairRecord>>& done);

// The journal in the output folder: a new one, or with --resume the one there
// (its note printed). On a problem prints it and returns nothing (exit 2).
std::optional<matrix::Journal> open_matrix_journal(const char* program, const MatrixOptions& o,
                                                   const MatrixInput& input);

// The pairs the journal already holds, one slot per pair; on a record that
// does not fit prints it and returns nothing (exit 2).
std::optional<std::vector<std::optional<matrix::PairRecord>>> matrix_records_done(const char* program,
                                                                                  const matrix::Journal& journal,
                                                                                  const MatrixInput& input);

// The warnings of refused pairs, every output file, then the summary and the
// saved files' names on stdout (after the files, so that a closed pipe costs
// none). Returns the exit status (0, or 3 when a file or stdout could not be
// written).
int write_matrix_outputs(const char* program, const MatrixOptions& o, const MatrixInput& input,
                         const std::vector<matrix::PairRecord>& records);

}  // namespace polychoric::cli
