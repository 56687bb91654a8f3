#include "posterior/density.hpp"

#include <gtest/gtest.h>

#include "parallel/worker_pool.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace polychoric;

TEST(Density, CutF)
{
    EXPECT_EQ(cut_f(2.7), 2.0);
    EXPECT_EQ(cut_f(-2.0), -2.0);
    EXPECT_EQ(cut_f(-2.34), -3.0);
    EXPECT_EQ(cut_f(0.0), 0.0);
    EXPECT_EQ(cut_f(-0.5), -1.0);
}

struct RangeCase {
    double smallest, largest;
    double lo, hi;
    friend void PrintTo(const RangeCase& c, std::ostream* os) { *os << "draws " << c.smallest << " to " << c.largest; }
};

class PlotRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(PlotRange, RoundedOutToTenthsAndClamped)
{
    const RangeCase& c = GetParam();
    const std::vector<double> s = {c.smallest, (c.smallest + c.largest) / 2, c.largest};
    PosteriorFigures f;
    compute_density(f, s.data(), 3, 0.05);
    EXPECT_DOUBLE_EQ(f.lo, c.lo);
    EXPECT_DOUBLE_EQ(f.hi, c.hi);
}

INSTANTIATE_TEST_SUITE_P(Table, PlotRange,
                         ::testing::Values(RangeCase{-0.234, 0.987, -0.3, 1.0}, RangeCase{0.1, 0.5, 0.1, 0.6},
                                           RangeCase{-0.999, -0.95, -1.0, -0.9},
                                           RangeCase{-0.46, 0.12, -0.5, 0.2}));

TEST(Density, ModeOfASymmetricSampleAndTheGrid)
{
    // Draws symmetric about 0.3: the mode lands on the grid point at 0.3.
    std::vector<double> s;
    for (int i = -50; i <= 50; ++i) {
        s.push_back(0.3 + i * 0.001);
    }
    PosteriorFigures f;
    compute_density(f, s.data(), static_cast<int>(s.size()), 0.01);
    ASSERT_EQ(f.dens.size(), 2001u);
    EXPECT_NEAR(f.rho_MAP, 0.3, 1e-12);
    EXPECT_EQ(f.rho_MAP, (f.i_star * f.width) / 2000.0 + f.lo);
    // A kernel estimate integrates to about 1 over the plotted range.
    double integral = 0.0;
    for (int i = 0; i < 2000; ++i) {
        integral += 0.5 * (f.dens[i] + f.dens[i + 1]) * f.width / 2000.0;
    }
    EXPECT_NEAR(integral, 1.0, 1e-6);
}

TEST(Density, TiesGoToTheLowestGridPoint)
{
    // Two equal draws far apart with a tiny bandwidth: the density at both
    // grid points is the same number, and the first one wins.
    const std::vector<double> s = {0.2, 0.4};
    PosteriorFigures f;
    compute_density(f, s.data(), 2, 0.0001);
    EXPECT_NEAR(f.rho_MAP, 0.2, 1e-12);
}

TEST(Density, ThreadsDoNotChangeABit)
{
    std::vector<double> s;
    for (int i = 0; i < 3000; ++i) {
        s.push_back(std::sin(i * 0.37) * 0.3 - 0.2);
    }
    std::sort(s.begin(), s.end());
    PosteriorFigures one;
    PosteriorFigures three;
    polychoric::parallel::WorkerPool pool(3);
    compute_density(one, s.data(), 3000, 0.005);
    compute_density(three, s.data(), 3000, 0.005, &pool);
    EXPECT_EQ(std::memcmp(one.dens.data(), three.dens.data(), one.dens.size() * sizeof(double)), 0);
    EXPECT_EQ(one.i_star, three.i_star);
}

// Leaving out the kernels that are exactly 0 and sharing one kernel among
// equal draws changes no bit: sorted draws with runs of ties (as rejected
// proposals leave them), bandwidths from far too small to far too large,
// grid points inside and far outside the draws.
TEST(Density, SortedSumIsTheSameBits)
{
    std::vector<double> s;
    double v = 0.3;
    for (int i = 0; i < 4000; ++i) {
        if (i % 3 != 0) {
            v += std::sin(i * 0.71) * 0.01;
        }
        s.push_back(v);
    }
    s.push_back(-0.0);
    s.push_back(0.0);
    std::sort(s.begin(), s.end());
    const int n = static_cast<int>(s.size());
    for (const double w : {1e-300, 1e-6, 0.0005, 0.005, 0.05, 1.0, 1e10}) {
        for (double x = -1.0; x <= 1.0; x += 0.0137) {
            const double a = k_ave(x, s.data(), w, n);
            const double b = k_ave_sorted(x, s.data(), w, n);
            ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "w " << w << " x " << x << ": " << a << " vs " << b;
        }
    }
}

TEST(Density, OrderStatisticsOfTwelveThousand)
{
    EXPECT_EQ(order_index(12000, 0.25), 3000);
    EXPECT_EQ(order_index(12000, 0.5), 6000);
    EXPECT_EQ(order_index(12000, 0.75), 9000);
    EXPECT_EQ(order_index(12000, 0.025), 300);
    EXPECT_EQ(order_index(12000, 0.975), 11700);
    std::vector<double> s(12000);
    for (int i = 0; i < 12000; ++i) {
        s[i] = i;
    }
    PosteriorFigures f;
    compute_summaries(f, s.data(), 12000);
    EXPECT_EQ(f.Q1, 3000.0);
    EXPECT_EQ(f.L, 300.0);
    EXPECT_EQ(f.U, 11700.0);
    EXPECT_EQ(f.mean, 5999.5);
}

struct BandwidthCase {
    const char* text;
    double value;  // 0: refused
    friend void PrintTo(const BandwidthCase& c, std::ostream* os) { *os << "\"" << c.text << "\""; }
};

class Bandwidth : public ::testing::TestWithParam<BandwidthCase> {};

TEST_P(Bandwidth, Parse)
{
    const auto v = parse_bandwidth(GetParam().text);
    if (GetParam().value == 0.0) {
        EXPECT_FALSE(v.has_value()) << GetParam().text;
    } else {
        ASSERT_TRUE(v.has_value()) << GetParam().text;
        EXPECT_EQ(*v, GetParam().value);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Bandwidth,
                         ::testing::Values(BandwidthCase{"0.005", 0.005}, BandwidthCase{" 0.01 ", 0.01},
                                           BandwidthCase{".02", 0.02}, BandwidthCase{"5e-3", 0.005},
                                           BandwidthCase{"+1", 1.0}, BandwidthCase{"abc", 0},
                                           BandwidthCase{"", 0}, BandwidthCase{"0", 0}, BandwidthCase{"-0.01", 0},
                                           BandwidthCase{"0.005x", 0}, BandwidthCase{"nan", 0},
                                           BandwidthCase{"inf", 0}, BandwidthCase{"0x1p-3", 0},
                                           BandwidthCase{"1e400", 0}, BandwidthCase{"1e", 0},
                                           BandwidthCase{"0,005", 0}));

// The range both programs take, ends included, and its one wording.
TEST(Bandwidth, Range)
{
    for (const char* text : {"1e-6", "0.000001", "0.005", "10", "10.0"}) {
        EXPECT_TRUE(parse_bandwidth_in_range(text).has_value()) << text;
    }
    for (const char* text : {"9.99e-7", "1e-300", "10.001", "100", "1e10", "abc", "0"}) {
        EXPECT_FALSE(parse_bandwidth_in_range(text).has_value()) << text;
    }
    EXPECT_EQ(*parse_bandwidth_in_range("1e-6"), kSmallestBandwidth);
    EXPECT_EQ(*parse_bandwidth_in_range("10"), kLargestBandwidth);
    EXPECT_EQ(bandwidth_range_message("100"),
              "the bandwidth must be a number from 1e-6 to 10 (rho lies in -1 to 1), not \"100\"");
}

// A density with no maximum inside the grid: 0 everywhere, the same
// everywhere, or not a number. Its highest point would be the grid's first.
struct FaultCase {
    const char* name;
    double kw;
    const char* fault;  // nullptr: the density has a mode
};

class DensityFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DensityFault, OnlyADensityWithAModeIsTaken)
{
    std::vector<double> s;
    for (int i = 0; i < 3000; ++i) {
        s.push_back(std::sin(i * 0.37) * 0.05 + 0.6000001);  // no draw on a grid point
    }
    std::sort(s.begin(), s.end());
    PosteriorFigures f;
    compute_density(f, s.data(), 3000, GetParam().kw);
    const std::optional<std::string> fault = density_fault(f);
    if (GetParam().fault == nullptr) {
        EXPECT_FALSE(fault.has_value()) << *fault;
        EXPECT_GT(f.i_star, 0);
    } else {
        ASSERT_TRUE(fault.has_value()) << "mode " << f.rho_MAP;
        EXPECT_NE(fault->find(GetParam().fault), std::string::npos) << *fault;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DensityFault,
                         ::testing::Values(FaultCase{"tiny", 1e-300, "too small"},
                                           FaultCase{"below_the_grid", 1e-20, "is 0 at every point"},
                                           FaultCase{"smallest_taken", 1e-6, nullptr},
                                           FaultCase{"usual", 0.005, nullptr},
                                           FaultCase{"largest_taken", 10.0, nullptr},
                                           FaultCase{"flat", 1e10, "the same at every point"},
                                           FaultCase{"flat_1e20", 1e20, "too large"},
                                           FaultCase{"flat_1e300", 1e300, "too large"}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
