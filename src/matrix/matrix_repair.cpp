#include "matrix/matrix_repair.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "matrix/matrix_outputs.hpp"
#include "numerics/nearest_correlation.hpp"

namespace polychoric::matrix {

namespace {

double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t k = v.size() / 2;
    return v.size() % 2 == 1 ? v[k] : 0.5 * (v[k - 1] + v[k]);
}

}  // namespace

// Long on purpose: the weights, the routine's call and what its answer says,
// item by item, in one pass.
MatrixRepair repair_matrix(const ItemsTable& table, const std::vector<PairRecord>& records, double min_eigenvalue)
{
    MatrixRepair out;
    out.attempted = true;
    out.min_eigenvalue = min_eigenvalue;
    const std::size_t m = table.items.size();
    const SquareMatrix median = rho_matrix(table, records, MatrixFigure::Median);
    out.matrix.assign(m, std::vector<double>(m, MatrixRepair::kNA));

    std::vector<bool> estimated(m, false);
    std::vector<double> sds;
    for (const PairRecord& r : records) {
        if (r.status == PairStatus::Done && std::isfinite(r.median)) {
            estimated[static_cast<std::size_t>(r.i)] = estimated[static_cast<std::size_t>(r.j)] = true;
            if (std::isfinite(r.sd) && r.sd > 0.0) {
                sds.push_back(r.sd);
            }
        }
    }
    std::vector<int> position(m, -1);
    for (std::size_t k = 0; k < m; ++k) {
        if (table.items[k].usable() && estimated[k]) {
            position[k] = static_cast<int>(out.items.size());
            out.items.push_back(static_cast<int>(k));
        }
    }
    const int n = static_cast<int>(out.items.size());
    if (n < 2) {
        out.problem = "fewer than 2 items have an estimated pair";
        return out;
    }
    // A pair's sd that is no positive number (a chain that never moved) says
    // nothing of its precision: it takes the typical pair's. And none weighs
    // more than ten times the typical pair, so that one degenerate pair does
    // not pin the rest.
    const double typical = sds.empty() ? 1.0 : median_of(sds);
    const auto weight = [typical](double sd) {
        return 1.0 / std::max(std::isfinite(sd) && sd > 0.0 ? sd : typical, typical / 10.0);
    };
    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::vector<double> a(cells, 1.0);
    std::vector<double> h(cells, 0.0);
    std::vector<double> sd_used(cells, MatrixRepair::kNA);
    for (int x = 0; x < n; ++x) {
        for (int y = 0; y < n; ++y) {
            if (x != y) {
                a[static_cast<std::size_t>(x * n + y)] =
                    median[static_cast<std::size_t>(out.items[x])][static_cast<std::size_t>(out.items[y])];
            }
        }
    }
    for (const PairRecord& r : records) {
        const int x = position[static_cast<std::size_t>(r.i)];
        const int y = position[static_cast<std::size_t>(r.j)];
        if (x < 0 || y < 0 || !std::isfinite(a[static_cast<std::size_t>(x * n + y)])) {
            continue;
        }
        const double w = weight(r.sd);
        h[static_cast<std::size_t>(x * n + y)] = h[static_cast<std::size_t>(y * n + x)] = w;
        sd_used[static_cast<std::size_t>(x * n + y)] = 1.0 / w;
    }

    cmmn::NearestCorrelation fit;
    try {
        cmmn::NearestCorrelationOptions options;
        options.min_eigenvalue = min_eigenvalue;
        fit = cmmn::nearest_correlation(n, a, h, options);
    } catch (const std::invalid_argument& e) {
        out.problem = e.what();
        return out;
    } catch (const std::runtime_error& e) {
        out.problem = e.what();
        return out;
    }

    double squares = 0.0;
    out.largest_change = 0.0;
    for (int x = 0; x < n; ++x) {
        for (int y = 0; y < n; ++y) {
            const std::size_t k = static_cast<std::size_t>(x * n + y);
            const auto i = static_cast<std::size_t>(out.items[x]);
            const auto j = static_cast<std::size_t>(out.items[y]);
            out.matrix[i][j] = fit.x[k];
            if (x >= y) {
                continue;
            }
            if (!std::isfinite(a[k])) {
                out.filled.emplace_back(out.items[x], out.items[y]);
                continue;
            }
            const double change = std::fabs(fit.x[k] - a[k]);
            if (change > out.largest_change || out.largest_i < 0) {
                out.largest_change = change;
                out.largest_i = out.items[x];
                out.largest_j = out.items[y];
            }
            squares += (change / sd_used[k]) * (change / sd_used[k]);
        }
    }
    out.change_in_sds = std::sqrt(squares);
    out.smallest_eigenvalue = fit.smallest_eigenvalue;
    out.method = cmmn::nearest_method_name(fit.method);
    out.iterations = fit.iterations;
    out.converged = fit.converged;
    out.complementarity = fit.complementarity;
    out.dual_infeasibility = fit.dual_infeasibility;
    out.made = true;
    return out;
}

}  // namespace polychoric::matrix
