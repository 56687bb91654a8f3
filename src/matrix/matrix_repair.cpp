/*
 * Turns the pairs' records into a weighted nearest-correlation problem, has the numerics routine
 * solve it, and puts the answer back in the table's places. Two numberings are in play: positions
 * in the table, and compact positions 0 to n - 1 over the items kept, with out.items mapping the
 * second to the first. The items must therefore be chosen before the input is built, and that
 * input is kept until the fit is read, because it tells estimated pairs from filled ones.
 */
#include "matrix/matrix_repair.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "matrix/matrix_outputs.hpp"
#include "numerics/nearest_correlation.hpp"

namespace polychoric::matrix {

namespace {

// Takes a copy, so the sort leaves the caller's vector alone. The vector must not be empty. An
// even count averages the middle two: 0.1, 0.2, 0.4, 0.8 gives k = 2 and 0.5 * (0.2 + 0.4) = 0.3.
double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t k = v.size() / 2;
    return v.size() % 2 == 1 ? v[k] : 0.5 * (v[k - 1] + v[k]);
}

// The repair's items: the usable ones with an estimated pair.
std::vector<int> repair_items(const ItemsTable& table, const std::vector<PairRecord>& records)
{
    std::vector<bool> estimated(table.items.size(), false);
    for (const PairRecord& r : records) {
        if (r.status == PairStatus::Done && std::isfinite(r.median)) {
            estimated[static_cast<std::size_t>(r.i)] = estimated[static_cast<std::size_t>(r.j)] = true;
        }
    }
    std::vector<int> items;
    // Going up the table keeps the list increasing, so x < y in compact positions also means a
    // lower table position; the (i < j) order of filled rests on this.
    for (std::size_t k = 0; k < table.items.size(); ++k) {
        if (table.items[k].usable() && estimated[k]) {
            items.push_back(static_cast<int>(k));
        }
    }
    return items;
}

// The routine's input over the items, row after row: the medians (NaN for a
// pair without one), the weights 1 / sd (0 there), and the sd each weight
// stands for.
struct Weighted {
    std::vector<double> a;
    std::vector<double> h;
    std::vector<double> sd;
};

Weighted weighted(const std::vector<PairRecord>& records, const SquareMatrix& median, const std::vector<int>& items,
                  std::size_t m)
{
    const int n = static_cast<int>(items.size());
    // The inverse of items: table position to compact position, -1 for an item left out.
    std::vector<int> position(m, -1);
    for (int x = 0; x < n; ++x) {
        position[static_cast<std::size_t>(items[x])] = x;
    }
    std::vector<double> sds;
    for (const PairRecord& r : records) {
        if (r.status == PairStatus::Done && std::isfinite(r.median) && std::isfinite(r.sd) && r.sd > 0.0) {
            sds.push_back(r.sd);
        }
    }
    // A pair's sd that is no positive number (a chain that never moved) says
    // nothing of its precision: it takes the typical pair's. And none weighs
    // more than ten times the typical pair, so that one degenerate pair does
    // not pin the rest.
    const double typical = sds.empty() ? 1.0 : median_of(sds);
    // With typical 0.05 the floor is 0.005: an sd of 0.001 counts as 0.005 and weighs 200 instead
    // of 1000, while a NaN sd counts as 0.05 and weighs 20.
    const auto sd_of = [typical](double sd) {
        return std::max(std::isfinite(sd) && sd > 0.0 ? sd : typical, typical / 10.0);
    };
    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    // The starting values are already right for the diagonal (a is 1, weight 0) and for pairs
    // without an estimate (weight 0, no sd); the loops below overwrite the rest.
    Weighted w{std::vector<double>(cells, 1.0), std::vector<double>(cells, 0.0),
               std::vector<double>(cells, MatrixRepair::kNA)};
    for (int x = 0; x < n; ++x) {
        for (int y = 0; y < n; ++y) {
            if (x != y) {
                w.a[static_cast<std::size_t>(x * n + y)] =
                    median[static_cast<std::size_t>(items[x])][static_cast<std::size_t>(items[y])];
            }
        }
    }
    for (const PairRecord& r : records) {
        const int x = position[static_cast<std::size_t>(r.i)];
        const int y = position[static_cast<std::size_t>(r.j)];
        // A NaN left in a marks a pair without a median; skipping it keeps its weight at 0.
        if (x < 0 || y < 0 || !std::isfinite(w.a[static_cast<std::size_t>(x * n + y)])) {
            continue;
        }
        const double sd = sd_of(r.sd);
        w.h[static_cast<std::size_t>(x * n + y)] = w.h[static_cast<std::size_t>(y * n + x)] = 1.0 / sd;
        // Written only at the record's own (i, j), not mirrored like the weight: read_fit looks at
        // cells with x < y, so it counts on i < j in the records.
        w.sd[static_cast<std::size_t>(x * n + y)] = sd;
    }
    return w;
}

// The routine's answer in the items' places, and how far it moved the pairs.
void read_fit(const cmmn::NearestCorrelation& fit, const Weighted& w, MatrixRepair& out)
{
    const int n = static_cast<int>(out.items.size());
    double squares = 0.0;
    out.largest_change = 0.0;
    for (int x = 0; x < n; ++x) {
        for (int y = 0; y < n; ++y) {
            const std::size_t k = static_cast<std::size_t>(x * n + y);
            out.matrix[static_cast<std::size_t>(out.items[x])][static_cast<std::size_t>(out.items[y])] = fit.x[k];
            // The matrix is filled in full, but each pair is counted once, from the upper
            // triangle.
            if (x >= y) {
                continue;
            }
            // The test is on the input, since after the fit this cell has a value whether or not
            // the pair was estimated.
            if (!std::isfinite(w.a[k])) {
                out.filled.emplace_back(out.items[x], out.items[y]);
                continue;
            }
            const double change = std::fabs(fit.x[k] - w.a[k]);
            // The second condition lets the first estimated pair in even when it did not move, so
            // a pair is named whenever one was estimated. Among equal changes the first stays.
            if (change > out.largest_change || out.largest_i < 0) {
                out.largest_change = change;
                out.largest_i = out.items[x];
                out.largest_j = out.items[y];
            }
            // Uses the sd behind the weight, after the floor and the substitution, not the
            // record's raw one. Two pairs moved by 0.06 and 0.08 with sd 0.02 add 9 and 16, which
            // makes 5 sds in all.
            squares += (change / w.sd[k]) * (change / w.sd[k]);
        }
    }
    out.change_in_sds = std::sqrt(squares);
    out.smallest_eigenvalue = fit.smallest_eigenvalue;
    out.method = cmmn::nearest_method_name(fit.method);
    out.iterations = fit.iterations;
    out.converged = fit.converged;
    out.complementarity = fit.complementarity;
    out.dual_infeasibility = fit.dual_infeasibility;
}

}  // namespace

MatrixRepair repair_matrix(const ItemsTable& table, const std::vector<PairRecord>& records, double min_eigenvalue)
{
    MatrixRepair out;
    out.attempted = true;
    out.min_eigenvalue = min_eigenvalue;
    const std::size_t m = table.items.size();
    const SquareMatrix median = rho_matrix(table, records, MatrixFigure::Median);
    // Filled with NaN at full size first, so an early return still leaves a matrix of the table's
    // shape, and items left out keep their NaN rows and columns.
    out.matrix.assign(m, std::vector<double>(m, MatrixRepair::kNA));
    out.items = repair_items(table, records);
    const int n = static_cast<int>(out.items.size());
    if (n < 2) {
        out.problem = "fewer than 2 items have an estimated pair";
        return out;
    }
    const Weighted w = weighted(records, median, out.items, m);
    cmmn::NearestCorrelation fit;
    try {
        cmmn::NearestCorrelationOptions options;
        options.min_eigenvalue = min_eigenvalue;
        fit = cmmn::nearest_correlation(n, w.a, w.h, options);
    } catch (const std::invalid_argument& e) {
        // Here made stays false and the matrix all NaN; items still lists what the repair was
        // tried over.
        out.problem = e.what();
        return out;
    } catch (const std::runtime_error& e) {
        out.problem = e.what();
        return out;
    }
    read_fit(fit, w, out);
    out.made = true;
    return out;
}

}  // namespace polychoric::matrix
