#include "numerics/normal_quantile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace {

using cmmn::normal_quantile;

// Lower-tail Phi through erfc keeps full relative precision far into the tail.
double lower_cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

struct KnownQuantile {
    double p, z;
};

void PrintTo(const KnownQuantile& k, std::ostream* os) { *os << "p = " << k.p; }

class NormalQuantileKnown : public ::testing::TestWithParam<KnownQuantile> {};

// Within a few ulps: the approximation itself is good to about 1e-16, and
// evaluating it in double adds a couple of roundings.
TEST_P(NormalQuantileKnown, MatchesTabulatedValue)
{
    const KnownQuantile& k = GetParam();
    EXPECT_NEAR(cmmn::normal_quantile(k.p), k.z, 1e-15 * std::fabs(k.z)) << k.p;
}

// One point in each of the algorithm's three regions and near their borders.
INSTANTIATE_TEST_SUITE_P(Regions, NormalQuantileKnown,
                         ::testing::Values(KnownQuantile{0.5, 0.0}, KnownQuantile{0.9, 1.2815515655446004},
                                           KnownQuantile{0.95, 1.6448536269514722},
                                           KnownQuantile{0.975, 1.959963984540054},
                                           KnownQuantile{0.025, -1.959963984540054},
                                           KnownQuantile{0.99, 2.3263478740408408},
                                           KnownQuantile{1e-10, -6.361340902404056}));

// Phi(Phi^-1(p)) = p across all three regions, down to the smallest normal
// doubles: an error in any coefficient shows up as a relative error far above
// rounding. Near p the error of z is amplified by |z| phi(z) / p ~ z^2.
TEST(NormalQuantile, InvertsTheDistributionFunction)
{
    double worst = 0.0;
    for (double p = 1e-300; p < 0.5; p *= 1.01) {
        const double z = cmmn::normal_quantile(p);
        const double rel = std::fabs(lower_cdf(z) - p) / p / std::max(1.0, z * z);
        worst = std::max(worst, rel);
        // The upper half mirrors the lower one exactly. u is rounded, but
        // 1 - u is exact for u in [0.5, 1], so the pair is symmetric.
        const double u = 1.0 - p;
        ASSERT_EQ(cmmn::normal_quantile(u), -cmmn::normal_quantile(1.0 - u)) << p;
    }
    EXPECT_LT(worst, 2e-15);
}

TEST(NormalQuantile, EndsAndOutsideTheUnitInterval)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(cmmn::normal_quantile(0.0), -inf);
    EXPECT_EQ(cmmn::normal_quantile(1.0), inf);
    EXPECT_TRUE(std::isnan(cmmn::normal_quantile(-1e-300)));
    EXPECT_TRUE(std::isnan(cmmn::normal_quantile(1.0 + 1e-15)));
    EXPECT_TRUE(std::isnan(cmmn::normal_quantile(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
