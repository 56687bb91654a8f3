/*
 * Runs all listed pairs of items and turns their records into symmetric matrices, a summary and
 * warnings; a finished result can later be turned back into output files. run_matrix checks the
 * settings, builds the item table and the pair list, then runs the pairs inside a Pump, with an
 * EventSink posting an event as each pair finishes. Only after the pump returns does fill derive
 * the matrices from the records. matrix_files converts the public result to the core's table and
 * records, so it runs no pair again.
 */
#include "api/matrix.hpp"

#include <mutex>

#include "api/detail/convert.hpp"
#include "api/detail/core.hpp"
#include "api/detail/items_table.hpp"
#include "api/detail/pump.hpp"
#include "matrix/matrix_run.hpp"

namespace polychoric::api {

namespace {

template <class T>
std::vector<std::vector<T>> square(std::size_t m, T value)
{
    return std::vector<std::vector<T>>(m, std::vector<T>(m, value));
}

// The matrices and the summary of the records, as the program's files give them.
void fill(MatrixResult& out, const matrix::ItemsTable& table, const std::vector<matrix::PairRecord>& records,
          const matrix::MatrixSettings& settings)
{
    const std::size_t m = table.items.size();
    out.median = matrix::rho_matrix(table, records, matrix::MatrixFigure::Median);
    out.mean = matrix::rho_matrix(table, records, matrix::MatrixFigure::Mean);
    out.ml = matrix::rho_matrix(table, records, matrix::MatrixFigure::Ml);
    // Cells start as not available: a pair that is not Done keeps NaN for its deviation and
    // bounds, and false for converged.
    out.se = square(m, kNA);
    out.lower = square(m, kNA);
    out.upper = square(m, kNA);
    out.n = square(m, 0);
    out.converged = square(m, false);
    for (std::size_t j = 0; j < m; ++j) {
        // A usable item correlates 1 with itself without uncertainty, hence deviation 0 and both
        // bounds 1. An unusable item keeps NaN there, though its answered count is still given.
        if (table.items[j].usable()) {
            out.se[j][j] = 0.0;
            out.lower[j][j] = 1.0;
            out.upper[j][j] = 1.0;
            out.converged[j][j] = true;
        }
        out.n[j][j] = table.items[j].answered;
    }
    for (const matrix::PairRecord& r : records) {
        const auto i = static_cast<std::size_t>(r.i);
        const auto j = static_cast<std::size_t>(r.j);
        // Set before the status is looked at, so a skipped or refused pair still shows its count.
        // Each figure goes to both triangles: a pair with i = 0 and j = 2 fills [0][2] and [2][0].
        out.n[i][j] = out.n[j][i] = r.N;
        if (r.status == matrix::PairStatus::Done) {
            out.se[i][j] = out.se[j][i] = r.sd;
            out.lower[i][j] = out.lower[j][i] = r.q025;
            out.upper[i][j] = out.upper[j][i] = r.q975;
            out.converged[i][j] = out.converged[j][i] = r.converged;
        }
    }
    const matrix::MatrixSummary summary = matrix::summarise_matrix(table, records, settings.repair_min_eigenvalue);
    out.summary = detail::summary_of(summary);
    // Must follow the assignment of out.summary, which replaces the whole struct and would wipe
    // the text.
    out.summary.text = matrix::summary_text(table, records, summary);
    out.eigen = out.summary.eigen;
    out.records.clear();
    for (const matrix::PairRecord& r : records) {
        out.records.push_back(detail::record_of(r));
    }
}

// Counts the finished pairs for the caller (run_matrix serialises these calls).
class EventSink final : public matrix::PairSink {
public:
    EventSink(detail::Pump& pump, int total) : pump_(pump), total_(total) {}
    void finished(const matrix::PairRecord& record) override
    {
        ++done_;
        // done counts finished pairs while pair names the one that finished: if the pair of index
        // 5 ends first, the event has done 1 and pair 5.
        pump_.post(Progress{.stage = Stage::Pairs, .done = done_, .total = total_, .pair = record.index});
    }

private:
    detail::Pump& pump_;
    long long total_;
    long long done_ = 0;
};

}  // namespace


MatrixResult run_matrix(const ItemsInput& input, const Settings& settings, const ProgressCallback& progress,
                        const CancelFlag& cancel)
{
    // As polychoric-matrix does at its start: each pair allocates and frees
    // the same large arrays on the pool's threads, and glibc would hand the
    // freed memory back to the system after every pair only to fault it in
    // again (measured from Python: 20 times the page faults, a quarter more
    // processor time). The process keeps a few tens of MB instead.
    static std::once_flag keep_memory;
    std::call_once(keep_memory, matrix::keep_memory_between_pairs);
    check_settings(settings);
    MatrixResult out;
    const matrix::ItemsTable table = detail::items_table(input);
    detail::set_items(out, table);
    const matrix::PairList pairs = matrix::list_pairs(table);
    out.warnings = table.warnings;
    out.warnings.insert(out.warnings.end(), pairs.warnings.begin(), pairs.warnings.end());
    // A cancel that is already set ends the call here, before any pair starts.
    if (cancel.cancelled()) {
        throw Cancelled();
    }
    const matrix::MatrixSettings ms = matrix_settings(settings);
    std::vector<matrix::PairRecord> records;
    detail::Pump pump(progress, cancel);
    pump.run([&]() {
        EventSink sink(pump, static_cast<int>(pairs.pairs.size()));
        matrix::MatrixResult r = matrix::run_matrix(table, pairs, ms, sink, {}, &pump.stop());
        records = std::move(r.records);
    });
    for (const matrix::PairRecord& r : records) {
        // A refused pair's reason comes just ahead of that pair's own warnings, after those of the
        // items and the pair list.
        if (r.status == matrix::PairStatus::Refused) {
            out.warnings.push_back(r.reason);
        }
        out.warnings.insert(out.warnings.end(), r.warnings.begin(), r.warnings.end());
    }
    fill(out, table, records, ms);
    return out;
}

std::vector<OutputFile> matrix_files(const MatrixResult& result, const Settings& settings,
                                     const std::string& input_path)
{
    std::vector<matrix::PairRecord> records;
    for (const PairRecord& r : result.records) {
        records.push_back(detail::core_record(r));
    }
    std::vector<OutputFile> out;
    // The loop keeps the returned vector alive, so each name and its bytes can be moved out rather
    // than copied.
    for (matrix::OutputFile& f :
         matrix::matrix_files(detail::core_table(result), records, matrix_settings(settings), input_path)) {
        out.push_back(OutputFile{std::move(f.name), std::move(f.bytes)});
    }
    return out;
}

}  // namespace polychoric::api
