/*
 * Draws synthetic questionnaire answers and lays them out as CSV text. simulate_items checks its
 * settings, factors the correlations with cholesky, settles the cut points, places the generator
 * by the seed and then goes through the respondents one by one, latent values first and missing
 * marks second. That order of draws is part of the result: changing it changes the answers a seed
 * gives. items_csv takes the finished answers, in which code 0 marks a missing one.
 */
#include "matrix/simulate.hpp"

#include <cmath>
#include <stdexcept>

#include "matrix/items_table.hpp"
#include "numerics/cholesky.hpp"
#include "numerics/normal_quantile.hpp"
#include "random/rnp2to191.hpp"

namespace polychoric::matrix {

namespace {

constexpr int kMaxCategories = 50;
constexpr int kStreamBase = 127;  // 2^127 = 2^27 blocks of 2^100 steps

}  // namespace

std::vector<std::vector<double>> cholesky(const std::vector<std::vector<double>>& a)
{
    const std::size_t n = a.size();
    for (const auto& row : a) {
        if (row.size() != n) {
            throw std::invalid_argument("cholesky: the matrix is not square");
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            // Compared exactly, with no tolerance, so a matrix that is symmetric only up to
            // rounding is refused. A NaN off the diagonal differs from itself and is refused here
            // too.
            if (a[i][j] != a[j][i]) {
                throw std::invalid_argument("cholesky: the matrix is not symmetric");
            }
        }
    }
    std::vector<double> m(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            m[i * n + j] = a[i][j];
        }
    }
    if (!cmmn::cholesky_in_place(m, static_cast<int>(n))) {
        throw std::invalid_argument("cholesky: the matrix is not positive definite");
    }
    std::vector<std::vector<double>> L(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        // Only the lower triangle is taken from m; the zeros above the diagonal come from how L
        // was built, not from the factorization.
        for (std::size_t j = 0; j <= i; ++j) {
            L[i][j] = m[i * n + j];
        }
    }
    return L;
}

SimulatedItems simulate_items(const SimulationSettings& s)
{
    const std::size_t p = s.correlation.size();
    if (p == 0 || s.categories.size() != p) {
        throw std::invalid_argument("simulate_items: expected one number of categories per row of the correlations");
    }
    for (std::size_t i = 0; i < p; ++i) {
        if (s.correlation[i].size() != p || s.correlation[i][i] != 1.0) {
            throw std::invalid_argument("simulate_items: expected a correlation matrix with ones on the diagonal");
        }
    }
    // The range is tested in negated form so that a NaN rate, which fails both comparisons, is
    // refused.
    if (s.respondents < 0 || !(s.missing_rate >= 0.0 && s.missing_rate < 1.0)) {
        throw std::invalid_argument("simulate_items: expected respondents >= 0 and a missing rate in [0, 1)");
    }
    if (!s.names.empty() && s.names.size() != p) {
        throw std::invalid_argument("simulate_items: expected one name per item");
    }
    if (!s.thresholds.empty() && s.thresholds.size() != p) {
        throw std::invalid_argument("simulate_items: expected thresholds for every item or for none");
    }
    const auto L = cholesky(s.correlation);

    SimulatedItems out;
    for (std::size_t i = 0; i < p; ++i) {
        const int K = s.categories[i];
        if (K < 2 || K > kMaxCategories) {
            throw std::invalid_argument("simulate_items: expected 2 to 50 categories per item");
        }
        out.names.push_back(s.names.empty() ? "I" + std::to_string(i + 1) : s.names[i]);
        std::vector<double> thresholds;
        if (s.thresholds.empty()) {
            for (int k = 1; k < K; ++k) {
                // With K = 4 the cuts are the quantiles of 0.25, 0.5 and 0.75. The diagonal was
                // checked to be 1, so each latent value has variance 1 and these cuts do give
                // equal probabilities.
                thresholds.push_back(cmmn::normal_quantile(static_cast<double>(k) / K));
            }
        } else {
            thresholds = s.thresholds[i];
            if (thresholds.size() != static_cast<std::size_t>(K - 1)) {
                throw std::invalid_argument("simulate_items: expected categories - 1 thresholds per item");
            }
            for (std::size_t k = 1; k < thresholds.size(); ++k) {
                if (!(thresholds[k - 1] < thresholds[k])) {
                    throw std::invalid_argument("simulate_items: expected increasing thresholds");
                }
            }
        }
        out.thresholds.push_back(std::move(thresholds));
        out.codes.emplace_back(static_cast<std::size_t>(s.respondents), 0);
    }

    rnp2to191::RNP2to191 rng;
    rng.Jump2toj(kStreamBase);
    // Each set bit b of the seed adds 2^b blocks: seed 5 has bits 0 and 2, so it jumps 2^100 and
    // then 2^102 steps, 5 blocks past the base.
    for (int b = 0; b < 32; ++b) {
        if ((s.seed >> b) & 1u) {
            rng.Jump2toj(100 + b);
        }
    }
    std::vector<double> z(p);
    for (int r = 0; r < s.respondents; ++r) {
        for (double& v : z) {
            v = rng.normal();
        }
        for (std::size_t i = 0; i < p; ++i) {
            double latent = 0.0;
            // L is lower triangular, so the sum stops at i. For two items correlated 0.5 the
            // second row of L is about (0.5, 0.866), and z = (1, -1) gives -0.366.
            for (std::size_t k = 0; k <= i; ++k) {
                latent += L[i][k] * z[k];
            }
            // Counts the cuts below the latent value: cuts -1, 0, 1 and a latent 0.5 give 1 + 2 =
            // 3. A value equal to a cut stays in the lower category.
            int category = 1;
            for (const double cut : out.thresholds[i]) {
                category += latent > cut ? 1 : 0;
            }
            out.codes[i][static_cast<std::size_t>(r)] = category;
        }
        for (std::size_t i = 0; i < p; ++i) {
            if (rng.uni() < s.missing_rate) {
                out.codes[i][static_cast<std::size_t>(r)] = 0;
            }
        }
    }
    return out;
}

std::string items_csv(const SimulatedItems& items, const CsvStyle& style)
{
    const char sep = style.separator;
    std::string text;
    if (style.id_column) {
        text += "id";
    }
    for (std::size_t i = 0; i < items.names.size(); ++i) {
        if (i > 0 || style.id_column) {
            text += sep;
        }
        text += csv_field(items.names[i], sep);
    }
    text += '\n';
    // The first item's length sets the number of lines, so the items must all have equally many
    // codes.
    const std::size_t n = items.codes.empty() ? 0 : items.codes[0].size();
    for (std::size_t r = 0; r < n; ++r) {
        if (style.id_column) {
            text += std::to_string(r + 1);
        }
        for (std::size_t i = 0; i < items.codes.size(); ++i) {
            if (i > 0 || style.id_column) {
                text += sep;
            }
            const int code = items.codes[i][r];
            text += code == 0 ? style.missing : std::to_string(code);
        }
        text += '\n';
    }
    return text;
}

}  // namespace polychoric::matrix
