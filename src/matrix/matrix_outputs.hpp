// What the correlation-matrix program leaves in its output folder, and the
// summary it prints, all made from the items table and the pairs' records
// (never from figures kept elsewhere), so that records read back from a
// journal or received from another process give the same bytes.
//
//   matrix.csv       items x items, the posterior median of rho; 1 on the diagonal
//   matrix_mean.csv  the same with the posterior mean
//   matrix_ml.csv    the same with the ML estimate (not written when the ML is off)
//   matrix_repaired.csv  only when the median matrix is not positive definite:
//                    its repair, the nearest correlation matrix weighted by
//                    the pairs' posterior sds (matrix_repair.hpp)
//   pairs.csv        one row per pair, every pair in list order; with a
//                    kind column when some pair is not polychoric
//                    (results.json and the summary then say the kinds too)
//   results.json     everything: input, settings, items with their category
//                    maps, every pair, the matrices, the summary, the eigenvalues
//
// A run without the posterior (RunSettings::mcmc off, the ML alone) writes
// matrix_ml.csv, pairs.csv with the ML columns only, and results.json with no
// median or mean matrix, null posterior figures and a summary that says no
// posterior was computed; no matrix.csv, matrix_mean.csv, repair or heatmap.
// Its eigenvalue check is of the ML matrix.
//
// CSV files are UTF-8 with a byte-order mark, lines ended by LF, fields quoted
// as RFC 4180 says when they hold a comma, a quote or a line end. The mark is
// what makes Excel read UTF-8 (without it, Japanese Excel reads the bytes as
// CP932 and garbles the item names); readr::read_csv, data.table::fread and
// pandas (encoding="utf-8-sig") drop it, and base R reads it with
// read.csv(file, fileEncoding = "UTF-8-BOM", check.names = FALSE). Numbers are
// in the shortest form that reads back as the same double (std::to_chars). A
// figure that is not available (a skipped pair, an ML estimate on the
// boundary) is an empty field, which R, pandas and Excel all take as missing.
// Flags are TRUE and FALSE, which R's read.csv and pandas read as logicals.
//
// The eigenvalue check. A matrix put together pair by pair need not be
// positive definite, the usual fault of polychoric matrices before a factor
// analysis. The eigenvalues are those of the posterior-median matrix
// (Eigen's SelfAdjointEigenSolver). Where pairs have no value, filling them
// with a guess would make up the answer, so the check is over the largest set
// of items whose pairs all have one, found greedily: the item missing the most
// values (the later one among equals) is left out, again until none misses
// any. The summary and results.json name the items left out.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "io/safe_file.hpp"
#include "matrix/items_table.hpp"
#include "matrix/matrix_repair.hpp"
#include "matrix/pair_record.hpp"
#include "matrix/pair_run.hpp"

namespace polychoric::matrix {

enum class MatrixFigure { Median, Mean, Ml };

// Square, item by item; NaN where the pair has no such figure, and all along
// the row and column of an item that is not usable (its diagonal included).
using SquareMatrix = std::vector<std::vector<double>>;

// records[p] must be pair p's, one per pair of the items (std::invalid_argument otherwise).
SquareMatrix rho_matrix(const ItemsTable& table, const std::vector<PairRecord>& records, MatrixFigure figure);

struct EigenCheck {
    std::vector<int> items;     // the items the eigenvalues are over (positions in the table)
    std::vector<int> left_out;  // items left out for pairs without a value
    std::vector<double> eigenvalues;  // increasing
    double smallest = std::numeric_limits<double>::quiet_NaN();  // NaN for fewer than 2 items
    // How far above 0 the smallest must lie to count: n * eps * the largest
    // eigenvalue's size, n the matrix's order. A backward-stable symmetric
    // eigensolver returns the eigenvalues of a matrix within about n * eps *
    // ||A||_2 of the one given (Golub and Van Loan, Matrix Computations,
    // 4th ed., 8.1 and 8.3), so a smallest eigenvalue closer to 0 than that
    // cannot be told from 0 (or from a negative one): the bound numpy's
    // matrix_rank takes for the same question. Relative to the matrix's
    // scale, so a matrix and its multiple get the same answer.
    double tolerance = std::numeric_limits<double>::quiet_NaN();
    bool positive_definite = false;  // smallest > tolerance
};

EigenCheck eigen_check(const SquareMatrix& m);

struct MatrixSummary {
    int items = 0;
    int items_skipped = 0;  // items not usable (constant, empty): their pairs are skipped
    int pairs = 0;
    int polyserial = 0;  // pairs of each kind but polychoric (the rest), whatever became of them
    int pearson = 0;
    int done = 0;
    int skipped = 0;
    int refused = 0;
    std::vector<int> not_converged;  // indices of done pairs failing the R-hat/ESS rule
    int rho_not_converged = 0;       // done pairs whose rho alone fails the rule
    int unsettled = 0;               // done pairs whose adaptive stage hit its cap
    int ml_missing = 0;              // done pairs without an ML estimate (boundary, not converged)
    int nan_cells = 0;               // done pairs with cell probabilities that came out NaN (0 on a sound run)
    // How the done pairs were sampled: the independence sampler from the ML
    // fit or from the adaptive stage's draws, the walk in place of it (no
    // usable approximation), or the walk as asked; and the pairs whose chains
    // were extended for the rule, with the longest chain.
    int independence_ml = 0;
    int independence_pilot = 0;
    int walk_fallback = 0;
    int walk_low_acceptance = 0;  // the walk after a proposal that accepted too little
    int walk = 0;
    int model_walk = 0;  // polyserial and Pearson pairs that walked (through their model), for any reason
    int extended = 0;
    int longest_chain = 0;
    // false: the done pairs have no posterior (an ML-only run); the counts of
    // chains above stay 0 and the eigenvalues are the ML matrix's.
    bool posterior = true;
    EigenCheck eigen;                // of the posterior-median matrix
    MatrixRepair repair;             // of it, when it is not positive definite (else not attempted)
};

// repair_min_eigenvalue: the repair's floor (MatrixSettings::repair_min_eigenvalue).
MatrixSummary summarise_matrix(const ItemsTable& table, const std::vector<PairRecord>& records,
                               double repair_min_eigenvalue = kRepairMinEigenvalue);

// The lines for stdout: items, pairs and what became of them, the pairs that
// failed the rule (the first few named), adaptive stages that did not settle
// and ML estimates not available (counted; pairs.csv says which), the
// smallest eigenvalue and, when the matrix is not positive definite, a warning
// and what the repair did.
std::string summary_text(const ItemsTable& table, const std::vector<PairRecord>& records, const MatrixSummary& s);

std::string matrix_csv(const ItemsTable& table, const std::vector<PairRecord>& records, MatrixFigure figure);
// The repaired matrix laid out as matrix.csv (empty rows and columns for the
// items it is not over).
std::string repaired_csv(const ItemsTable& table, const MatrixRepair& repair);
// posterior false: a run without it, whose table has the ML columns alone.
std::string pairs_csv(const std::vector<PairRecord>& records, bool posterior = true);
// input_path: the items file as results.json names it. s: the records'
// summary with settings.repair_min_eigenvalue, when the caller has it.
std::string matrix_results_json(const ItemsTable& table, const std::vector<PairRecord>& records,
                                const MatrixSettings& settings, const std::string& input_path);
std::string matrix_results_json(const ItemsTable& table, const std::vector<PairRecord>& records,
                                const MatrixSettings& settings, const std::string& input_path,
                                const MatrixSummary& s);

struct OutputFile {
    std::string name;  // inside the output folder
    std::string bytes;
};

// The lock file of the output folder (io/folder_lock.hpp): it stays there,
// its text naming the last run that held it.
inline constexpr const char* kLockName = ".polychoric-matrix.lock";

// Every name the program uses in its output folder: the one list. A new
// output is added here (with whether a run of given settings writes it);
// the checks of the folder before a run follow it: a link, a folder or a
// device under any of these names is refused, whether this run writes it or
// not, and the files of another run are found and, with --replace, removed
// by it.
struct OwnName {
    enum class Kind {
        Table,    // made by matrix_files
        Picture,  // painted by the program (the heatmap)
        Export,   // written beside the tables when asked for (the SEM statistics)
        Journal,  // the pairs finished, for --resume
        Lock,     // the folder's lock, never removed
    };
    std::string name;
    Kind kind;
    bool written;  // by a run of the settings asked about
};
std::vector<OwnName> own_names(const MatrixSettings& settings);

// Names of the files matrix_files may make, in its order: the written tables of
// own_names (matrix_repaired.csv only when the median matrix is not positive
// definite).
std::vector<std::string> matrix_file_names(const MatrixSettings& settings);
std::vector<OutputFile> matrix_files(const ItemsTable& table, const std::vector<PairRecord>& records,
                                     const MatrixSettings& settings, const std::string& input_path);
// The same from the records' summary (summarise_matrix with the settings' floor).
std::vector<OutputFile> matrix_files(const ItemsTable& table, const std::vector<PairRecord>& records,
                                     const MatrixSettings& settings, const std::string& input_path,
                                     const MatrixSummary& s);

// Before the run: makes the folder (and its parents) if missing and opens it;
// checks that nothing but a plain file stands under any of names (a symbolic
// link is refused, named with its target: nothing is written through one),
// that none is the same file as one of keep (the items file), and that the
// folder takes a new file. io::FileError naming the problem: a folder that is
// a file, or cannot be made, or takes no new file.
io::OutputFolder prepare_output_folder(const std::string& folder, const std::vector<std::string>& names,
                                       const std::vector<std::string>& keep);

}  // namespace polychoric::matrix
