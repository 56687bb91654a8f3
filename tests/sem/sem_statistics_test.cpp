// The SEM statistics: against lavaan, against a brute-force computation of
// the formula with finite-difference derivatives, the same bits on any number
// of threads, and what cannot be estimated named and kept out of the rest.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "matrix/items_table.hpp"
#include "matrix/simulate.hpp"
#include "mcmc/progress.hpp"
#include "numerics/bivariate_normal.hpp"
#include "sem/sem_statistics.hpp"

namespace {

using namespace polychoric;
using sem::SemStatistics;

matrix::ItemsTable table_of(const std::string& csv)
{
    DataFile file;
    file.name = "items.csv";
    file.bytes = csv;
    return matrix::read_items_table(file);
}

// Reads from the source tree, with the id column kept apart from the items. The tests pass items
// as a comma-separated list or as a range such as A1-A5.
matrix::ItemsTable example(const std::string& items = "")
{
    matrix::TableOptions o;
    o.id_column = "id";
    o.items = items;
    return matrix::read_items_table(std::string(POLYCHORIC_SOURCE_DIR) + "/examples/items_25.csv", o);
}

// Gives 0 for an empty vector. It serves as the scale by which differences are divided.
double max_abs(const std::vector<double>& v)
{
    double m = 0.0;
    for (const double x : v) {
        m = std::max(m, std::fabs(x));
    }
    return m;
}

// The reference file also says which items to read, so the selection and the expected numbers come
// from one place. Sizes are asserted before each loop, because the loops index both sides.
TEST(SemStatistics, MatchLavaanOnFiveItemsOfTheExample)
{
    // tests/data/sem/make_lavaan_reference.R: lavCor(..., missing = "pairwise", se = "standard").
    std::ifstream in(std::string(POLYCHORIC_TEST_DATA) + "/sem/lavaan_items5.json");
    const nlohmann::json ref = nlohmann::json::parse(in);
    std::string items;
    for (const auto& name : ref["items"]) {
        items += (items.empty() ? "" : ",") + name.get<std::string>();
    }
    const SemStatistics st = sem::sem_statistics(example(items));
    ASSERT_EQ(st.names, ref["names"].get<std::vector<std::string>>());
    EXPECT_EQ(st.N, ref["N"].get<int>());
    const auto th = ref["thresholds"].get<std::vector<double>>();
    const auto th_idx = ref["th_idx"].get<std::vector<int>>();
    ASSERT_EQ(st.thresholds(), th.size());
    for (std::size_t t = 0; t < th.size(); ++t) {
        EXPECT_NEAR(st.estimates[t], th[t], 1e-6) << st.names[t];
        // threshold_item counts items from 0, lavaan's th_idx from 1.
        EXPECT_EQ(st.threshold_item[t] + 1, th_idx[t]);
    }
    const auto rho = ref["correlations"].get<std::vector<double>>();
    ASSERT_EQ(st.pairs.size(), rho.size());
    for (std::size_t q = 0; q < rho.size(); ++q) {
        // The vector of estimates holds all thresholds first, then the correlations in the order
        // of pairs.
        EXPECT_NEAR(st.estimates[st.thresholds() + q], rho[q], 1e-6) << st.names[st.thresholds() + q];
    }
    const auto gamma = ref["gamma"].get<std::vector<double>>();
    ASSERT_EQ(st.gamma.size(), gamma.size());
    std::vector<double> diff(gamma.size());
    for (std::size_t k = 0; k < gamma.size(); ++k) {
        diff[k] = st.gamma[k] - gamma[k];
    }
    // The largest difference is taken relative to the largest entry of Gamma, so small entries are
    // held to the same absolute error as large ones.
    EXPECT_LT(max_abs(diff) / max_abs(gamma), 1e-5);
}

// The formula written out respondent by respondent, as a check with nothing
// in common with the code but the estimates: every derivative by central
// differences of log-probabilities (bvn_rectangle, erfc), S whole, B dense and
// inverted as it stands.
class BruteForce {
public:
    // Keeps references only: the table and the statistics must outlive this object.
    BruteForce(const matrix::ItemsTable& table, const SemStatistics& st) : table_(table), st_(st) {}

    // Builds the sandwich N * B^-1 * (S'S) * B^-T. S has one row per respondent and one column per
    // estimate, thresholds first, then correlations; each entry is the derivative of that
    // respondent's log-probability. B is block lower triangular, because the correlations depend
    // on the thresholds estimated before them, but not the reverse.
    Eigen::MatrixXd gamma() const
    {
        const std::size_t p = st_.items.size();
        const Eigen::Index T = static_cast<Eigen::Index>(st_.thresholds());
        const Eigen::Index d = static_cast<Eigen::Index>(st_.dimension());
        const Eigen::Index n = table_.respondents;
        Eigen::MatrixXd S = Eigen::MatrixXd::Zero(n, d);
        Eigen::MatrixXd A21 = Eigen::MatrixXd::Zero(d - T, T);
        // first[j] is the column where the thresholds of item j begin. Items with 1, 2, 3 and 4
        // thresholds begin at 0, 1, 3 and 6, and the correlations at T = 10.
        std::vector<Eigen::Index> first(p, 0);
        for (std::size_t j = 1; j < p; ++j) {
            first[j] = first[j - 1] + static_cast<Eigen::Index>(st_.items[j - 1].thresholds.size());
        }
        for (Eigen::Index r = 0; r < n; ++r) {
            for (std::size_t j = 0; j < p; ++j) {
                const int c = category(r, j);
                // Category 0 means no answer: the loop does not run and the respondent's entries
                // for this item stay 0.
                for (std::size_t m = 0; c > 0 && m < st_.items[j].thresholds.size(); ++m) {
                    S(r, first[j] + static_cast<Eigen::Index>(m)) = slope([&](double h) {
                        // Each evaluation shifts a fresh copy, so the estimates stay as they are.
                        // Only the thresholds on either side of category c change its probability;
                        // for the others both evaluations agree and the slope is exactly 0.
                        std::vector<double> t = st_.items[j].thresholds;
                        t[m] += h;
                        return std::log(margin(t, c));
                    });
                }
            }
            for (std::size_t q = 0; q < st_.pairs.size(); ++q) {
                const auto i = static_cast<std::size_t>(st_.pairs[q].i);
                const auto j = static_cast<std::size_t>(st_.pairs[q].j);
                const int ci = category(r, i);
                const int cj = category(r, j);
                if (ci == 0 || cj == 0) {
                    // Pairwise deletion: a respondent who lacks one of the two answers adds
                    // nothing to this pair's column of S or its row of A21, but still counts in
                    // other pairs.
                    continue;
                }
                const double rho = st_.pairs[q].rho;
                const std::vector<double>& a = st_.items[i].thresholds;
                const std::vector<double>& b = st_.items[j].thresholds;
                const double s = slope([&](double h) { return std::log(cell(a, b, ci, cj, rho + h)); });
                S(r, T + static_cast<Eigen::Index>(q)) = s;
                // The cross-products with the derivatives in either item's thresholds.
                for (const bool first_item : {true, false}) {
                    const std::vector<double>& own = first_item ? a : b;
                    for (std::size_t m = 0; m < own.size(); ++m) {
                        // Sums, over respondents, the score in rho times the score of the same
                        // pair probability in one threshold. This uses the bivariate cell, not the
                        // item's margin that filled S.
                        A21(static_cast<Eigen::Index>(q), first[first_item ? i : j] + static_cast<Eigen::Index>(m)) +=
                            s * slope([&](double h) {
                                std::vector<double> t = own;
                                t[m] += h;
                                return std::log(first_item ? cell(t, b, ci, cj, rho) : cell(a, t, ci, cj, rho));
                            });
                    }
                }
            }
        }
        const Eigen::MatrixXd inner = S.transpose() * S;
        Eigen::MatrixXd B = Eigen::MatrixXd::Zero(d, d);
        for (std::size_t j = 0; j < p; ++j) {
            const auto k = static_cast<Eigen::Index>(st_.items[j].thresholds.size());
            // Only the block of an item with itself is copied. Blocks between different items stay
            // 0 in B, as each item's thresholds are estimated from its own margin; their
            // dependence enters through inner.
            B.block(first[j], first[j], k, k) = inner.block(first[j], first[j], k, k);
        }
        B.block(T, 0, d - T, T) = A21;
        // Only the diagonal is kept, since each correlation is estimated from its own pair alone.
        B.block(T, T, d - T, d - T) = inner.block(T, T, d - T, d - T).diagonal().asDiagonal();
        const Eigen::MatrixXd Binv = B.inverse();
        // The factor is st_.N, not the number of rows in S: respondents without any answer have
        // rows of zeros and are not counted in N.
        return static_cast<double>(st_.N) * Binv * inner * Binv.transpose();
    }

    // d/dtheta log-likelihood of the pair at its estimate, by differences.
    double pair_slope(std::size_t q) const
    {
        const auto i = static_cast<std::size_t>(st_.pairs[q].i);
        const auto j = static_cast<std::size_t>(st_.pairs[q].j);
        return slope([&](double h) {
            double L = 0.0;
            for (Eigen::Index r = 0; r < table_.respondents; ++r) {
                const int ci = category(r, i);
                const int cj = category(r, j);
                if (ci > 0 && cj > 0) {
                    L += std::log(cell(st_.items[i].thresholds, st_.items[j].thresholds, ci, cj, st_.pairs[q].rho + h));
                }
            }
            return L;
        });
    }

private:
    // Goes through the item field, because st_.items lists only the items in use and its positions
    // can differ from those in the table once an item is left out.
    int category(Eigen::Index r, std::size_t j) const
    {
        return table_.items[static_cast<std::size_t>(st_.items[j].item)].category[static_cast<std::size_t>(r)];
    }
    // Edge k is the upper limit of category k, and edge k - 1 its lower limit. With two
    // thresholds, edges 0 to 3 are -infinity, t[0], t[1] and +infinity, which gives three
    // categories.
    static double edge(const std::vector<double>& t, int k)
    {
        return k == 0 ? -INFINITY : k == static_cast<int>(t.size()) + 1 ? INFINITY : t[static_cast<std::size_t>(k - 1)];
    }
    static double margin(const std::vector<double>& t, int c)
    {
        // The infinite edges give exactly 0 and 1, so the outer categories need no case of their
        // own.
        auto Phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
        return Phi(edge(t, c)) - Phi(edge(t, c - 1));
    }
    // Probability of category k on the first item together with h on the second: the rectangle
    // between their edges. Both categories count from 1.
    static double cell(const std::vector<double>& a, const std::vector<double>& b, int k, int h, double rho)
    {
        return cmmn::bvn_rectangle(edge(a, k - 1), edge(a, k), edge(b, h - 1), edge(b, h), rho);
    }
    template <class F>
    static double slope(F f)
    {
        // A compromise: the error of the central difference falls with h squared, while round-off
        // grows as 1/h. The step must also stay below the gaps between thresholds and the distance
        // of rho from 1 or -1.
        constexpr double h = 1e-5;
        return (f(h) - f(-h)) / (2.0 * h);
    }

    const matrix::ItemsTable& table_;
    const SemStatistics& st_;
};

TEST(SemStatistics, GammaIsTheFormulaWithDerivativesByFiniteDifferences)
{
    // Four items of 2 to 5 categories, 300 respondents, a tenth of the answers
    // missing (pairwise deletion), many answer patterns repeated, and a
    // respondent with no answer at all.
    matrix::SimulationSettings s;
    s.correlation = {{1.0, 0.5, 0.3, -0.4}, {0.5, 1.0, 0.45, -0.2}, {0.3, 0.45, 1.0, -0.35}, {-0.4, -0.2, -0.35, 1.0}};
    s.categories = {2, 3, 4, 5};
    s.respondents = 300;
    s.missing_rate = 0.1;
    s.seed = 4;
    matrix::SimulatedItems answers = matrix::simulate_items(s);
    for (auto& codes : answers.codes) {
        // Adds respondent 301 with code 0 on every item, who should show up in st.empty and not in
        // st.N.
        codes.push_back(0);
    }
    const matrix::ItemsTable table = table_of(matrix::items_csv(answers));
    const SemStatistics st = sem::sem_statistics(table);
    ASSERT_TRUE(st.problems.empty());
    EXPECT_EQ(st.N, 300);
    EXPECT_EQ(st.empty, 1);
    const BruteForce brute(table, st);
    for (std::size_t q = 0; q < st.pairs.size(); ++q) {
        EXPECT_LT(std::fabs(brute.pair_slope(q)), 1e-5) << "rho is the maximum at the items' thresholds";
    }
    const Eigen::MatrixXd want = brute.gamma();
    const auto d = static_cast<Eigen::Index>(st.dimension());
    // Eigen's Map reads column by column by default. Gamma is symmetric, so the storage order of
    // the vector makes no difference here.
    const Eigen::Map<const Eigen::MatrixXd> got(st.gamma.data(), d, d);
    EXPECT_LT((got - want).cwiseAbs().maxCoeff() / want.cwiseAbs().maxCoeff(), 1e-6);
    // The second bound is relative for each entry, which the first is not for small ones. The
    // floor of 1e-3 keeps entries near 0 from being divided by almost nothing: they must agree to
    // 1e-9.
    EXPECT_LT(((got - want).cwiseAbs().array() / want.cwiseAbs().array().max(1e-3)).maxCoeff(), 1e-6);
}

// Six respondents are enough to fix the order: thresholds item by item, then the pairs with the
// first item varying slowest. B has three categories, so its two thresholds show the numbering
// within an item.
TEST(SemStatistics, LavaansOrderAndLabels)
{
    const SemStatistics st = sem::sem_statistics(table_of("A,B,C\n1,1,2\n2,3,1\n1,2,1\n2,1,2\n1,3,1\n2,2,2\n"));
    const std::vector<std::string> names = {"A|t1", "B|t1", "B|t2", "C|t1", "A~~B", "A~~C", "B~~C"};
    EXPECT_EQ(st.names, names);
    EXPECT_EQ(st.threshold_item, (std::vector<int>{0, 1, 1, 2}));
    ASSERT_EQ(st.pairs.size(), 3u);
    EXPECT_EQ(st.pairs[1].i, 0);
    EXPECT_EQ(st.pairs[1].j, 2);
    EXPECT_EQ(st.gamma.size(), names.size() * names.size());
    // The thresholds are the normal quantiles of the cumulative proportions.
    EXPECT_DOUBLE_EQ(st.estimates[0], 0.0);
    EXPECT_NEAR(st.estimates[1], -0.4307272992954576, 1e-15);  // Phi^-1(1/3)
    EXPECT_NEAR(st.estimates[2], 0.4307272992954576, 1e-15);
}

// Stricter than == for zeros, where 0.0 and -0.0 differ, and usable with NaN, which matches itself
// if the bits agree.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
               return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
           });
}

TEST(SemStatistics, SameBitsOnAnyNumberOfThreads)
{
    // 25 items: Gamma 405 x 405 is three tiles of the product, 2800
    // respondents are 22 blocks of rows.
    const matrix::ItemsTable table = example();
    sem::SemOptions one;
    const SemStatistics a = sem::sem_statistics(table, one);
    // Guards the premise of the test: a smaller example would no longer exercise a product split
    // into tiles. The 405 are 300 correlations of 25 items and 105 thresholds.
    ASSERT_GT(a.dimension(), 256u);
    for (const int threads : {2, 3, 5}) {
        sem::SemOptions o;
        o.threads = threads;
        const SemStatistics b = sem::sem_statistics(table, o);
        EXPECT_TRUE(same_bits(a.gamma, b.gamma)) << threads;
        EXPECT_TRUE(same_bits(a.estimates, b.estimates)) << threads;
    }
    // Respondents without any answer change nothing but their count.
    matrix::ItemsTable more = table;
    more.respondents += 2;
    for (matrix::Item& item : more.items) {
        // Two unanswered rows go in at position 100, not at the end, so all later respondents move
        // by two within the blocks of rows and the sums must still come out bit for bit the same.
        // Every item gets them, to keep its length equal to respondents.
        item.category.insert(item.category.begin() + 100, 2, 0);
    }
    const SemStatistics c = sem::sem_statistics(more, one);
    EXPECT_EQ(c.N, a.N);
    EXPECT_EQ(c.empty, 2);
    EXPECT_TRUE(same_bits(a.gamma, c.gamma));
}

// The flag is already set when the run begins, so the outcome does not depend on timing.
TEST(SemStatistics, StopsWhenAsked)
{
    std::atomic<bool> stop{true};
    sem::SemOptions o;
    o.stop = &stop;
    EXPECT_THROW(sem::sem_statistics(example("A1-A5"), o), MyMCMC::RunCancelled);
    matrix::ItemsTable one = table_of("A,B\n1,1\n2,2\n");
    // A non-empty reason marks the item as left out, which leaves A alone and no pair to estimate.
    one.items[1].skipped = "left out for the test";
    EXPECT_THROW(sem::sem_statistics(one), std::invalid_argument);  // fewer than 2 usable items
}

// Items x and y of 200 respondents, and z, written as the case says.
struct BadCase {
    // Selects the branch in bad_csv and also names the test case, so it must be a valid test name:
    // letters and digits, without spaces.
    const char* name;
    const char* problem;     // the first problem's text
    // If false, the fault lies in item z, which is dropped whole.
    bool pair_missing;       // the pair (x, y) has no estimate
};

// Starts from three items with 3, 3 and 4 categories in fixed, repeatable patterns and then spoils
// one thing. The answers are kept as strings so that a missing one can be written as an empty
// field.
std::string bad_csv(const std::string& name)
{
    std::string csv = "x,y,z\n";
    for (int r = 0; r < 200; ++r) {
        const int x = 1 + (r * 7 + r / 5) % 3;
        const int z = 1 + (r * 5 + r / 3) % 4;
        std::string y = std::to_string(1 + (r * 3 + r / 7) % 3);
        std::string xs = std::to_string(x);
        std::string zs = std::to_string(z);
        if (name == "constant") {
            zs = "2";
        } else if (name == "apart") {
            (r % 2 == 0 ? xs : y) = "";
        } else if (name == "same") {
            // All answers fall on the diagonal of the table, so the likelihood keeps rising
            // towards rho = 1.
            y = xs;
        } else if (name == "reversed") {
            // Maps 1, 2, 3 to 3, 2, 1, which puts all answers on the anti-diagonal and drives rho
            // to -1.
            y = std::to_string(4 - x);
        }
        csv += xs + "," + y + "," + zs + "\n";
    }
    return csv;
}

// GoogleTest finds this through the namespace of BadCase, so it must stay beside the type. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class SemBadInput : public ::testing::TestWithParam<BadCase> {};

// Two outcomes are told apart. A dropped item leaves a smaller but complete Gamma; a pair without
// an estimate keeps its place and is marked with NaN.
TEST_P(SemBadInput, NamedAndKeptOutOfTheRest)
{
    const BadCase& c = GetParam();
    const SemStatistics st = sem::sem_statistics(table_of(bad_csv(c.name)));
    ASSERT_FALSE(st.problems.empty());
    EXPECT_NE(st.problems.front().find(c.problem), std::string::npos) << st.problems.front();
    const std::size_t d = st.dimension();
    if (!c.pair_missing) {
        EXPECT_EQ(st.items.size(), 2u);  // z left out
        EXPECT_TRUE(std::all_of(st.gamma.begin(), st.gamma.end(), [](double v) { return std::isfinite(v); }));
        return;
    }
    const std::size_t k = st.thresholds();  // x~~y, the first correlation
    EXPECT_TRUE(std::isnan(st.estimates[k]));
    EXPECT_TRUE(std::isnan(st.correlations()[0][1]));
    for (std::size_t r = 0; r < d; ++r) {
        for (std::size_t col = 0; col < d; ++col) {
            // Exactly row k and column k are NaN. With 2, 2 and 3 thresholds k is 7 and d is 10,
            // so 19 of the 100 entries are NaN and the other 81 must be untouched by the bad pair.
            EXPECT_EQ(std::isnan(st.gamma[r * d + col]), r == k || col == k) << r << ", " << col;
        }
    }
}

// The boundary messages are given only up to the comma after rho, since the test looks for a part
// of the text and leaves the rest open.
INSTANTIATE_TEST_SUITE_P(
    Cases, SemBadInput,
    ::testing::Values(BadCase{"constant", "z: left out of the SEM statistics (only one observed code (2))", false},
                      BadCase{"apart", "pair (x, y): no respondent answered both items", true},
                      BadCase{"same", "pair (x, y): the two-step correlation is not available (on the boundary: rho = 1,",
                              true},
                      BadCase{"reversed",
                              "pair (x, y): the two-step correlation is not available (on the boundary: rho = -1,",
                              true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
