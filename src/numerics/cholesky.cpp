#include "numerics/cholesky.hpp"

#include <cmath>
#include <cstddef>

namespace cmmn {

namespace {

std::size_t at(int r, int c, int cols)
{
    return static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c);
}

}  // namespace

bool cholesky_in_place(std::vector<double>& m, int n, double min_pivot_ratio)
{
    for (int j = 0; j < n; ++j) {
        double d = m[at(j, j, n)];
        const double scale = d;
        for (int k = 0; k < j; ++k) {
            d -= m[at(j, k, n)] * m[at(j, k, n)];
        }
        if (!(d > min_pivot_ratio * scale) || !std::isfinite(d)) {
            return false;
        }
        const double l = std::sqrt(d);
        m[at(j, j, n)] = l;
        for (int i = j + 1; i < n; ++i) {
            double s = m[at(i, j, n)];
            for (int k = 0; k < j; ++k) {
                s -= m[at(i, k, n)] * m[at(j, k, n)];
            }
            m[at(i, j, n)] = s / l;
        }
    }
    return true;
}

std::vector<double> cholesky_solve(const std::vector<double>& l, int n, std::vector<double> x)
{
    for (int i = 0; i < n; ++i) {
        double s = x[static_cast<std::size_t>(i)];
        for (int k = 0; k < i; ++k) {
            s -= l[at(i, k, n)] * x[static_cast<std::size_t>(k)];
        }
        x[static_cast<std::size_t>(i)] = s / l[at(i, i, n)];
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = x[static_cast<std::size_t>(i)];
        for (int k = i + 1; k < n; ++k) {
            s -= l[at(k, i, n)] * x[static_cast<std::size_t>(k)];
        }
        x[static_cast<std::size_t>(i)] = s / l[at(i, i, n)];
    }
    return x;
}

}  // namespace cmmn
