#include "posterior/diagnostics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using polychoric::Chains;
using polychoric::Diagnostics;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, ',')) {
        out.push_back(f);
    }
    return out;
}

// "NA" (the reference's "not available") reads as NaN.
double number(const std::string& s)
{
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    return (end == s.c_str()) ? kNaN : v;
}

// chain,iteration,value rows, chains numbered from 1, iterations in order.
Chains read_draws(const std::string& name)
{
    std::ifstream in(std::string(POLYCHORIC_TEST_DATA "/diagnostics/") + name + ".csv");
    EXPECT_TRUE(in) << name;
    std::string line;
    std::getline(in, line);
    Chains chains;
    while (std::getline(in, line)) {
        const auto f = fields(line);
        const auto chain = static_cast<std::size_t>(std::stoi(f.at(0)));
        if (chains.size() < chain) {
            chains.resize(chain);
        }
        chains[chain - 1].push_back(std::stod(f.at(2)));
    }
    return chains;
}

struct Expected {
    std::size_t chains = 0, iterations = 0;
    double rhat = kNaN, ess_bulk = kNaN, ess_tail = kNaN, ess_mean = kNaN, mcse_mean = kNaN;
    double mcse_median = kNaN;
};

std::map<std::string, Expected> read_expected()
{
    std::ifstream in(POLYCHORIC_TEST_DATA "/diagnostics/expected.csv");
    EXPECT_TRUE(in);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "case,chains,iterations,rhat,ess_bulk,ess_tail,ess_mean,mcse_mean");
    std::map<std::string, Expected> out;
    while (std::getline(in, line)) {
        const auto f = fields(line);
        Expected e;
        e.chains = std::stoul(f.at(1));
        e.iterations = std::stoul(f.at(2));
        e.rhat = number(f.at(3));
        e.ess_bulk = number(f.at(4));
        e.ess_tail = number(f.at(5));
        e.ess_mean = number(f.at(6));
        e.mcse_mean = number(f.at(7));
        out[f.at(0)] = e;
    }
    // The median's standard error, from posterior's mcse_median (README there).
    std::ifstream median(POLYCHORIC_TEST_DATA "/diagnostics/expected_median.csv");
    EXPECT_TRUE(median);
    std::getline(median, line);
    EXPECT_EQ(line, "case,mcse_median,ess_median");
    while (std::getline(median, line)) {
        const auto f = fields(line);
        out.at(f.at(0)).mcse_median = number(f.at(1));
    }
    return out;
}

// Relative error, so one tolerance serves R-hat near 1, standard errors near
// 0.01 and effective sample sizes in the thousands. NaN expected means the
// reference declined to compute the value, and so must we.
void expect_matches(const char* what, double got, double want, double tolerance)
{
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << what << " = " << got << ", the reference has NA";
        return;
    }
    EXPECT_LE(std::fabs(got - want), tolerance * std::fabs(want)) << what << ": got " << got << ", want " << want;
}

class ReferenceCase : public ::testing::TestWithParam<const char*> {};

// Against the values of the R package posterior 1.4.0 for the same draws
// (tests/data/diagnostics/README.md). They agree to about 3e-14: what is
// left is summation order (the reference's autocovariances come through an
// FFT). 1e-9 leaves room for that, while a change of definition (quantile
// type, x < q for x <= q, the draws the quantiles are taken from) moves some
// value by 1e-3 or more.
TEST_P(ReferenceCase, MatchesReferenceValues)
{
    const std::string name = GetParam();
    static const std::map<std::string, Expected> expected = read_expected();
    ASSERT_EQ(expected.count(name), 1u) << name;
    const Expected& e = expected.at(name);
    const Chains draws = read_draws(name);
    ASSERT_EQ(draws.size(), e.chains);
    for (const auto& c : draws) {
        ASSERT_EQ(c.size(), e.iterations);
    }

    const Diagnostics d = polychoric::diagnose(draws);
    constexpr double tol = 1e-9;
    expect_matches("rhat", d.rhat, e.rhat, tol);
    expect_matches("ess_bulk", d.ess_bulk, e.ess_bulk, tol);
    expect_matches("ess_tail", d.ess_tail, e.ess_tail, tol);
    expect_matches("ess_mean", d.ess_mean, e.ess_mean, tol);
    expect_matches("mcse_mean", d.mcse_mean, e.mcse_mean, tol);
    // Half the distance of two order statistics: the same two as the
    // reference's (its beta quantiles are approximated here, far closer than
    // the spacing of the draws), so the same number to the 15 digits the
    // reference was written with; a neighbouring order statistic would be 1e-4 off.
    expect_matches("mcse_median", d.mcse_median, e.mcse_median, 1e-13);

    // diagnose shares its sorting and splitting between the statistics; the
    // one-at-a-time functions must give the same bits.
    EXPECT_TRUE(same_bits(d.rhat, polychoric::rhat(draws)));
    EXPECT_TRUE(same_bits(d.ess_bulk, polychoric::ess_bulk(draws)));
    EXPECT_TRUE(same_bits(d.ess_tail, polychoric::ess_tail(draws)));
    EXPECT_TRUE(same_bits(d.ess_mean, polychoric::ess_mean(draws)));
    EXPECT_TRUE(same_bits(d.mcse_mean, polychoric::mcse_mean(draws)));
    EXPECT_TRUE(same_bits(d.mcse_median, polychoric::mcse_median(draws)));
    EXPECT_TRUE(same_bits(d.median_error, polychoric::median_error(draws)));
}

INSTANTIATE_TEST_SUITE_P(Posterior140, ReferenceCase,
                         ::testing::Values("mixed_ar09", "iid", "shifted_chain", "unequal_scale", "heavy_tails",
                                           "sticky_rwm", "odd_length", "constant"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Smooth, non-repeating draws for the shape tests; the values don't matter.
Chains wavy(std::size_t chains, std::size_t n)
{
    Chains out(chains);
    for (std::size_t c = 0; c < chains; ++c) {
        for (std::size_t i = 0; i < n; ++i) {
            out[c].push_back(std::sin(1.3 * static_cast<double>(i) + 0.7 * static_cast<double>(c)) +
                             0.1 * static_cast<double>(c));
        }
    }
    return out;
}

struct Degenerate {
    const char* name;
    Chains draws;
    bool rhat_available;
    bool ess_available;  // bulk, tail and mean ESS, and so the standard error
};

void PrintTo(const Degenerate& c, std::ostream* os) { *os << c.name; }

class DegenerateInput : public ::testing::TestWithParam<Degenerate> {};

// What can be computed is a finite number; what cannot is NaN, never a crash.
TEST_P(DegenerateInput, GivesNumbersOrNaN)
{
    const Degenerate& c = GetParam();
    const Diagnostics d = polychoric::diagnose(c.draws);
    const auto check = [](const char* what, double v, bool available) {
        if (available) {
            EXPECT_TRUE(std::isfinite(v) && v > 0.0) << what << " = " << v;
        } else {
            EXPECT_TRUE(std::isnan(v)) << what << " = " << v;
        }
    };
    check("rhat", d.rhat, c.rhat_available);
    check("ess_bulk", d.ess_bulk, c.ess_available);
    check("ess_tail", d.ess_tail, c.ess_available);
    check("ess_mean", d.ess_mean, c.ess_available);
    check("mcse_mean", d.mcse_mean, c.ess_available);
}

Chains with_value(Chains draws, double v)
{
    draws[2][7] = v;
    return draws;
}

Chains with_stuck_chain(Chains draws)
{
    std::fill(draws[1].begin(), draws[1].end(), 0.25);
    return draws;
}

Chains ragged()
{
    Chains draws = wavy(4, 20);
    draws[3].pop_back();
    return draws;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DegenerateInput,
    ::testing::Values(Degenerate{"NaNDraw", with_value(wavy(4, 20), kNaN), false, false},
                      Degenerate{"InfiniteDraw", with_value(wavy(4, 20), std::numeric_limits<double>::infinity()),
                                 false, false},
                      Degenerate{"NoChains", Chains{}, false, false},
                      Degenerate{"EmptyChains", Chains(4), false, false},
                      Degenerate{"UnequalLengths", ragged(), false, false},
                      Degenerate{"ThreeDrawsPerChain", wavy(4, 3), false, false},
                      // Split halves of 2 give R-hat, but Geyer's sequence
                      // needs halves of 6 to take its first step.
                      Degenerate{"FourDrawsPerChain", wavy(4, 4), true, false},
                      Degenerate{"ElevenDrawsPerChain", wavy(4, 11), true, false},
                      Degenerate{"TwelveDrawsPerChain", wavy(4, 12), true, true},
                      Degenerate{"OneChain", wavy(1, 20), true, true},
                      // One chain that never moves is a sampler failure, not a
                      // constant parameter: the diagnostics must show it.
                      Degenerate{"OneStuckChain", with_stuck_chain(wavy(4, 20)), true, true}),
    [](const ::testing::TestParamInfo<Degenerate>& info) { return std::string(info.param.name); });

TEST(Rhat, FlagsAStuckChain)
{
    EXPECT_GT(polychoric::rhat(with_stuck_chain(wavy(4, 200))), 1.1);
}

// Chains that each sit still at their own value have W = 0: R-hat is infinite,
// not NaN (the draws are not all equal) and not some large finite number.
TEST(Rhat, InfiniteForChainsStuckAtDifferentValues)
{
    Chains draws(4);
    for (std::size_t c = 0; c < 4; ++c) {
        draws[c].assign(20, 0.1 * static_cast<double>(c));
    }
    EXPECT_EQ(polychoric::rhat(draws), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isfinite(polychoric::ess_bulk(draws)));
}

// Perfectly alternating chains: the first autocorrelation pair already sums
// below 0, so Geyer's sequence is empty and tau would be 0. The estimate is
// capped at S log10(S).
TEST(EssBasic, AntitheticChainsHitTheCap)
{
    Chains draws(4);
    for (auto& c : draws) {
        for (int i = 0; i < 200; ++i) {
            c.push_back(i % 2 == 0 ? -1.0 : 1.0);
        }
    }
    const double S = 800.0;
    EXPECT_NEAR(polychoric::ess_mean(draws), S * std::log10(S), 1e-12 * S);
    EXPECT_NEAR(polychoric::ess_bulk(draws), S * std::log10(S), 1e-12 * S);
}

TEST(SplitChains, HalvesWithTheMiddleOfAnOddChainLeftOut)
{
    const Chains split = polychoric::split_chains({{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}});
    const Chains expected{{1, 2}, {6, 7}, {4, 5}, {9, 10}};
    EXPECT_EQ(split, expected);
}

// Ties share their average rank, -0 and +0 included; scores are normal
// quantiles of (r - 3/8) / (S + 1/4).
TEST(RankNormalize, TiesShareTheirAverageRank)
{
    const Chains draws{{2.0, -0.0, 5.0}, {0.0, 2.0, 2.0}};
    const Chains z = polychoric::rank_normalize(draws);
    // S = 6; ranks 1.5 (the zeros), 4 (the twos), 6 (the five).
    const std::vector<std::vector<double>> p{{0.58, 0.18, 0.9}, {0.18, 0.58, 0.58}};
    ASSERT_EQ(z.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(z[c].size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(0.5 * std::erfc(-z[c][i] / std::sqrt(2.0)), p[c][i], 1e-15) << c << "," << i;
        }
    }
    EXPECT_TRUE(same_bits(z[0][1], z[1][0]));
    EXPECT_TRUE(same_bits(z[0][0], z[1][1]));
    EXPECT_TRUE(same_bits(z[0][0], z[1][2]));
}

TEST(RankNormalize, OnlyTheOrderMatters)
{
    const Chains draws = wavy(3, 40);
    Chains squashed = draws;
    for (auto& c : squashed) {
        for (double& x : c) {
            x = std::exp(3.0 * x) + 1e6;
        }
    }
    EXPECT_EQ(polychoric::rank_normalize(draws), polychoric::rank_normalize(squashed));
}

// Chains as the samplers leave them: an independence chain repeats its value
// at every rejection (runs of ties), a walk's draws fall on few values when
// rounded, and a chain may be odd in length, hold values either side of 0
// (and both zeros), or sit around 1e6 where neighbouring draws are ulps apart.
struct ShapeCase {
    const char* name;
    std::size_t chains, n;
    double step;      // rounding of the draws (0: none)
    double offset;
    double stick;     // chance of repeating the last value
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

Chains shaped(const ShapeCase& c)
{
    Chains out(c.chains);
    std::uint64_t state = 12345;
    auto uniform = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    for (std::size_t m = 0; m < c.chains; ++m) {
        double x = 0.0;
        for (std::size_t i = 0; i < c.n; ++i) {
            if (i == 0 || uniform() >= c.stick) {
                x = std::tan(3.0 * (uniform() - 0.5)) * 0.3;
                if (c.step > 0.0) {
                    x = std::round(x / c.step) * c.step;
                }
                x += c.offset;
            }
            out[m].push_back(x);
        }
    }
    if (c.step > 0.0 && c.offset == 0.0) {
        out[0][0] = -0.0;  // beside the rounded zeros
    }
    return out;
}

class DiagnoseShapes : public ::testing::TestWithParam<ShapeCase> {};

// The shared computation of diagnose (one radix sort, the folded order merged
// from it, scores computed once) against the statistics one at a time: every
// figure the same bits, and the sorted draws those of std::sort.
TEST_P(DiagnoseShapes, SameBitsAsTheStatisticsOneAtATime)
{
    const Chains draws = shaped(GetParam());
    std::vector<double> sorted;
    // A cache that served other draws of the same shape first, as the
    // parameters of one run share it.
    polychoric::DiagnoseCache cache;
    Chains other = draws;
    for (auto& c : other) {
        std::reverse(c.begin(), c.end());
    }
    polychoric::diagnose(other, nullptr, &cache);
    const Diagnostics d = polychoric::diagnose(draws, &sorted, &cache);
    const Diagnostics alone = polychoric::diagnose(draws);
    EXPECT_TRUE(same_bits(d.rhat, alone.rhat) && same_bits(d.ess_bulk, alone.ess_bulk));
    const Diagnostics m = polychoric::median_figures(draws, &cache);
    EXPECT_TRUE(same_bits(m.median_error, d.median_error) && same_bits(m.sd, d.sd) && same_bits(m.mean, d.mean));
    EXPECT_TRUE(same_bits(d.rhat, polychoric::rhat(draws))) << d.rhat << " " << polychoric::rhat(draws);
    EXPECT_TRUE(same_bits(d.ess_bulk, polychoric::ess_bulk(draws)));
    EXPECT_TRUE(same_bits(d.ess_tail, polychoric::ess_tail(draws)));
    EXPECT_TRUE(same_bits(d.ess_mean, polychoric::ess_mean(draws)));
    EXPECT_TRUE(same_bits(d.mcse_mean, polychoric::mcse_mean(draws)));
    EXPECT_TRUE(same_bits(d.mcse_median, polychoric::mcse_median(draws)));
    EXPECT_TRUE(same_bits(d.median_error, polychoric::median_error(draws)));
    EXPECT_TRUE(std::isfinite(d.mcse_median) && d.mcse_median > 0.0) << d.mcse_median;
    std::vector<double> expected;
    for (const auto& c : draws) {
        expected.insert(expected.end(), c.begin(), c.end());
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(sorted.size(), expected.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        ASSERT_EQ(sorted[i], expected[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DiagnoseShapes,
    ::testing::Values(ShapeCase{"independence_like", 4, 1000, 0.0, 0.0, 0.3},
                      ShapeCase{"mostly_rejected", 4, 600, 0.0, 0.0, 0.95},
                      ShapeCase{"rounded_few_values", 4, 500, 0.05, 0.0, 0.0},
                      ShapeCase{"odd_length", 4, 333, 0.0, 0.0, 0.5},
                      ShapeCase{"odd_and_rounded", 3, 101, 0.1, 0.0, 0.2},
                      ShapeCase{"near_a_million", 4, 400, 0.0, 1e6, 0.1},
                      ShapeCase{"two_chains", 2, 250, 0.0, -0.5, 0.0}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// Where the shared computation leaves checks out, the draws that need them:
// split draws all equal though the draws are not (odd chains that differ in
// their middle draw only), and folded draws all equal (two values either
// side of the median).
TEST(DiagnoseShapes, ChecksThatTheSharedComputationKeeps)
{
    Chains middle(4, std::vector<double>(13, 0.5));
    for (std::size_t c = 0; c < middle.size(); ++c) {
        middle[c][6] = 0.1 * static_cast<double>(c + 1);
    }
    Chains two_values(4);
    for (std::size_t c = 0; c < two_values.size(); ++c) {
        for (int i = 0; i < 40; ++i) {
            two_values[c].push_back((i + static_cast<int>(c)) % 2 == 0 ? -1.0 : 1.0);
        }
    }
    for (const Chains& draws : {middle, two_values}) {
        const Diagnostics d = polychoric::diagnose(draws);
        EXPECT_TRUE(same_bits(d.rhat, polychoric::rhat(draws))) << d.rhat;
        EXPECT_TRUE(same_bits(d.ess_bulk, polychoric::ess_bulk(draws))) << d.ess_bulk;
        EXPECT_TRUE(same_bits(d.ess_mean, polychoric::ess_mean(draws))) << d.ess_mean;
        EXPECT_TRUE(same_bits(d.ess_tail, polychoric::ess_tail(draws))) << d.ess_tail;
    }
    EXPECT_TRUE(std::isnan(polychoric::diagnose(middle).ess_bulk));
}

struct QuantileCase {
    const char* name;
    Chains draws;
    double p;
    double q;
};

void PrintTo(const QuantileCase& c, std::ostream* os) { *os << c.name; }

class PooledQuantile : public ::testing::TestWithParam<QuantileCase> {};

TEST_P(PooledQuantile, InterpolatesBetweenOrderStatistics)
{
    const QuantileCase& c = GetParam();
    EXPECT_EQ(polychoric::pooled_quantile(c.draws, c.p), c.q);
}

// Position (S - 1) p between order statistics, across chains.
INSTANTIATE_TEST_SUITE_P(
    Cases, PooledQuantile,
    ::testing::Values(QuantileCase{"Lowest", {{4, 1}, {3, 2}}, 0.0, 1.0},
                      QuantileCase{"Highest", {{4, 1}, {3, 2}}, 1.0, 4.0},
                      QuantileCase{"EvenMedian", {{4, 1}, {3, 2}}, 0.5, 2.5},
                      QuantileCase{"OddMedian", {{5, 1, 3}, {2, 4, 9}, {7, 6, 8}}, 0.5, 5.0},
                      QuantileCase{"FivePercentOfFive", {{10, 20, 30, 40, 50}}, 0.05, 12.0},
                      // Between equal order statistics the value itself;
                      // interpolating would give 0.9000000000000001 here, and
                      // the tail indicator compares draws against it.
                      QuantileCase{"Ties", {{1.2, 0.9, 1.0, 0.9}, {3.0, 2.0, 2.5, 1.5}}, 0.05, 0.9}),
    [](const ::testing::TestParamInfo<QuantileCase>& info) { return std::string(info.param.name); });

TEST(Fold, DistanceFromThePooledMedian)
{
    const Chains folded = polychoric::fold({{1.0, 4.0}, {2.0, 7.0}});  // median 3
    const Chains expected{{2.0, 1.0}, {1.0, 4.0}};
    EXPECT_EQ(folded, expected);
}

}  // namespace
