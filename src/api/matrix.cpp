#include "api/matrix.hpp"

#include <mutex>
#include <set>

#include "api/items_table.hpp"
#include "api/pump.hpp"
#include "matrix/matrix_run.hpp"

namespace polychoric::api {

namespace {

// A name the items reader would take as it is: not empty, no blanks around
// it (the reader drops them), no line ends or other control characters.
void check_names(const std::vector<std::string>& names)
{
    std::set<std::string> seen;
    for (std::size_t j = 0; j < names.size(); ++j) {
        const std::string& n = names[j];
        const InputError::Where where{.column = static_cast<int>(j + 1), .item = n};
        const std::string which = "item " + std::to_string(j + 1);
        if (n.empty()) {
            throw InputError(which + " has no name; expected a name for every item", where);
        }
        for (const char c : n) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                throw InputError(which + " (\"" + n + "\"): expected a name without line ends or control characters",
                                 where);
            }
        }
        if (n.front() == ' ' || n.back() == ' ') {
            throw InputError(which + " (\"" + n + "\"): expected a name without blanks at its ends", where);
        }
        if (!seen.insert(n).second) {
            throw InputError(which + " (\"" + n + "\"): another item has this name; expected different names",
                             where);
        }
    }
}

// The array as the CSV text the items reader takes, so that the table is
// exactly the one polychoric-matrix reads from a file of these codes.
DataFile as_csv(const ItemsInput& in)
{
    const std::size_t m = in.names.size();
    DataFile file;
    file.name = "items.csv";
    for (std::size_t j = 0; j < m; ++j) {
        file.bytes += (j == 0 ? "" : ",") + matrix::csv_field(in.names[j]);
    }
    file.bytes += '\n';
    for (int r = 0; r < in.respondents; ++r) {
        for (std::size_t j = 0; j < m; ++j) {
            if (j > 0) {
                file.bytes += ',';
            }
            const int code = in.codes[static_cast<std::size_t>(r) * m + j];
            if (!(in.missing && code == *in.missing)) {
                file.bytes += std::to_string(code);
            }
        }
        file.bytes += '\n';
    }
    return file;
}

matrix::ItemsTable read_table(const ItemsInput& in)
{
    if (in.names.size() < 2) {
        throw InputError("expected at least 2 items, found " + std::to_string(in.names.size()));
    }
    if (in.respondents < 1) {
        throw InputError("expected at least one respondent, found " + std::to_string(in.respondents));
    }
    if (in.codes.size() != static_cast<std::size_t>(in.respondents) * in.names.size()) {
        throw InputError("expected " + std::to_string(in.respondents) + " x " + std::to_string(in.names.size()) +
                         " codes (respondents x items), found " + std::to_string(in.codes.size()));
    }
    check_names(in.names);
    try {
        matrix::TableOptions options;
        options.separator = ',';
        return matrix::read_items_table(as_csv(in), options);
    } catch (const matrix::ItemsError& e) {
        // The text handed to the reader is the library's own, not a file the
        // caller knows: its line 1 is the names, line r + 1 respondent r, and
        // its columns the items'.
        const int respondent = e.line() > 1 ? e.line() - 1 : 0;
        const auto column = static_cast<std::size_t>(e.column());
        throw InputError((respondent > 0 ? "respondent " + std::to_string(respondent) + ": " : std::string()) +
                             e.problem(),
                         InputError::Where{.column = e.column(),
                                           .item = column >= 1 && column <= in.names.size() ? in.names[column - 1]
                                                                                           : std::string(),
                                           .row = respondent});
    }
}

using Square = matrix::SquareMatrix;

template <class T>
std::vector<std::vector<T>> square(std::size_t m, T value)
{
    return std::vector<std::vector<T>>(m, std::vector<T>(m, value));
}

void fill(MatrixResult& out)
{
    const std::size_t m = out.table.items.size();
    out.median = matrix::rho_matrix(out.table, out.records, matrix::MatrixFigure::Median);
    out.mean = matrix::rho_matrix(out.table, out.records, matrix::MatrixFigure::Mean);
    out.ml = matrix::rho_matrix(out.table, out.records, matrix::MatrixFigure::Ml);
    out.se = square(m, kNA);
    out.lower = square(m, kNA);
    out.upper = square(m, kNA);
    out.n = square(m, 0);
    out.converged = square(m, false);
    for (std::size_t j = 0; j < m; ++j) {
        if (out.table.items[j].usable()) {
            out.se[j][j] = 0.0;
            out.lower[j][j] = 1.0;
            out.upper[j][j] = 1.0;
            out.converged[j][j] = true;
        }
        out.n[j][j] = out.table.items[j].answered;
    }
    for (const matrix::PairRecord& r : out.records) {
        const auto i = static_cast<std::size_t>(r.i);
        const auto j = static_cast<std::size_t>(r.j);
        out.n[i][j] = out.n[j][i] = r.N;
        if (r.status == matrix::PairStatus::Done) {
            out.se[i][j] = out.se[j][i] = r.sd;
            out.lower[i][j] = out.lower[j][i] = r.q025;
            out.upper[i][j] = out.upper[j][i] = r.q975;
            out.converged[i][j] = out.converged[j][i] = r.converged;
        }
    }
    out.summary = matrix::summarise_matrix(out.table, out.records);
    out.eigen = out.summary.eigen;
}

// Counts the finished pairs for the caller (run_matrix serialises these calls).
class EventSink final : public matrix::PairSink {
public:
    EventSink(detail::Pump& pump, int total) : pump_(pump), total_(total) {}
    void finished(const matrix::PairRecord& record) override
    {
        ++done_;
        pump_.post(Progress{Stage::Pairs, done_, total_, -1, 0, record.index});
    }

private:
    detail::Pump& pump_;
    long long total_;
    long long done_ = 0;
};

}  // namespace

matrix::ItemsTable detail::items_table(const ItemsInput& input) { return read_table(input); }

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
    out.table = read_table(input);
    const matrix::PairList pairs = matrix::list_pairs(out.table);
    out.warnings = out.table.warnings;
    out.warnings.insert(out.warnings.end(), pairs.warnings.begin(), pairs.warnings.end());
    if (cancel.cancelled()) {
        throw Cancelled();
    }
    const matrix::MatrixSettings ms = matrix_settings(settings);
    detail::Pump pump(progress, cancel);
    pump.run([&]() {
        EventSink sink(pump, static_cast<int>(pairs.pairs.size()));
        matrix::MatrixResult r = matrix::run_matrix(out.table, pairs, ms, sink, {}, &pump.stop());
        out.records = std::move(r.records);
    });
    for (const matrix::PairRecord& r : out.records) {
        if (r.status == matrix::PairStatus::Refused) {
            out.warnings.push_back(r.reason);
        }
        out.warnings.insert(out.warnings.end(), r.warnings.begin(), r.warnings.end());
    }
    fill(out);
    return out;
}

}  // namespace polychoric::api
