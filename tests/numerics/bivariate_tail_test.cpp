// Probabilities far in the tails against 50-digit values (tests/data/accuracy/README.md): the normal's
// intervals in log space, and the bivariate normal's rectangles by every route a cell can take.
#include "numerics/bivariate_normal.hpp"
#include "numerics/normal_tail.hpp"

#include <gtest/gtest.h>

#include "reference_csv.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace cmmn;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<std::vector<double>> read_csv(const char* name, std::size_t columns)
{
    return read_reference_csv(std::string("accuracy/") + name, columns);
}

// About 15 digits of P (its logarithm to 1e-14 absolute), less the rounding
// of x^2 / 2 in the exponent far out (1e-16 of log P).
TEST(NormalTail, IntervalsInLogSpaceMatchFiftyDigits)
{
    const auto rows = read_csv("normal_tails.csv", 3);
    ASSERT_EQ(rows.size(), 33u);
    for (const auto& r : rows) {
        const double got = log_normal_interval(r[0], r[1], r[1] - r[0]);
        EXPECT_NEAR(got, r[2], 1e-14 + 2e-16 * std::fabs(r[2])) << "(" << r[0] << ", " << r[1] << ")";
        if (std::isinf(r[1])) {
            EXPECT_EQ(got, log_normal_upper(r[0]));
        }
    }
}

TEST(NormalTail, EdgesOfTheDomain)
{
    EXPECT_EQ(log_normal_upper(kInf), -kInf);
    EXPECT_EQ(log_normal_upper(-kInf), 0.0);
    EXPECT_TRUE(std::isnan(log_normal_upper(kNaN)));
    EXPECT_EQ(log_normal_interval(1.0, 1.0, 0.0), -kInf);
    EXPECT_EQ(log_normal_interval(2.0, 1.0, -1.0), -kInf);
    EXPECT_TRUE(std::isnan(log_normal_interval(kNaN, 1.0, kNaN)));
    // The continued fraction takes over from erfc at 15 without a step.
    EXPECT_NEAR(log_mills_ratio(std::nextafter(15.0, 0.0)), log_mills_ratio(15.0), 5e-14);
}

// Every route a cell's probability can take (the reflected quadrant
// difference, the difference of a grid of F values, the integral in log
// space) keeps the digits it claims: 12 in the integral whatever the size
// (log P to 1e-12 down to e^-3243), 2e-11 relative for the differences where
// they are taken, over random rectangles of every kind from P near 1 to
// 1e-1400.
TEST(BivariateTail, RectanglesMatchFiftyDigitsByEveryRoute)
{
    const auto rows = read_csv("tail_rectangles.csv", 6);
    ASSERT_GT(rows.size(), 1000u);
    double worst_integral = 0.0;
    double worst_accurate = 0.0;
    double worst_cell = 0.0;
    int integrated = 0;
    for (const auto& r : rows) {
        const double a1 = r[0], a2 = r[1], b1 = r[2], b2 = r[3], rho = r[4], ref = r[5];
        const double li = bvn_log_rectangle(a1, a2, b1, b2, rho);
        const CellProbability acc = bvn_rectangle_accurate(a1, a2, b1, b2, rho);
        auto F = [&](double a, double b) {
            return a == -kInf || b == -kInf ? 0.0 : a == kInf && b == kInf ? 1.0 : bvn_cdf(a, b, rho);
        };
        const double G11 = F(a2, b2);
        const double p = ((G11 - F(a1, b2)) - F(a2, b1)) + F(a1, b1);
        const CellProbability cell = bvn_cell(p, corner_scale(G11, F(a2, kInf), F(kInf, b2), rho), a1, a2, b1, b2, rho);
        worst_integral = std::max(worst_integral, std::fabs(li - ref));
        worst_accurate = std::max(worst_accurate, std::fabs(acc.log_p - ref));
        worst_cell = std::max(worst_cell, std::fabs(cell.log_p - ref));
        integrated += acc.integrated ? 1 : 0;
        EXPECT_NEAR(li, ref, 1e-12) << a1 << " " << a2 << " " << b1 << " " << b2 << " " << rho;
        EXPECT_NEAR(acc.log_p, ref, 2e-11) << a1 << " " << a2 << " " << b1 << " " << b2 << " " << rho;
        EXPECT_NEAR(cell.log_p, ref, 2e-11) << a1 << " " << a2 << " " << b1 << " " << b2 << " " << rho;
        EXPECT_EQ(acc.p, acc.integrated ? std::exp(acc.log_p) : bvn_rectangle(a1, a2, b1, b2, rho));
    }
    std::printf("largest error of log P: integral %.3g, accurate %.3g, from the grid %.3g; %d of %zu integrated\n",
                worst_integral, worst_accurate, worst_cell, integrated, rows.size());
}

TEST(BivariateTail, DegenerateAndSeparableRectanglesAreExact)
{
    EXPECT_EQ(bvn_log_rectangle(1.0, 1.0, -kInf, kInf, 0.5), -kInf);
    EXPECT_EQ(bvn_log_rectangle(0.0, 1.0, 2.0, 1.0, 0.5), -kInf);
    EXPECT_TRUE(std::isnan(bvn_log_rectangle(0.0, 1.0, 0.0, 1.0, 1.5)));
    EXPECT_TRUE(std::isnan(bvn_log_rectangle(kNaN, 1.0, 0.0, 1.0, 0.5)));
    // rho = 1: X = Y, the overlap of the two intervals; rho = -1: Y = -X.
    EXPECT_NEAR(bvn_log_rectangle(0.0, 2.0, 1.0, 3.0, 1.0), log_normal_interval(1.0, 2.0, 1.0), 1e-15);
    EXPECT_EQ(bvn_log_rectangle(0.0, 1.0, 2.0, 3.0, 1.0), -kInf);
    EXPECT_NEAR(bvn_log_rectangle(0.0, 2.0, -3.0, -1.0, -1.0), log_normal_interval(1.0, 2.0, 1.0), 1e-15);
    // rho = 0 and whole lines: products of intervals.
    EXPECT_NEAR(bvn_log_rectangle(40.0, kInf, -1.0, 1.0, 0.0), log_normal_upper(40.0) + log_normal_interval(-1.0, 1.0, 2.0),
                1e-12);
    EXPECT_EQ(bvn_log_rectangle(-kInf, kInf, 41.0, kInf, 0.7), log_normal_upper(41.0));
    EXPECT_EQ(bvn_cell(0.0, 0.0, 0.0, 0.0, -kInf, kInf, 0.3).log_p, -kInf);
}

// The logarithms the ML's derivatives take for a cell in log space are those
// of the plain density and edge integral, and stay finite where those
// underflow.
TEST(BivariateTail, LogDensityAndEdgeIntegral)
{
    for (const double rho : {-0.9, -0.3, 0.0, 0.5, 0.99}) {
        for (const double h : {-2.0, 0.3, 1.7}) {
            for (const double k : {-1.1, 0.0, 2.4}) {
                EXPECT_NEAR(bvn_log_density(h, k, rho), std::log(bvn_density(h, k, rho)), 1e-13) << h << k << rho;
                const double edge = bvn_cdf_dh(h, k, rho) - bvn_cdf_dh(h, -1.5, rho);
                if (k > -1.5) {
                    EXPECT_NEAR(bvn_log_edge(h, -1.5, k, rho), std::log(edge), 1e-10) << h << k << rho;
                }
            }
        }
    }
    EXPECT_NEAR(bvn_log_density(30.0, -30.0, 0.9), -(900.0 + 900.0 + 1620.0) / (2.0 * 0.19) - std::log(2.0 * M_PI) -
                                                       0.5 * std::log(0.19),
                1e-10);
    EXPECT_NEAR(bvn_log_edge(30.0, -kInf, kInf, 0.4), log_normal_density(30.0), 1e-12);
    EXPECT_EQ(bvn_log_density(kInf, 0.0, 0.5), -kInf);
    EXPECT_EQ(bvn_log_edge(1.0, 2.0, 2.0, 0.5), -kInf);
}

}  // namespace

// Far beyond any table (a proposal's threshold of 1e5, say): the integrand
// is its rounding only, no panel meets the tolerance, and the refinement
// once ran to 2^40 evaluations (1.3 s at x = 1e5, without end beyond). It
// ends now, with the logarithm as its asymptote has it: for X > x and
// -1 < Y <= 1, the log-integrand g(t) = log phi(t) + log Phi((1 - rho t) / s)
// (s^2 = 1 - rho^2; Phi(-u) by its Mills ratio) falls at once from t = x,
// and log P = g(x) - log |g'(x)| up to terms of order 1 / x^2.
TEST(BivariateTail, RectanglesFarBeyondTheTableEnd)
{
    const double rho = 0.5;
    const double s = std::sqrt(1.0 - rho * rho);
    const double log_root_two_pi = 0.5 * std::log(2.0 * M_PI);
    for (const double x : {1e4, 1e5, 1e6}) {
        const double u = (rho * x - 1.0) / s;
        const double g = -0.5 * x * x - log_root_two_pi - 0.5 * u * u - std::log(u) - log_root_two_pi;
        const double slope = x + u * rho / s;
        const double lp = cmmn::bvn_log_rectangle(x, INFINITY, -1.0, 1.0, rho);
        EXPECT_NEAR(lp, g - std::log(slope), 1e-7 * std::fabs(lp)) << x;
    }
    const double lp = cmmn::bvn_log_rectangle(-INFINITY, -1e6, 1e6, INFINITY, 0.2);
    EXPECT_TRUE(std::isfinite(lp) && lp < -1e12) << lp;
}
