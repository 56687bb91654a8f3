// The parts of polychoric-matrix that its threads-only and MPI programs share:
// the command line, reading the input and opening the journal before any
// pair runs, and writing the outputs from the records.
//
// Exit status: 0 every output was written (pairs that were skipped or refused
// are reported in them, not in the status); 2 a usage error, or an items file,
// output folder or journal that cannot be used (nothing was run or written);
// 3 an output or the journal could not be written (an earlier output of that
// name is unchanged; the journal keeps the pairs finished so far).
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/data_file.hpp"
#include "matrix/items_table.hpp"
#include "matrix/journal.hpp"
#include "matrix/pair_record.hpp"
#include "matrix/pair_run.hpp"

namespace polychoric::cli {

struct MatrixOptions {
    std::string items_file;
    std::string outdir;
    std::string cells = "closed-form";
    int threads = 0;
    std::string items;
    std::string id_column;
    std::string missing;
    std::string encoding;  // empty: by the bytes
    bool no_ml = false;
    bool quiet = false;
    bool resume = false;
};

// mpi: the help speaks of ranks and of threads per rank.
void add_matrix_options(CLI::App& app, MatrixOptions& o, bool mpi);

// Prints "<program>: error: text" on stderr.
void matrix_error(const char* program, const std::string& text);

// Everything a run needs, read and checked before any pair runs.
struct MatrixInput {
    DataFile file;  // the items file's bytes, read once (the fingerprint and the table are of these)
    matrix::TableOptions table_options;
    matrix::MatrixSettings settings;
    matrix::ItemsTable table;
    matrix::PairList pairs;
};

matrix::MatrixSettings matrix_settings(const MatrixOptions& o);
matrix::TableOptions matrix_table_options(const MatrixOptions& o);

// Makes and checks the output folder, reads the items file and lists the
// pairs; prints the table's notes and warnings. On a problem prints it and
// returns false (exit status 2).
bool read_matrix_input(const char* program, const MatrixOptions& o, MatrixInput& input);

// The journal in the output folder: a new one, or with --resume the one there
// (its note printed). On a problem prints it and returns nothing (exit 2).
std::optional<matrix::Journal> open_matrix_journal(const char* program, const MatrixOptions& o,
                                                   const MatrixInput& input);

// The pairs the journal already holds, one slot per pair; on a record that
// does not fit prints it and returns nothing (exit 2).
std::optional<std::vector<std::optional<matrix::PairRecord>>> matrix_records_done(const char* program,
                                                                                  const matrix::Journal& journal,
                                                                                  const MatrixInput& input);

// The warnings of refused pairs, the summary, then every output file. Returns
// the exit status (0, or 3 when a file could not be saved).
int write_matrix_outputs(const char* program, const MatrixOptions& o, const MatrixInput& input,
                         const std::vector<matrix::PairRecord>& records);

}  // namespace polychoric::cli
