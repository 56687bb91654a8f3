#include "sem/sem_statistics.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "io/text_codec.hpp"
#include "mcmc/progress.hpp"
#include "ml/polychoric_ml.hpp"
#include "ml/table_likelihood.hpp"
#include "numerics/bivariate_normal.hpp"
#include "numerics/normal.hpp"
#include "numerics/normal_quantile.hpp"
#include "parallel/worker_pool.hpp"

namespace polychoric::sem {

namespace {

using Mat = Eigen::MatrixXd;
using Index = Eigen::Index;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Rows of Z per product. Eigen's products sum a whole depth in one pass when
// it is no deeper than their depth blocking (some hundreds for doubles on any
// cache it is tuned for), so every entry of a tile is summed in row order.
constexpr Index kRowBlock = 128;
// Columns of Gamma per tile: the unit of work the threads share.
constexpr Index kTile = 256;

std::size_t at(std::size_t r, std::size_t c, std::size_t cols) { return r * cols + c; }

// task(i) for every i in [0, n) on the pool. The pool's helper threads
// cannot carry an exception (std::bad_alloc of a large product, say): the
// first one is kept and rethrown here once every task has returned.
void for_each(parallel::WorkerPool& pool, int n, const std::function<void(int)>& task)
{
    std::mutex mutex;
    std::exception_ptr first;
    pool.parallel_for(n, [&](int i) {
        try {
            task(i);
        } catch (...) {
            const std::lock_guard lock(mutex);
            if (!first) {
                first = std::current_exception();
            }
        }
    });
    if (first) {
        std::rethrow_exception(first);
    }
}

void check_stop(const SemOptions& o)
{
    if (o.stop != nullptr && o.stop->load()) {
        throw MyMCMC::RunCancelled();
    }
}

// Phi(hi) - Phi(lo), lo < hi, from the upper tails when the interval lies
// above the mean, so that it keeps its relative accuracy there.
double normal_interval(double lo, double hi)
{
    if (lo >= 0.0) {
        return cmmn::Cum_NormalKC(-lo) - cmmn::Cum_NormalKC(-hi);
    }
    return cmmn::Cum_NormalKC(hi) - cmmn::Cum_NormalKC(lo);
}

// The integral of phi2 along the edge x of a cell, y from y1 to y2: the
// derivative of the cell's probability in that threshold,
// phi(x) (Phi((y2 - rho x)/s) - Phi((y1 - rho x)/s)), s^2 = 1 - rho^2.
double edge(double x, double y1, double y2, double rho, double s)
{
    const double c = rho * x;
    return cmmn::phi(x) * normal_interval((y1 - c) / s, (y2 - c) / s);
}

// -inf, the thresholds, +inf.
std::vector<double> bounds(const std::vector<double>& t)
{
    std::vector<double> out{-kInf};
    out.insert(out.end(), t.begin(), t.end());
    out.push_back(kInf);
    return out;
}

std::string pair_name(const SemItem& x, const SemItem& y)
{
    return "pair (" + io::printable(x.name) + ", " + io::printable(y.name) + ")";
}

SemItem make_item(const matrix::Item& source, int position)
{
    SemItem item;
    item.item = position;
    item.name = source.name;
    item.counts.assign(static_cast<std::size_t>(source.K()), 0);
    for (const std::uint8_t c : source.category) {
        if (c > 0) {
            ++item.counts[c - 1u];
            ++item.answered;
        }
    }
    long long cum = 0;
    for (std::size_t k = 0; k + 1 < item.counts.size(); ++k) {
        cum += item.counts[k];
        item.thresholds.push_back(
            cmmn::normal_quantile(static_cast<double>(cum) / static_cast<double>(item.answered)));
    }
    return item;
}

// Per category c (row c - 1), A11^-1 u(c): u(c) the derivatives of log P(c)
// in the item's thresholds, A11 = sum over the item's answers of u u'.
Mat item_influence(const SemItem& item)
{
    const Index K = static_cast<Index>(item.counts.size());
    const std::vector<double> t = bounds(item.thresholds);
    Mat U = Mat::Zero(K, K - 1);
    Mat A = Mat::Zero(K - 1, K - 1);
    for (Index c = 1; c <= K; ++c) {
        const double p = normal_interval(t[static_cast<std::size_t>(c - 1)], t[static_cast<std::size_t>(c)]);
        if (c < K) {
            U(c - 1, c - 1) = cmmn::phi(t[static_cast<std::size_t>(c)]) / p;
        }
        if (c > 1) {
            U(c - 1, c - 2) = -cmmn::phi(t[static_cast<std::size_t>(c - 1)]) / p;
        }
        A += static_cast<double>(item.counts[static_cast<std::size_t>(c - 1)]) * U.row(c - 1).transpose() *
             U.row(c - 1);
    }
    return A.llt().solve(U.transpose()).transpose();
}

// What a pair contributes: its z entry for every (category of i, category of
// j), 0 meaning not answered, (Ki + 1) x (Kj + 1) row after row.
struct PairInfluence {
    std::vector<double> z;
};

struct PairContext {
    const SemItem& x;
    const SemItem& y;
    const std::vector<std::uint8_t>& cx;  // categories of the respondents, 0 when missing
    const std::vector<std::uint8_t>& cy;
    const Mat& vx;  // item_influence of x and y
    const Mat& vy;
};

// The pair's table: its respondents' categories of x (rows) and y.
ml::Table pair_table(const PairContext& c)
{
    ml::Table table;
    table.Kx = static_cast<int>(c.x.counts.size());
    table.Ky = static_cast<int>(c.y.counts.size());
    table.counts.assign(static_cast<std::size_t>(table.Kx * table.Ky), 0);
    for (std::size_t r = 0; r < c.cx.size(); ++r) {
        if (c.cx[r] > 0 && c.cy[r] > 0) {
            ++table.counts[at(c.cx[r] - 1u, c.cy[r] - 1u, static_cast<std::size_t>(table.Ky))];
        }
    }
    return table;
}

// Per cell with answers, at rho: the correlation's score d log P / d rho;
// summed over the cells, the score's square (B's diagonal) and its products
// with d log P / d a_m and d log P / d b_m (B's row of the pair, A21).
struct CellScores {
    std::vector<double> score;  // Kx x Ky, 0 where the cell has no answers
    Eigen::VectorXd ax, ay;
    double D = 0.0;
    std::string problem;
};

CellScores cell_scores(const ml::Table& table, const SemItem& x, const SemItem& y, double rho)
{
    const int Kx = table.Kx;
    const int Ky = table.Ky;
    const double s = std::sqrt((1.0 - rho) * (1.0 + rho));
    const std::vector<double> a = bounds(x.thresholds);
    const std::vector<double> b = bounds(y.thresholds);
    auto corner = [&](int i, int j) {
        return (i == 0 || i == Kx || j == 0 || j == Ky)
                   ? 0.0
                   : cmmn::bvn_density(a[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(j)], rho);
    };
    CellScores out;
    out.score.assign(table.counts.size(), 0.0);
    out.ax = Eigen::VectorXd::Zero(Kx - 1);
    out.ay = Eigen::VectorXd::Zero(Ky - 1);
    for (int k = 1; k <= Kx; ++k) {
        for (int h = 1; h <= Ky; ++h) {
            const auto uk = static_cast<std::size_t>(k);
            const auto uh = static_cast<std::size_t>(h);
            const double n = table.counts[at(uk - 1, uh - 1, static_cast<std::size_t>(Ky))];
            if (n == 0.0) {
                continue;
            }
            const double P = cmmn::bvn_rectangle(a[uk - 1], a[uk], b[uh - 1], b[uh], rho);
            if (!(P > 0.0)) {
                out.problem = "cell (" + std::to_string(k) + ", " + std::to_string(h) +
                              ") has answers but no probability at the two-step correlation " + std::to_string(rho) +
                              ", so its scores are not available";
                return out;
            }
            const double sc = (((corner(k, h) - corner(k - 1, h)) - corner(k, h - 1)) + corner(k - 1, h - 1)) / P;
            out.score[at(uk - 1, uh - 1, static_cast<std::size_t>(Ky))] = sc;
            out.D += n * sc * sc;
            const double w = n * sc / P;
            if (k < Kx) {
                out.ax(k - 1) += w * edge(a[uk], b[uh - 1], b[uh], rho, s);
            }
            if (k > 1) {
                out.ax(k - 2) -= w * edge(a[uk - 1], b[uh - 1], b[uh], rho, s);
            }
            if (h < Ky) {
                out.ay(h - 1) += w * edge(b[uh], a[uk - 1], a[uk], rho, s);
            }
            if (h > 1) {
                out.ay(h - 2) -= w * edge(b[uh - 1], a[uk - 1], a[uk], rho, s);
            }
        }
    }
    return out;
}

// The two-step rho of one pair, then its z lookup at that rho:
// z = (score - A21 (A11^-1 u)) / D, the threshold parts per category.
PairInfluence pair_influence(const PairContext& c, SemPair& pair)
{
    const ml::Table table = pair_table(c);
    for (const int n : table.counts) {
        pair.joint += n;
    }
    PairInfluence out;
    if (pair.joint == 0) {
        pair.problem = pair_name(c.x, c.y) + ": no respondent answered both items, so their correlation is not "
                                             "available";
        return out;
    }
    const ml::TwoStep fit = ml::rho_at_thresholds(table, c.x.thresholds, c.y.thresholds);
    if (fit.status != ml::Status::Converged) {
        pair.problem = pair_name(c.x, c.y) + ": the two-step correlation is not available (" + fit.message + ", " +
                       std::to_string(pair.joint) + " respondents answered both)";
        return out;
    }
    const CellScores cells = cell_scores(table, c.x, c.y, fit.rho);
    if (!cells.problem.empty() || !(cells.D > 0.0 && std::isfinite(cells.D))) {
        pair.problem = pair_name(c.x, c.y) + ": " +
                       (cells.problem.empty() ? "the correlation's scores carry no information at the two-step "
                                                "correlation " + std::to_string(fit.rho) + ", so its row of Gamma is "
                                                "not available"
                                              : cells.problem);
        return out;
    }
    const Eigen::VectorXd tx = c.vx * cells.ax;
    const Eigen::VectorXd ty = c.vy * cells.ay;
    const int Kx = table.Kx;
    const int Ky = table.Ky;
    out.z.assign(static_cast<std::size_t>((Kx + 1) * (Ky + 1)), 0.0);
    for (int k = 0; k <= Kx; ++k) {
        for (int h = 0; h <= Ky; ++h) {
            double v = 0.0;
            if (k > 0 && h > 0) {
                v = cells.score[at(static_cast<std::size_t>(k - 1), static_cast<std::size_t>(h - 1),
                                   static_cast<std::size_t>(Ky))];
            }
            if (k > 0) {
                v -= tx(k - 1);
            }
            if (h > 0) {
                v -= ty(h - 1);
            }
            out.z[at(static_cast<std::size_t>(k), static_cast<std::size_t>(h), static_cast<std::size_t>(Ky + 1))] =
                v / cells.D;
        }
    }
    pair.rho = fit.rho;
    return out;
}

// The respondents' answers to the items as rows of categories, identical rows
// merged: weight[u] respondents gave row u. Rows without any answer are left
// out (counted in empty).
struct Patterns {
    std::size_t items = 0;
    std::vector<std::uint8_t> rows;
    std::vector<double> weight;
    int empty = 0;

    std::size_t size() const { return weight.size(); }
    std::uint8_t at(std::size_t u, std::size_t j) const { return rows[u * items + j]; }
};

Patterns answer_patterns(const matrix::ItemsTable& table, const std::vector<SemItem>& items)
{
    Patterns out;
    out.items = items.size();
    const auto n = static_cast<std::size_t>(table.respondents);
    std::vector<std::uint8_t> all(n * out.items);
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t j = 0; j < out.items; ++j) {
            all[r * out.items + j] = table.items[static_cast<std::size_t>(items[j].item)].category[r];
        }
    }
    std::vector<std::size_t> order(n);
    for (std::size_t r = 0; r < n; ++r) {
        order[r] = r;
    }
    const std::size_t width = out.items;
    auto row = [&](std::size_t r) { return all.data() + r * width; };
    std::sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) {
        const int c = std::memcmp(row(p), row(q), width);
        return c != 0 ? c < 0 : p < q;
    });
    const std::vector<std::uint8_t> none(width, 0);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t* r = row(order[k]);
        if (std::memcmp(r, none.data(), width) == 0) {
            ++out.empty;
        } else if (k > 0 && !out.weight.empty() && std::memcmp(r, row(order[k - 1]), width) == 0) {
            out.weight.back() += 1.0;
        } else {
            out.rows.insert(out.rows.end(), r, r + width);
            out.weight.push_back(1.0);
        }
    }
    return out;
}

// Where each statistic's column of Z and Gamma lies.
struct Layout {
    std::vector<Index> first_threshold;  // per item
    Index thresholds = 0;
    Index dimension = 0;
};

// Gamma = N Z'Z, the rows of Z looked up from the items' and pairs' tables
// block by block; the lower triangle's tiles shared among the threads.
std::vector<double> gamma_matrix(const SemStatistics& st, const Patterns& pat, const Layout& lay,
                                 const std::vector<Mat>& item_v, const std::vector<PairInfluence>& pair_z,
                                 parallel::WorkerPool& pool, const SemOptions& options)
{
    const Index d = lay.dimension;
    std::vector<double> gamma(static_cast<std::size_t>(d) * static_cast<std::size_t>(d), 0.0);
    Eigen::Map<Mat> G(gamma.data(), d, d);
    std::vector<std::pair<Index, Index>> tiles;
    for (Index J = 0; J < d; J += kTile) {
        for (Index I = J; I < d; I += kTile) {
            tiles.emplace_back(I, J);
        }
    }
    Mat Z(kRowBlock, d);
    const auto U = static_cast<Index>(pat.size());
    std::vector<double> root(static_cast<std::size_t>(kRowBlock));
    for (Index first = 0; first < U; first += kRowBlock) {
        const Index rows = std::min(kRowBlock, U - first);
        for (Index r = 0; r < rows; ++r) {
            root[static_cast<std::size_t>(r)] = std::sqrt(pat.weight[static_cast<std::size_t>(first + r)]);
        }
        auto category = [&](Index r, std::size_t j) { return pat.at(static_cast<std::size_t>(first + r), j); };
        for (std::size_t j = 0; j < st.items.size(); ++j) {
            const Mat& v = item_v[j];
            for (Index m = 0; m < v.cols(); ++m) {
                const Index col = lay.first_threshold[j] + m;
                for (Index r = 0; r < rows; ++r) {
                    const std::uint8_t c = category(r, j);
                    Z(r, col) = c > 0 ? root[static_cast<std::size_t>(r)] * v(c - 1, m) : 0.0;
                }
            }
        }
        for (std::size_t q = 0; q < st.pairs.size(); ++q) {
            const SemPair& p = st.pairs[q];
            const std::vector<double>& z = pair_z[q].z;
            const std::size_t width = st.items[static_cast<std::size_t>(p.j)].counts.size() + 1;
            const Index col = lay.thresholds + static_cast<Index>(q);
            for (Index r = 0; r < rows; ++r) {
                Z(r, col) = z.empty() ? 0.0
                                      : root[static_cast<std::size_t>(r)] *
                                            z[at(category(r, static_cast<std::size_t>(p.i)),
                                                 category(r, static_cast<std::size_t>(p.j)), width)];
            }
        }
        const auto block = Z.topRows(rows);
        for_each(pool, static_cast<int>(tiles.size()), [&](int t) {
            const auto [I, J] = tiles[static_cast<std::size_t>(t)];
            const Index wi = std::min(kTile, d - I);
            const Index wj = std::min(kTile, d - J);
            G.block(I, J, wi, wj).noalias() += block.middleCols(I, wi).transpose() * block.middleCols(J, wj);
        });
        check_stop(options);
    }
    const double N = st.N;
    for (Index col = 0; col < d; ++col) {
        for (Index row = col; row < d; ++row) {
            G(row, col) = N * G(row, col);
            G(col, row) = G(row, col);
        }
    }
    for (std::size_t q = 0; q < st.pairs.size(); ++q) {
        if (pair_z[q].z.empty()) {
            const Index k = lay.thresholds + static_cast<Index>(q);
            G.row(k).setConstant(kNaN);
            G.col(k).setConstant(kNaN);
        }
    }
    return gamma;
}

// A statistic whose row of Gamma holds what is not a number, although its
// estimate was found, is named: nothing that is not a number goes out unsaid.
void check_finite(SemStatistics& st, const std::vector<PairInfluence>& pair_z)
{
    const std::size_t d = st.dimension();
    const std::size_t T = st.thresholds();
    for (std::size_t k = 0; k < d; ++k) {
        if (k >= T && pair_z[k - T].z.empty()) {
            continue;  // named already
        }
        std::size_t bad = 0;
        for (std::size_t col = 0; col < d; ++col) {
            const bool named = col >= T && pair_z[col - T].z.empty();
            bad += !named && !std::isfinite(st.gamma[k * d + col]) ? 1 : 0;
        }
        if (bad > 0) {
            st.problems.push_back(io::printable(st.names[k]) + ": " + std::to_string(bad) +
                                  " entries of its row of Gamma are not finite numbers");
        }
    }
}

}  // namespace

std::vector<std::vector<double>> SemStatistics::correlations() const
{
    const std::size_t p = items.size();
    std::vector<std::vector<double>> m(p, std::vector<double>(p, 1.0));
    for (const SemPair& pair : pairs) {
        const auto i = static_cast<std::size_t>(pair.i);
        const auto j = static_cast<std::size_t>(pair.j);
        m[i][j] = m[j][i] = pair.rho;
    }
    return m;
}

namespace {

// The usable items, their thresholds' names and columns, and the pairs in
// lavaan's order (their estimates to come).
Layout lay_out(const matrix::ItemsTable& table, SemStatistics& st)
{
    for (std::size_t k = 0; k < table.items.size(); ++k) {
        const matrix::Item& item = table.items[k];
        if (item.usable()) {
            st.items.push_back(make_item(item, static_cast<int>(k)));
        } else {
            st.problems.push_back(io::printable(item.name) + ": left out of the SEM statistics (" + item.skipped +
                                  ")");
        }
    }
    if (st.items.size() < 2) {
        throw std::invalid_argument("the SEM statistics need at least 2 usable items; the table has " +
                                    std::to_string(st.items.size()));
    }
    const std::size_t p = st.items.size();
    Layout lay;
    for (std::size_t j = 0; j < p; ++j) {
        lay.first_threshold.push_back(lay.thresholds);
        const SemItem& item = st.items[j];
        for (std::size_t m = 0; m < item.thresholds.size(); ++m) {
            st.names.push_back(item.name + "|t" + std::to_string(m + 1));
            st.estimates.push_back(item.thresholds[m]);
            st.threshold_item.push_back(static_cast<int>(j));
        }
        lay.thresholds += static_cast<Index>(item.thresholds.size());
    }
    for (std::size_t i = 0; i < p; ++i) {
        for (std::size_t j = i + 1; j < p; ++j) {
            SemPair pair;
            pair.i = static_cast<int>(i);
            pair.j = static_cast<int>(j);
            st.pairs.push_back(pair);
        }
    }
    lay.dimension = lay.thresholds + static_cast<Index>(st.pairs.size());
    return lay;
}

}  // namespace

SemStatistics sem_statistics(const matrix::ItemsTable& table, const SemOptions& options)
{
    SemStatistics st;
    const Layout lay = lay_out(table, st);
    std::vector<Mat> item_v;
    for (const SemItem& item : st.items) {
        item_v.push_back(item_influence(item));
    }
    parallel::WorkerPool pool(std::max(1, options.threads));
    std::vector<PairInfluence> pair_z(st.pairs.size());
    for_each(pool, static_cast<int>(st.pairs.size()), [&](int q) {
        if (options.stop != nullptr && options.stop->load()) {
            return;
        }
        SemPair& pair = st.pairs[static_cast<std::size_t>(q)];
        const auto i = static_cast<std::size_t>(pair.i);
        const auto j = static_cast<std::size_t>(pair.j);
        const PairContext c{st.items[i],
                            st.items[j],
                            table.items[static_cast<std::size_t>(st.items[i].item)].category,
                            table.items[static_cast<std::size_t>(st.items[j].item)].category,
                            item_v[i],
                            item_v[j]};
        pair_z[static_cast<std::size_t>(q)] = pair_influence(c, pair);
    });
    check_stop(options);
    for (const SemPair& pair : st.pairs) {
        st.names.push_back(st.items[static_cast<std::size_t>(pair.i)].name + "~~" +
                           st.items[static_cast<std::size_t>(pair.j)].name);
        st.estimates.push_back(pair.rho);
        if (!pair.problem.empty()) {
            st.problems.push_back(pair.problem);
        }
    }

    const Patterns pat = answer_patterns(table, st.items);
    st.empty = pat.empty;
    st.N = table.respondents - pat.empty;
    if (options.gamma) {
        st.gamma = gamma_matrix(st, pat, lay, item_v, pair_z, pool, options);
        check_finite(st, pair_z);
    }
    return st;
}

}  // namespace polychoric::sem
