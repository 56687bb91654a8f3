/*
 * Checks that a flat vector of counts fits its table's shape, narrows the counts to int and passes
 * them to the ML fit, whose result comes back as plain values. The text functions convert such a
 * result back for the ML code to format, without fitting again.
 */
#include "api/ml.hpp"

#include "api/detail/convert.hpp"
#include "ml/ml_report.hpp"
#include "ml/table_likelihood.hpp"

namespace polychoric::api {

MlResult ml_table(int rows, int cols, const std::vector<long long>& counts)
{
    // Signs are tested first, since a negative size would wrap in the cast; the product is taken
    // in size_t so that it cannot overflow an int.
    if (rows < 0 || cols < 0 || counts.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)) {
        throw InputError("expected a table of " + std::to_string(rows) + " x " + std::to_string(cols) +
                         " counts, found " + std::to_string(counts.size()));
    }
    ml::Table t;
    t.Kx = rows;
    t.Ky = cols;
    t.counts.reserve(counts.size());
    for (const long long n : counts) {
        // The fit judges the counts (a negative one makes the table invalid);
        // only one beyond an int cannot reach it.
        if (n < -2147483647 - 1 || n > 2147483647) {
            throw InputError("a count of " + std::to_string(n) + "; expected whole numbers of at most 2147483647");
        }
        t.counts.push_back(static_cast<int>(n));
    }
    return detail::ml_result(ml::fit(t));
}

std::string ml_text(const MlResult& r) { return ml::ml_text(detail::core_ml(r)); }

std::string ml_line(const MlResult& r) { return ml::ml_line(detail::core_ml(r)); }

}  // namespace polychoric::api
