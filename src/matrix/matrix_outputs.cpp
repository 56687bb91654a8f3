/*
 * Turns the finished pair records of a correlation run into its outputs: CSV matrices, the pair
 * table, the JSON document and the plain-text summary. Records are first checked against the item
 * table and laid out as a symmetric matrix in which NaN marks a missing estimate. The eigenvalue
 * check and, where needed, the repair work on that matrix, and their results travel in one summary
 * that the text, the JSON and the file list share. The builders return strings and touch no disk;
 * folder preparation stands apart and does. Records must lie in pair order, because positions in
 * the vector double as pair indexes.
 */
#include "matrix/matrix_outputs.hpp"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "cellprob/cell_method.hpp"
#include "io/safe_file.hpp"
#include "matrix/pair_journal.hpp"
#include "app/run_result.hpp"
#include "mcmc/independence_sampler.hpp"
#include "model/pair_model.hpp"
#include "numerics/json_number.hpp"
#include "numerics/number_format.hpp"
#include "posterior/diagnostics.hpp"
#include "posterior/policy.hpp"

namespace polychoric::matrix {

namespace {

using nlohmann::json;

// The UTF-8 byte order mark. Put at the head of a CSV, it lets spreadsheet programs such as Excel
// read accented item names as UTF-8 instead of a local code page.
constexpr const char* kBom = "\xEF\xBB\xBF";
constexpr int kNamedFailures = 10;  // pairs failing the rule named in the summary

// Throws unless there is one record for each unordered pair of items by count, each record's index
// equals its position, and 0 <= i < j < number of items. Later code relies on this to index
// matrices and records without further bounds checks.
void check_records(const ItemsTable& table, const std::vector<PairRecord>& records)
{
    const std::size_t m = table.items.size();
    // Four items give 4 * 3 / 2 = 6 records; a table of one item or none must come with no
    // records.
    const std::size_t expected = m > 1 ? m * (m - 1) / 2 : 0;
    if (records.size() != expected) {
        throw std::invalid_argument("matrix outputs: " + std::to_string(records.size()) + " records for " +
                                    std::to_string(m) + " items");
    }
    for (std::size_t p = 0; p < records.size(); ++p) {
        const PairRecord& r = records[p];
        // The order of the tests matters: once i >= 0 and j > i are known, j is positive, so its
        // cast to an unsigned type cannot wrap.
        if (r.index != static_cast<int>(p) || r.i < 0 || r.j <= r.i || static_cast<std::size_t>(r.j) >= m) {
            throw std::invalid_argument("matrix outputs: record " + std::to_string(p) + " does not fit the items");
        }
    }
}

// Puts the separator before each line except the first, so there is none at the end; an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& lines, const char* between)
{
    std::string out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        out += (k > 0 ? between : "") + lines[k];
    }
    return out;
}

// A pair that is not Done yields NaN whatever numbers its record holds. NaN is the mark for "no
// estimate" that eigen_check looks for when it decides which items to leave out.
double figure_of(const PairRecord& r, MatrixFigure figure)
{
    if (r.status != PairStatus::Done) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    switch (figure) {
    case MatrixFigure::Median:
        return r.median;
    case MatrixFigure::Mean:
        return r.mean;
    case MatrixFigure::Ml:
        return r.ml_rho;
    }
    // Reached only by a value outside the three enumerators; it then counts as a missing estimate.
    return std::numeric_limits<double>::quiet_NaN();
}

// "1 pair", "3 pairs".
std::string counted(long long n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Whether any pair is not polychoric: then every output says each pair's
// kind (an ordinal questionnaire's outputs are as they always were).
bool mixed(const std::vector<PairRecord>& records)
{
    // One such pair anywhere is enough, skipped and refused ones included. The answer is taken
    // once per output, so all rows of a table have the same columns.
    return std::any_of(records.begin(), records.end(), [](const PairRecord& r) { return r.kind != kKindPolychoric; });
}

// Builds one entry of the document's pairs list. Parts that were not computed are written as null
// rather than dropped, so a reader finds the same keys in every pair; the kind key alone depends
// on the run.
json pair_json(const PairRecord& r, bool with_kind)
{
    // Stays null when the record has no ML status at all. An ML fit that was tried and failed
    // still gets its object, with the status and message that say why.
    json ml = nullptr;
    if (!r.ml_status.empty()) {
        json test = nullptr;
        // Without degrees of freedom there is nothing to test: a 2 by 2 table under the polychoric
        // model is fitted exactly, with 0 left over. The test is then null instead of a
        // meaningless p value.
        if (r.df > 0) {
            test = {{"df", r.df},
                    {"G2", cmmn::number_or_null(r.G2)},
                    {"p_G2", cmmn::number_or_null(r.p_G2)},
                    {"X2", cmmn::number_or_null(r.X2)},
                    {"p_X2", cmmn::number_or_null(r.p_X2)}};
        }
        ml = {{"status", r.ml_status},
              {"message", r.ml_message},
              {"rho", cmmn::number_or_null(r.ml_rho)},
              {"se", cmmn::number_or_null(r.ml_se)},
              {"test", test},
              {"twostep", {{"rho", cmmn::number_or_null(r.twostep_rho)}, {"se", cmmn::number_or_null(r.twostep_se)}}}};
    }
    json rho = nullptr;
    const bool posterior = r.has_posterior();
    // The same flag decides rho, worst_rhat, min_ess and converged further down, so these four are
    // null together or filled together. A false converged thus means a failed rule, not a missing
    // posterior.
    if (posterior) {
        rho = {{"mean", cmmn::number_or_null(r.mean)},
               {"median", cmmn::number_or_null(r.median)},
               {"sd", cmmn::number_or_null(r.sd)},
               {"q2.5", cmmn::number_or_null(r.q025)},
               {"q97.5", cmmn::number_or_null(r.q975)},
               {"rhat", cmmn::number_or_null(r.rhat)},
               {"ess_bulk", cmmn::number_or_null(r.ess_bulk)},
               {"ess_tail", cmmn::number_or_null(r.ess_tail)}};
    }
    json j = {{"index", r.index},
              {"i", r.i},
              {"j", r.j},
              {"items", {r.x_name, r.y_name}},
              {"N", r.N},
              {"Kx", r.Kx},
              {"Ky", r.Ky},
              {"x_codes", r.x_codes},
              {"y_codes", r.y_codes},
              {"status", pair_status_name(r.status)},
              {"reason", r.reason},
              {"notes", r.notes},
              {"rho", rho},
              {"worst_rhat", posterior
                                 ? json{{"value", cmmn::number_or_null(r.worst_rhat)}, {"parameter", r.worst_rhat_name}}
                                 : json(nullptr)},
              {"min_ess", posterior
                              ? json{{"value", cmmn::number_or_null(r.min_ess)}, {"parameter", r.min_ess_name}}
                              : json(nullptr)},
              {"converged", posterior ? json(r.converged) : json(nullptr)},
              {"adaptive_settled", r.tuning_settled},
              {"sampler", r.sampler},
              {"sampler_note", r.sampler_note},
              {"chain_length", r.chain_length},
              {"acceptance",
               {{"independence", cmmn::number_or_null(r.acceptance_independence)},
                {"walk", cmmn::number_or_null(r.acceptance_walk)}}},
              {"ml", ml},
              {"warnings", r.warnings}};
    if (with_kind) {
        j["kind"] = r.kind;
    }
    return j;
}

// JSON has no NaN, so entries pass through number_or_null one by one. The outer and inner arrays
// start as json::array() so that an empty matrix is written as [] and not as null.
json matrix_json(const SquareMatrix& m)
{
    json rows = json::array();
    for (const auto& row : m) {
        json r = json::array();
        for (const double v : row) {
            r.push_back(cmmn::number_or_null(v));
        }
        rows.push_back(r);
    }
    return rows;
}

// Does not check its indexes. Callers that may hold a negative index, such as a repair's
// largest_i, must test it first.
std::string item_names(const ItemsTable& table, int i, int j)
{
    return table.items[static_cast<std::size_t>(i)].name + " and " + table.items[static_cast<std::size_t>(j)].name;
}

// What the repair did, for the summary: the file, the floor and the weights,
// how far it moved the matrix, the pairs it filled, and a repair that ran out
// of iterations.
std::string repair_text(const ItemsTable& table, const MatrixRepair& r)
{
    const auto general = [](double v, int digits) { return cmmn::number_or_na(v, digits, std::chars_format::general); };
    std::string out = "Warning: the matrix is not positive definite: a factor analysis or structural equation model "
                      "refuses it. matrix.csv keeps it as estimated; " +
                      std::string(kRepairedFileName) + " is its repair.\n";
    // A negative largest_i means no pair stands out as the largest change, and the bracket with
    // the two names is then left out.
    out += std::string("Repair: the nearest correlation matrix whose eigenvalues are all at least ") +
           general(r.min_eigenvalue, 6) + ", each pair's change weighted by 1 / (its posterior sd): the largest " +
           "change is " + general(r.largest_change, 3) +
           (r.largest_i >= 0 ? " (" + item_names(table, r.largest_i, r.largest_j) + ")" : std::string()) +
           ", the changes together " + general(r.change_in_sds, 3) + " posterior sds (root of the summed squares).\n";
    // Names the first filled pair as an example and shortens the rest. Three filled pairs read "3
    // pairs without an estimate (A and B, ...) got their values from the repair alone".
    if (!r.filled.empty()) {
        out += counted(static_cast<long long>(r.filled.size()), "pair", "pairs") + " without an estimate (" +
               item_names(table, r.filled.front().first, r.filled.front().second) +
               (r.filled.size() > 1 ? ", ..." : "") + ") got " + (r.filled.size() == 1 ? "its value" : "their values") +
               " from the repair alone: not an estimate.\n";
    }
    // The residual shown is the larger of the two certificate figures, so it bounds both. The
    // wording claims a valid correlation matrix but not the nearest one, since the iterations
    // ended before that was shown.
    if (!r.converged) {
        out += "The repair stopped after " + std::to_string(r.iterations) +
               " iterations short of its tolerance (certificate residual " +
               general(std::max(r.complementarity, r.dual_infeasibility), 2) +
               "): a correlation matrix with those eigenvalues, not shown to be the nearest.\n";
    }
    return out;
}

// Has two shapes, told apart by file and problem: a failed repair has a null file and a problem
// text, a successful one a file name and a null problem. The figures of the repair appear only in
// the second.
json repair_json(const ItemsTable& table, const MatrixRepair& r)
{
    const auto name = [&table](int k) { return table.items[static_cast<std::size_t>(k)].name; };
    if (!r.made) {
        return {{"file", nullptr}, {"problem", r.problem}, {"min_eigenvalue", r.min_eigenvalue}};
    }
    json items = json::array();
    for (const int k : r.items) {
        items.push_back(name(k));
    }
    json filled = json::array();
    for (const auto& [i, j] : r.filled) {
        // Because filled is a JSON array, the two names are appended as a two-element array. On a
        // JSON object the same call would insert the first name as a key.
        filled.push_back({name(i), name(j)});
    }
    return {{"file", kRepairedFileName},
            {"problem", nullptr},
            {"method", r.method == "dykstra" ? "alternating projections with Dykstra's correction (Higham 2002)"
                                             : "ADMM with Anderson acceleration"},
            {"weights", "1 / (posterior sd) of each pair; 0 for a pair without an estimate"},
            {"min_eigenvalue", r.min_eigenvalue},
            {"items", items},
            {"filled", filled},
            {"smallest_eigenvalue", cmmn::number_or_null(r.smallest_eigenvalue)},
            {"largest_change",
             {{"value", cmmn::number_or_null(r.largest_change)},
              {"items", r.largest_i >= 0 ? json{name(r.largest_i), name(r.largest_j)} : json(nullptr)}}},
            {"change_in_sds", cmmn::number_or_null(r.change_in_sds)},
            {"iterations", r.iterations},
            {"converged", r.converged},
            {"certificate",
             {{"complementarity", cmmn::number_or_null(r.complementarity)},
              {"dual_infeasibility", cmmn::number_or_null(r.dual_infeasibility)}}},
            {"matrix", matrix_json(r.matrix)}};
}

// Rows and columns follow the order of table.items, and row a is labelled with item a, so the
// matrix must not have more rows than the table has items.
std::string square_csv(const ItemsTable& table, const SquareMatrix& m)
{
    std::string out = kBom;
    // Each name brings its own leading comma, which leaves the top left cell empty above the row
    // labels. Items A and B correlated at 0.5 give the lines ",A,B", "A,1,0.5" and "B,0.5,1".
    for (const Item& item : table.items) {
        out += "," + csv_field(item.name);
    }
    out += "\n";
    for (std::size_t a = 0; a < m.size(); ++a) {
        out += csv_field(table.items[a].name);
        for (const double v : m[a]) {
            out += "," + cmmn::shortest_or_empty(v);
        }
        out += "\n";
    }
    return out;
}

}  // namespace

// Spreads the flat pair list over a full square matrix, one row and column per item, skipped items
// included. Throws std::invalid_argument, through check_records, if the records do not match the
// table.
SquareMatrix rho_matrix(const ItemsTable& table, const std::vector<PairRecord>& records, MatrixFigure figure)
{
    check_records(table, records);
    const std::size_t m = table.items.size();
    // Starting from NaN means that whatever is not written below counts as missing, rather than as
    // a correlation of 0.
    SquareMatrix out(m, std::vector<double>(m, std::numeric_limits<double>::quiet_NaN()));
    for (std::size_t k = 0; k < m; ++k) {
        // An item left out correlates with nothing, itself included: its row
        // and column stay empty.
        if (table.items[k].usable()) {
            out[k][k] = 1.0;
        }
    }
    for (const PairRecord& r : records) {
        const double v = figure_of(r, figure);
        // Both halves get the same double, so the matrix is exactly symmetric, as the eigenvalue
        // solver assumes.
        out[static_cast<std::size_t>(r.i)][static_cast<std::size_t>(r.j)] = v;
        out[static_cast<std::size_t>(r.j)][static_cast<std::size_t>(r.i)] = v;
    }
    return out;
}

// Finds a set of items whose entries are all finite by removing items one at a time, then tests
// that submatrix for positive definiteness. The indexes in items and left_out refer to the table,
// while the eigenvalues belong to the reduced matrix.
EigenCheck eigen_check(const SquareMatrix& m)
{
    const int n = static_cast<int>(m.size());
    EigenCheck c;
    std::vector<bool> in(static_cast<std::size_t>(n), true);
    // Each round counts the gaps afresh, because removing one item also removes its gaps from the
    // others' rows. With one unusable item among four, its row has 4 gaps and the other rows 1
    // each; it goes first, and the remaining three are complete.
    for (;;) {
        int worst = -1;
        int worst_missing = 0;
        for (int a = 0; a < n; ++a) {
            if (!in[a]) {
                continue;
            }
            int missing = 0;
            for (int b = 0; b < n; ++b) {
                // The diagonal is counted too. An unusable item has NaN there, so it has a gap
                // even when no other item is left, and it can never stay in.
                missing += in[b] && !std::isfinite(m[a][b]) ? 1 : 0;
            }
            // With >=, the later of two equally bad items goes. If only the pair of items 0 and 2
            // is missing, both have one gap; item 2 is dropped, and 0 and 1 are kept.
            if (missing > 0 && missing >= worst_missing) {
                worst = a;
                worst_missing = missing;
            }
        }
        if (worst < 0) {
            break;
        }
        in[worst] = false;
        c.left_out.push_back(worst);
    }
    // Items were added in order of removal, worst first; sorting puts their names back into table
    // order in the outputs.
    std::sort(c.left_out.begin(), c.left_out.end());
    for (int a = 0; a < n; ++a) {
        if (in[a]) {
            c.items.push_back(a);
        }
    }
    const int k = static_cast<int>(c.items.size());
    // With fewer than two items the eigenvalue list stays empty. Callers must test for that before
    // they read positive_definite, as summarise_matrix and summary_text do.
    if (k < 2) {
        return c;
    }
    Eigen::MatrixXd a(k, k);
    for (int r = 0; r < k; ++r) {
        for (int s = 0; s < k; ++s) {
            a(r, s) = m[c.items[r]][c.items[s]];
        }
    }
    // The solver for symmetric matrices reads just the lower triangle and gives real eigenvalues.
    // The eigenvectors are not used here, so they are not computed.
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(a, Eigen::EigenvaluesOnly);
    if (solver.info() != Eigen::Success) {
        return c;
    }
    for (int r = 0; r < k; ++r) {
        c.eigenvalues.push_back(solver.eigenvalues()(r));  // increasing, as Eigen returns them
    }
    c.smallest = c.eigenvalues.front();
    // The eigenvalues are in increasing order, so the largest in absolute value is at one of the
    // two ends.
    const double scale = std::max(std::fabs(c.eigenvalues.front()), std::fabs(c.eigenvalues.back()));
    // The tolerance follows the size of the matrix and of its eigenvalues, to cover rounding in
    // the solver. Ten items with a largest eigenvalue of 4 give 10 * 2.2e-16 * 4, about 9e-15; a
    // smallest eigenvalue of 1e-16 is positive but does not count as positive definite.
    c.tolerance = static_cast<double>(k) * std::numeric_limits<double>::epsilon() * scale;
    c.positive_definite = c.smallest > c.tolerance;
    return c;
}

// Counts what the outputs report, then runs the eigenvalue check and, if called for, the repair.
// It is the costly step, so callers that need several outputs should compute the summary once and
// pass it on.
MatrixSummary summarise_matrix(const ItemsTable& table, const std::vector<PairRecord>& records,
                               double repair_min_eigenvalue)
{
    MatrixSummary s;
    s.items = static_cast<int>(table.items.size());
    for (const Item& item : table.items) {
        s.items_skipped += item.usable() ? 0 : 1;
    }
    s.pairs = static_cast<int>(records.size());
    for (const PairRecord& r : records) {
        // Kinds are counted before the status is looked at, so skipped and refused pairs are
        // included. That is why the outputs can get the polychoric count as pairs minus polyserial
        // minus Pearson.
        s.polyserial += r.kind == model::kind_name(model::Kind::Polyserial) ? 1 : 0;
        s.pearson += r.kind == model::kind_name(model::Kind::Pearson) ? 1 : 0;
        switch (r.status) {
        case PairStatus::Done:
            ++s.done;
            // Counts a pair only if ML was tried and did not converge; an empty status means that
            // no fit was recorded, which is not a failure.
            s.ml_missing += !r.ml_status.empty() && r.ml_status != "converged" ? 1 : 0;
            // One estimated pair without a posterior marks the whole summary as ML only. The break
            // leaves the switch, so the pair is not counted in the convergence and sampler figures
            // below, which would mean nothing for it.
            if (!r.has_posterior()) {
                s.posterior = false;
                break;
            }
            if (!r.converged) {
                // summary_text uses this index as a position in records. That holds because
                // rho_matrix, called further down, throws if any index differs from its position.
                s.not_converged.push_back(r.index);
            }
            // Applies the rule to rho's own diagnostics, whereas r.converged speaks for all of the
            // pair's parameters. The two counts can therefore differ for the same pairs.
            s.rho_not_converged += diagnostics_pass(Diagnostics{r.rhat, r.ess_bulk, r.ess_tail}) ? 0 : 1;
            s.unsettled += r.tuning_settled ? 0 : 1;
            s.nan_cells += std::any_of(r.warnings.begin(), r.warnings.end(), is_nan_cells_warning) ? 1 : 0;
            // Puts each pair with a posterior into exactly one sampler count. The sampler is
            // tested before the kind, and the notes are compared as text: if the wording of a note
            // changes where it is written, its pairs move to another count without any error.
            if (r.sampler == "independence") {
                ++(r.sampler_note == "proposal from the ML fit" ? s.independence_ml : s.independence_pilot);
            } else if (r.kind != kKindPolychoric) {
                ++s.model_walk;
            } else {
                // The nested conditional picks the counter itself, not its value, so the increment
                // acts on the chosen field. An empty note or the quadrature note is a plain walk,
                // a low acceptance note has its own count, and any other note is a fallback.
                ++(r.sampler_note.empty() || r.sampler_note == kQuadratureWalkNote ? s.walk
                   : is_low_acceptance_note(r.sampler_note)                       ? s.walk_low_acceptance
                                                                                   : s.walk_fallback);
            }
            break;
        case PairStatus::Skipped:
            ++s.skipped;
            break;
        case PairStatus::Refused:
            ++s.refused;
            break;
        }
    }
    // Zero stands for "no chain seen yet", so pairs without a posterior do not pull the minimum
    // down.
    int shortest = 0;
    for (const PairRecord& r : records) {
        if (r.has_posterior()) {
            shortest = shortest == 0 ? r.chain_length : std::min(shortest, r.chain_length);
            s.longest_chain = std::max(s.longest_chain, r.chain_length);
        }
    }
    // A second pass is needed because the shortest length is known only after all records are
    // seen. Lengths 2000, 2000 and 6000 give shortest 2000 and one extended pair.
    for (const PairRecord& r : records) {
        s.extended += r.has_posterior() && r.chain_length > shortest ? 1 : 0;
    }
    // The medians are checked when there is a posterior, the ML estimates otherwise; summary_text
    // repeats the same choice when it names the matrix.
    s.eigen = eigen_check(rho_matrix(table, records, s.posterior ? MatrixFigure::Median : MatrixFigure::Ml));
    // The repair weighs the pairs by their posterior sds: none without them.
    if (s.posterior && !s.eigen.eigenvalues.empty() && !s.eigen.positive_definite) {
        s.repair = repair_matrix(table, records, repair_min_eigenvalue);
    }
    return s;
}

// Adds one paragraph per topic and leaves out those with nothing to report. The summary must come
// from summarise_matrix on the same table and records, since its indexes are looked up in both.
std::string summary_text(const ItemsTable& table, const std::vector<PairRecord>& records, const MatrixSummary& s)
{
    std::string out = counted(s.items, "item", "items") +
                      (s.items_skipped > 0 ? " (" + std::to_string(s.items_skipped) + " skipped)" : "") + ", " +
                      counted(table.respondents, "respondent", "respondents") + ", " +
                      counted(s.pairs, "pair", "pairs") + ": " + std::to_string(s.done) + " estimated, " +
                      std::to_string(s.skipped) + " skipped, " + std::to_string(s.refused) + " refused.\n";
    if (s.polyserial + s.pearson > 0) {
        std::vector<std::string> continuous;
        for (const Item& item : table.items) {
            if (item.continuous) {
                continuous.push_back(item.name);
            }
        }
        out += "Continuous columns: " + joined(continuous, ", ") +
               ". Pairs by kind: " + std::to_string(s.pairs - s.polyserial - s.pearson) + " polychoric, " +
               std::to_string(s.polyserial) + " polyserial, " + std::to_string(s.pearson) +
               " Pearson (the kind column of pairs.csv)" +
               (s.model_walk > 0 ? "; the walk through their model sampled " +
                                       counted(s.model_walk, "polyserial or Pearson pair", "polyserial or Pearson pairs")
                                 : std::string()) +
               ".\n";
    }
    if (!s.posterior) {
        out += "No posterior computed (ML only: no chains were run): the estimates are the maximum-likelihood "
               "ones, in matrix_ml.csv.\n";
    }
    // A run whose pairs all fall under the plain walk or model walk counts prints no such line;
    // s.walk is not mentioned here.
    if (s.posterior && s.independence_ml + s.independence_pilot + s.walk_fallback + s.walk_low_acceptance > 0) {
        // The brackets are closed across the pieces. With 1 fallback and 2 low acceptance pairs
        // the end reads "the walk in 1 (no usable approximation) and in 2 (a proposal that
        // accepted too little; see pairs.csv)."; without the latter, the last piece closes the
        // first bracket.
        out += "Sampler: independence proposals from the ML fit in " + std::to_string(s.independence_ml) +
               " pairs, from the adaptive stage's draws in " + std::to_string(s.independence_pilot) +
               " (ML not usable), the walk in " + std::to_string(s.walk_fallback) + " (no usable approximation" +
               (s.walk_low_acceptance > 0
                    ? ") and in " + std::to_string(s.walk_low_acceptance) + " (a proposal that accepted too little"
                    : std::string()) +
               "; see pairs.csv).\n";
    }
    if (s.extended > 0) {
        // The chains' lengths differ only because the stopping rule sized
        // them pair by pair: say the range and the typical length.
        std::vector<int> lengths;
        for (const PairRecord& r : records) {
            if (r.has_posterior()) {
                lengths.push_back(r.chain_length);
            }
        }
        std::sort(lengths.begin(), lengths.end());
        // An extended pair implies at least two lengths, so front and back exist. The median is
        // the lower middle one: of 1000, 2000, 4000 and 8000, index (4 - 1) / 2 = 1 gives 2000, a
        // length that some pair really has and not an average.
        out += "Draws per chain, as each pair's stopping rule asked: " + std::to_string(lengths.front()) + " to " +
               std::to_string(lengths.back()) + ", median " + std::to_string(lengths[(lengths.size() - 1) / 2]) +
               " (chain_length in pairs.csv).\n";
    }
    if (!s.posterior) {
        // No chains, no rule to pass.
    } else if (s.not_converged.empty()) {
        out += "Every estimated pair passes the rule " + rule_text() + " over all its parameters.\n";
    } else {
        out += std::to_string(s.not_converged.size()) + " of " + counted(s.done, "estimated pair", "estimated pairs") +
               (s.not_converged.size() == 1 ? " fails" : " fail") + " the rule " + rule_text() + " (marked in the heatmap; see pairs.csv):";
        // Lists the failing pairs in index order, not by how badly they fail, and stops at
        // kNamedFailures. With 13 failures ten are named and the line after them says "... and 3
        // more".
        for (std::size_t k = 0; k < s.not_converged.size() && k < kNamedFailures; ++k) {
            const PairRecord& r = records[static_cast<std::size_t>(s.not_converged[k])];
            out += "\n  " + pair_label(r.index, r.x_name, r.y_name) + ": R-hat " + cmmn::number_or_na(r.worst_rhat, 3) +
                   " (" + r.worst_rhat_name + "), ESS " + cmmn::number_or_na(r.min_ess, 0) + " (" + r.min_ess_name +
                   ")";
        }
        if (s.not_converged.size() > kNamedFailures) {
            out += "\n  ... and " + std::to_string(s.not_converged.size() - kNamedFailures) + " more";
        }
        out += "\nBy rho alone, " + counted(s.rho_not_converged, "pair fails", "pairs fail") + " the rule.\n";
    }
    if (s.unsettled > 0) {
        out += counted(s.unsettled, "pair", "pairs") + " went on after " +
               (s.unsettled == 1 ? "its adaptive stage" : "their adaptive stage") +
               " reached its trial cap without settling (see the warnings in pairs.csv).\n";
    }
    if (s.ml_missing > 0) {
        out += "No ML estimate for " + counted(s.ml_missing, "pair", "pairs") +
               " (on the boundary of the parameter space, or not converged: see the warnings in pairs.csv).\n";
    }
    if (s.nan_cells > 0) {
        out += counted(s.nan_cells, "pair", "pairs") +
               " had cell probabilities that came out not a number (NaN), which rejected proposals: a fault of "
               "the computation; do not use " + (s.nan_cells == 1 ? "its figures" : "their figures") +
               " (see the warnings in pairs.csv).\n";
    }
    const EigenCheck& e = s.eigen;
    std::string over = s.posterior ? "the posterior-median matrix" : "the ML matrix";
    // When items were left out, the eigenvalue belongs to a smaller matrix than the one in the
    // CSV, so the sentence names the items that are not covered.
    if (!e.left_out.empty()) {
        std::vector<std::string> names;
        for (const int k : e.left_out) {
            names.push_back(table.items[static_cast<std::size_t>(k)].name);
        }
        over += " over the " + std::to_string(e.items.size()) + " items whose pairs all have an estimate (left out: " +
                joined(names, ", ") + ")";
    }
    // positive_definite says nothing without eigenvalues, so the text ends here, before the
    // warnings that depend on it.
    if (e.eigenvalues.empty()) {
        out += "No eigenvalue of " + over + ": fewer than 2 items.\n";
        return out;
    }
    out +=
        "Smallest eigenvalue of " + over + ": " + cmmn::number_or_na(e.smallest, 6, std::chars_format::general) + ".\n";
    if (!e.positive_definite) {
        // Covers a smallest eigenvalue that is above 0 but not above the tolerance, for example
        // 1e-16 against 9e-15. Without this the warning would seem to contradict the positive
        // figure printed just before it.
        const std::string rounding =
            e.smallest > 0.0 ? " (its smallest eigenvalue is within rounding error of 0: at most " +
                                   cmmn::number_or_na(e.tolerance, 6, std::chars_format::general) + ")"
                             : std::string();
        // Three endings are possible: the repair was made and is described; it was tried and
        // failed, and its problem follows the warning; or it was not tried because there is no
        // posterior, and the text says that a run with one repairs the matrix.
        out += s.repair.made ? repair_text(table, s.repair)
                             : "Warning: the matrix is not positive definite" + rounding +
                                   "; a factor analysis or structural equation model needs it smoothed (or the "
                                   "offending items reconsidered) first" +
                                   (s.posterior ? std::string() : " (a run with the posterior repairs it)") + ".\n" +
                                   (s.repair.attempted ? "It could not be repaired: " + s.repair.problem + ".\n"
                                                       : std::string());
    }
    return out;
}

std::string matrix_csv(const ItemsTable& table, const std::vector<PairRecord>& records, MatrixFigure figure)
{
    return square_csv(table, rho_matrix(table, records, figure));
}

std::string repaired_csv(const ItemsTable& table, const MatrixRepair& repair)
{
    // The repaired matrix must be full size, with a row for left-out items too, because square_csv
    // takes the row number as the item's place in the table. The empty matrix of a repair that was
    // not made is refused as soon as the table has items.
    if (repair.matrix.size() != table.items.size()) {
        throw std::invalid_argument("matrix outputs: the repair is not of these items");
    }
    return square_csv(table, repair.matrix);
}

namespace {

// pairs.csv's first column names: the kind after the items in a run with
// a pair that is not polychoric.
std::string first_columns(bool with_kind)
{
    // The names must stay in step with the fields that pair_fields writes, in number and order.
    // Both end with a comma, so the caller appends the next column directly.
    return with_kind ? "pair,item_x,item_y,kind,status,N,Kx,Ky," : "pair,item_x,item_y,status,N,Kx,Ky,";
}

// A pairs.csv row's first fields (pair .. Ky, each followed by its comma)
// and its last, the warnings with the reason of a skipped or refused pair.
std::string pair_fields(const PairRecord& r, bool with_kind)
{
    // A category count that is not above 0 is left blank, so it is not taken for a real count. The
    // commas are still written, which keeps the later columns in place.
    return std::to_string(r.index) + "," + csv_field(r.x_name) + "," + csv_field(r.y_name) + "," +
           (with_kind ? r.kind + "," : std::string()) + pair_status_name(r.status) + "," + std::to_string(r.N) + "," + (r.Kx > 0 ? std::to_string(r.Kx) : "") +
           "," + (r.Ky > 0 ? std::to_string(r.Ky) : "") + ",";
}

std::string warnings_field(const PairRecord& r)
{
    std::vector<std::string> warnings;
    // The reason goes first, so it is what a reader sees at the start of the cell. A reason "a"
    // with warnings "b" and "c" becomes the single field "a; b; c".
    if (!r.reason.empty()) {
        warnings.push_back(r.reason);
    }
    warnings.insert(warnings.end(), r.warnings.begin(), r.warnings.end());
    return csv_field(joined(warnings, "; "));
}

// pairs.csv of a run without the posterior: the pair and its ML figures; no
// column that would hold a posterior figure.
std::string ml_pairs_csv(const std::vector<PairRecord>& records)
{
    std::string out = kBom;
    const bool with_kind = mixed(records);
    out += first_columns(with_kind) + "ml_rho,ml_se,G2,df,p,warnings\n";
    for (const PairRecord& r : records) {
        const bool done = r.status == PairStatus::Done;
        // Blanks the figures of a pair that was not estimated, even if its record holds numbers,
        // so that a default value is not read as a result.
        const auto figure = [done](double v) { return done ? cmmn::shortest_or_empty(v) : std::string(); };
        out += pair_fields(r, with_kind) + figure(r.ml_rho) + "," + figure(r.ml_se) + "," + figure(r.G2) + "," +
               (done && r.df > 0 ? std::to_string(r.df) : "") + "," + figure(r.p_G2) + "," + warnings_field(r) +
               "\n";
    }
    return out;
}

}  // namespace

// The flag chooses between two layouts with different columns; it describes the run, not a single
// pair. The rows do not ask whether a given pair has a posterior, so pass true only for a run with
// chains.
std::string pairs_csv(const std::vector<PairRecord>& records, bool posterior)
{
    if (!posterior) {
        return ml_pairs_csv(records);
    }
    std::string out = kBom;
    const bool with_kind = mixed(records);
    // The header and the row below are two separate lists that must be changed together: a column
    // added to one alone shifts every later value under the wrong name.
    out += first_columns(with_kind) + "mean,median,sd,q2.5,q97.5,rhat,ess_bulk,ess_tail,converged,"
           "ml_rho,ml_se,G2,df,p,sampler,chain_length,acceptance_independence,acceptance_walk,warnings\n";
    for (const PairRecord& r : records) {
        const bool done = r.status == PairStatus::Done;
        // Despite its name, this serves the ML and acceptance figures as well: it leaves the field
        // blank unless the pair is Done. Inside the loop it hides the parameter of the same name.
        const auto posterior = [done](double v) { return done ? cmmn::shortest_or_empty(v) : std::string(); };
        out += pair_fields(r, with_kind) + posterior(r.mean) + "," + posterior(r.median) + "," + posterior(r.sd) + "," +
               posterior(r.q025) +
               "," + posterior(r.q975) + "," + posterior(r.rhat) + "," + posterior(r.ess_bulk) + "," +
               posterior(r.ess_tail) + "," + (done ? (r.converged ? "TRUE" : "FALSE") : "") + "," +
               posterior(r.ml_rho) + "," + posterior(r.ml_se) + "," + posterior(r.G2) + "," +
               (done && r.df > 0 ? std::to_string(r.df) : "") + "," + posterior(r.p_G2) + "," +
               (done ? csv_field(r.sampler) : "") + "," + (done ? std::to_string(r.chain_length) : "") + "," +
               posterior(r.acceptance_independence) + "," + posterior(r.acceptance_walk) + "," +
               warnings_field(r) + "\n";
    }
    return out;
}

namespace {

// Describes five streams per pair, so that no two pairs share one. With first = 100, pair 3 has
// stream 100 + 15 = 115 for the adaptive stage and 116 to 119 for the chains. This is only text:
// it must be kept in step with the code that hands out the streams.
std::string streams_text(long long first)
{
    const std::string base = first == 0 ? "" : std::to_string(first) + " + ";
    return "pair p draws from MRG32k3a streams " + base + "5p (adaptive stage) and " + base +
           "5p+1 .. 5p+4 (chains): every result is the same bits whatever the number of threads";
}

}  // namespace

// Shortcut for a caller without a summary. It repeats the eigenvalue check and possibly the
// repair, so use the other overload when a summary is at hand.
std::string matrix_results_json(const ItemsTable& table, const std::vector<PairRecord>& records,
                                const MatrixSettings& settings, const std::string& input_path)
{
    return matrix_results_json(table, records, settings, input_path,
                               summarise_matrix(table, records, settings.repair_min_eigenvalue));
}

// Long on purpose: the JSON object field by field, in the order the file shows them.
std::string matrix_results_json(const ItemsTable& table, const std::vector<PairRecord>& records,
                                const MatrixSettings& settings, const std::string& input_path,
                                const MatrixSummary& s)
{
    const RunSettings& run = settings.run;

    const bool with_kind = mixed(records);
    json items = json::array();
    json continuous = json::array();
    for (const Item& item : table.items) {
        json map = json::array();
        // Categories count from 1 while the codes are stored from 0. Codes 1, 3 and 5 are listed
        // as categories 1, 2 and 3, so code 3 is category 2.
        for (int k = 1; k <= item.K(); ++k) {
            map.push_back({{"code", item.codes[static_cast<std::size_t>(k - 1)]}, {"category", k}});
        }
        items.push_back({{"name", item.name},
                         {"column", item.column},
                         {"answered", item.answered},
                         {"K", item.K()},
                         {"categories", map},
                         {"skipped", item.usable() ? json(nullptr) : json(item.skipped)}});
        if (with_kind) {
            items.back()["continuous"] = item.continuous;
        }
        if (item.continuous) {
            continuous.push_back(item.name);
        }
    }
    json pairs = json::array();
    for (const PairRecord& r : records) {
        pairs.push_back(pair_json(r, with_kind));
    }
    std::vector<std::string> eigen_items;
    std::vector<std::string> left_out;
    for (const int k : s.eigen.items) {
        eigen_items.push_back(table.items[static_cast<std::size_t>(k)].name);
    }
    for (const int k : s.eigen.left_out) {
        left_out.push_back(table.items[static_cast<std::size_t>(k)].name);
    }
    // Starts as an object so that a run with neither chains nor ML writes {} and not null. A
    // matrix that the settings did not ask for has no key at all, unlike the figures of a pair,
    // which turn null.
    json matrices = json::object();
    if (run.mcmc) {
        matrices["median"] = matrix_json(rho_matrix(table, records, MatrixFigure::Median));
        matrices["mean"] = matrix_json(rho_matrix(table, records, MatrixFigure::Mean));
    }
    if (run.ml) {
        matrices["ml"] = matrix_json(rho_matrix(table, records, MatrixFigure::Ml));
    }

    // The default json type keeps object keys sorted, so the order of the fields in this list does
    // not affect the bytes written. The chosen sampler is reported only for closed-form cells;
    // with any other cell method the setting is shown as the walk.
    json doc = {
        {"program", "polychoric-matrix"},
        {"input",
         {{"file", input_path},
          {"encoding", io::encoding_label(table.encoding)},
          {"separator", std::string(1, table.separator)},
          {"respondents", table.respondents},
          {"notes", table.notes},
          {"warnings", table.warnings}}},
        {"settings",
         {{"cells", cmmn::cell_method_name(run.cells)},
          {"sampler", run.cells == cmmn::CellMethodKind::ClosedForm ? MyMCMC::sampler_name(run.sampler) : "walk"},
          {"ml", run.ml},
          {"adaptive_iterations", run.adaptive_iterations},
          {"acceptance_band", {kAcceptanceLow, kAcceptanceHigh}},
          {"max_adaptive_trials", run.max_adaptive_trials},
          {"chains", run.chains},
          {"iterations", run.main_iterations},
          {"missing", "pairwise deletion: each pair uses the respondents who answered both items"},
          {"streams", streams_text(run.first_stream)}}},
        {"items", items},
        {"pairs", pairs},
        {"matrices", matrices},
        {"summary",
         {{"items", s.items},
          {"items_skipped", s.items_skipped},
          {"pairs", s.pairs},
          {"estimated", s.done},
          {"skipped", s.skipped},
          {"refused", s.refused},
          {"not_converged", s.not_converged},
          {"rho_not_converged", s.rho_not_converged},
          {"adaptive_unsettled", s.unsettled},
          {"ml_not_available", s.ml_missing}}},
        {"eigenvalues",
         {{"matrix", run.mcmc ? "median" : "ml"},
          {"items", eigen_items},
          {"left_out", left_out},
          {"values", s.eigen.eigenvalues},
          {"smallest", cmmn::number_or_null(s.eigen.smallest)},
          {"positive_definite", s.eigen.positive_definite}}}};
    // Both additions go into objects made above, so they must come after doc is built. As with the
    // pairs, a purely polychoric run gets neither key.
    if (with_kind) {
        doc["settings"]["continuous"] = continuous;
        doc["summary"]["kinds"] = {
            {"polychoric", s.pairs - s.polyserial - s.pearson}, {"polyserial", s.polyserial}, {"pearson", s.pearson}};
    }
    if (s.repair.attempted) {
        // Only then: a positive definite matrix's document is as it was.
        doc["repair"] = repair_json(table, s.repair);
    }
    if (!run.mcmc) {
        // Only then, as the repair: a run with chains keeps its bytes.
        doc["settings"]["mcmc"] = false;
        doc["summary"]["posterior"] = "none computed: ML only, no chains were run";
    }
    // Item names and the input path may hold bytes that are not valid UTF-8. The replace handler
    // writes the replacement character for them, where the default handler would throw and lose
    // the whole document. Other non-ASCII text is kept as it is, not escaped.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// The one list of names that belong to a run, with their kind and whether these settings produce
// them. A new output must be added both here and in matrix_files, or the two will disagree.
std::vector<OwnName> own_names(const MatrixSettings& settings)
{
    using K = OwnName::Kind;
    return {
        {"matrix.csv", K::Table, settings.run.mcmc},
        {"matrix_mean.csv", K::Table, settings.run.mcmc},
        {"matrix_ml.csv", K::Table, settings.run.ml},
        {kRepairedFileName, K::Table, settings.run.mcmc},  // when the median matrix is not positive definite
        {"pairs.csv", K::Table, true},
        {"results.json", K::Table, true},
        {"heatmap.png", K::Picture, settings.run.mcmc},
        {kJournalName, K::Journal, true},
        {kLockName, K::Lock, true},
    };
}

// Gives the tables these settings can produce, without the picture, the journal and the lock. The
// repaired matrix is listed for any run with chains, because whether it is needed is known only
// after the eigenvalue check; matrix_files may therefore return fewer files.
std::vector<std::string> matrix_file_names(const MatrixSettings& settings)
{
    std::vector<std::string> names;
    for (const OwnName& n : own_names(settings)) {
        if (n.kind == OwnName::Kind::Table && n.written) {
            names.push_back(n.name);
        }
    }
    return names;
}

std::vector<OutputFile> matrix_files(const ItemsTable& table, const std::vector<PairRecord>& records,
                                     const MatrixSettings& settings, const std::string& input_path)
{
    return matrix_files(table, records, settings, input_path,
                        summarise_matrix(table, records, settings.repair_min_eigenvalue));
}

// Returns names with their full contents in memory and leaves the writing to the caller. One
// summary serves both the repaired CSV and results.json, so the matrix in the file and the one in
// the document come from the same repair.
std::vector<OutputFile> matrix_files(const ItemsTable& table, const std::vector<PairRecord>& records,
                                     const MatrixSettings& settings, const std::string& input_path,
                                     const MatrixSummary& s)
{
    std::vector<OutputFile> files;
    if (settings.run.mcmc) {
        files.push_back({"matrix.csv", matrix_csv(table, records, MatrixFigure::Median)});
        files.push_back({"matrix_mean.csv", matrix_csv(table, records, MatrixFigure::Mean)});
    }
    if (settings.run.ml) {
        files.push_back({"matrix_ml.csv", matrix_csv(table, records, MatrixFigure::Ml)});
    }
    // Tests made and not attempted: a failed repair has no matrix to write, and its problem is
    // told in results.json.
    if (s.repair.made) {
        files.push_back({kRepairedFileName, repaired_csv(table, s.repair)});
    }
    files.push_back({"pairs.csv", pairs_csv(records, settings.run.mcmc)});
    files.push_back({"results.json", matrix_results_json(table, records, settings, input_path, s)});
    return files;
}

// Makes sure that the folder exists, opens it, checks the names and tries out a file, in that
// order, since each step needs the one before. Trouble with the folder thus shows here and not
// when the results are written. Throws io::FileError if the path is not a folder or cannot be
// made.
io::OutputFolder prepare_output_folder(const std::string& folder, const std::vector<std::string>& names,
                                       const std::vector<std::string>& keep)
{
    namespace fs = std::filesystem;
    // With an error_code the filesystem calls report failure in ec instead of throwing.
    // create_directories sets it anew, so the test after that call sees its result and not a
    // leftover from the checks before.
    std::error_code ec;
    const fs::path dir(folder);
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
        throw io::FileError(folder + ": not a folder; the output folder must be a folder (it is made if missing)");
    }
    if (!fs::exists(dir, ec)) {
        // Also makes missing parent folders, so "out/run1" works when "out" does not exist yet.
        fs::create_directories(dir, ec);
        if (ec) {
            throw io::FileError(folder + ": the output folder cannot be made: " + ec.message());
        }
    }
    io::OutputFolder out = io::OutputFolder::open(folder);
    // The names are checked before the probe is opened, so an exception from a check leaves the
    // folder without a trial file.
    for (const std::string& name : names) {
        out.check_own_name(name, keep);
    }
    // front() on an empty list is undefined, so a call without names opens the folder but does not
    // try a file in it.
    if (!names.empty()) {
        io::SafeFile probe(out, names.front());  // discarded unwritten: only the folder is tried
    }
    return out;
}

}  // namespace polychoric::matrix
