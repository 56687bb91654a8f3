#include "numerics/bivariate_normal.hpp"

#include <gtest/gtest.h>

#include "reference_csv.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using cmmn::bvn_cdf;
using cmmn::bvn_cdf_dh;
using cmmn::bvn_density;
using cmmn::bvn_rectangle;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Phi with full relative accuracy in both tails. The rounding of z / sqrt 2 moves
// the result by up to z^2 ulps relative, whichever way it is rounded: the
// comparisons with Phi allow 3e-14 relative (2 z^2 ulps, z^2 <= 64 here).
double Phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// A reference file of tests/data/bvn/ (README.md there).
std::vector<std::vector<double>> read_csv(const char* name, std::size_t columns)
{
    return read_reference_csv(std::string("bvn/") + name, columns);
}

TEST(BivariateNormalReference, CdfWithinOneEMinus15OfEveryPoint)
{
    const auto rows = read_csv("cdf.csv", 4);
    ASSERT_EQ(rows.size(), 4500u);
    double worst = 0.0;
    for (const auto& r : rows) {
        const double err = std::fabs(bvn_cdf(r[0], r[1], r[2]) - r[3]);
        EXPECT_LE(err, 1e-15) << "h = " << r[0] << ", k = " << r[1] << ", rho = " << r[2];
        worst = std::max(worst, err);
    }
    std::printf("bvn_cdf: largest absolute error %.3g over %zu points\n", worst, rows.size());
}

// The same rectangles give both figures: every one within 1e-15 absolute, and
// those above 1e-12 within 2e-11 relative (7.1e-12 reached), where the plain
// four-corner difference of F values reaches 6e-6.
TEST(BivariateNormalReference, RectanglesAbsoluteAndRelative)
{
    const auto rows = read_csv("rectangles.csv", 6);
    ASSERT_EQ(rows.size(), 600u);
    double worst_abs = 0.0;
    double worst_rel = 0.0;
    for (const auto& r : rows) {
        const double want = std::fabs(r[5]) < 1e-30 ? 0.0 : r[5];
        const double got = bvn_rectangle(r[0], r[1], r[2], r[3], r[4]);
        const double err = std::fabs(got - want);
        EXPECT_LE(err, 1e-15) << r[0] << ' ' << r[1] << ' ' << r[2] << ' ' << r[3] << " rho = " << r[4];
        worst_abs = std::max(worst_abs, err);
        if (want > 1e-12) {
            const double rel = err / want;
            EXPECT_LE(rel, 2e-11) << r[0] << ' ' << r[1] << ' ' << r[2] << ' ' << r[3] << " rho = " << r[4];
            worst_rel = std::max(worst_rel, rel);
        }
    }
    std::printf("bvn_rectangle: largest absolute error %.3g, largest relative error (P > 1e-12) %.3g\n", worst_abs,
                worst_rel);
}

struct Point {
    double h, k, rho;
};

void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.h << ", " << p.k << "; " << p.rho << ")"; }

class BivariateNormalPoint : public ::testing::TestWithParam<Point> {};

// F is symmetric in its arguments, and F(h, k; rho) + F(h, -k; -rho) = Phi(h)
// (Y -> -Y): the second ties the sign handling of both methods and both sides
// of each regime boundary to the univariate Phi.
TEST_P(BivariateNormalPoint, SymmetryAndReflection)
{
    const Point p = GetParam();
    EXPECT_NEAR(bvn_cdf(p.h, p.k, p.rho), bvn_cdf(p.k, p.h, p.rho), 4e-16);
    EXPECT_NEAR(bvn_cdf(p.h, p.k, p.rho) + bvn_cdf(p.h, -p.k, -p.rho), Phi(p.h), 1e-15);
    EXPECT_NEAR(bvn_cdf(p.h, p.k, p.rho) + bvn_cdf(-p.h, p.k, -p.rho), Phi(p.k), 1e-15);
}

// Central differences of bvn_cdf: step 1e-5 leaves a truncation error near
// 1e-11 and a rounding error near 1e-11.
TEST_P(BivariateNormalPoint, DerivativesMatchCentralDifferences)
{
    const Point p = GetParam();
    const double d = 1e-5;
    const double dh = (bvn_cdf(p.h + d, p.k, p.rho) - bvn_cdf(p.h - d, p.k, p.rho)) / (2.0 * d);
    const double dk = (bvn_cdf(p.h, p.k + d, p.rho) - bvn_cdf(p.h, p.k - d, p.rho)) / (2.0 * d);
    EXPECT_NEAR(bvn_cdf_dh(p.h, p.k, p.rho), dh, 1e-9);
    EXPECT_NEAR(bvn_cdf_dh(p.k, p.h, p.rho), dk, 1e-9);
    if (std::fabs(p.rho) < 0.99) {
        const double dr = (bvn_cdf(p.h, p.k, p.rho + d) - bvn_cdf(p.h, p.k, p.rho - d)) / (2.0 * d);
        EXPECT_NEAR(bvn_density(p.h, p.k, p.rho), dr, 1e-9);
    }
}

// The rectangle (-inf, h] x (-inf, k] is F itself, and its complement in a 2 by 2
// split of the plane adds up to 1: this exercises every reflection.
TEST_P(BivariateNormalPoint, RectanglesOfAQuadrantSplit)
{
    const Point p = GetParam();
    const double f = bvn_cdf(p.h, p.k, p.rho);
    EXPECT_NEAR(bvn_rectangle(-kInf, p.h, -kInf, p.k, p.rho), f, 1e-16 + 1e-14 * f);
    const double sum = bvn_rectangle(-kInf, p.h, -kInf, p.k, p.rho) + bvn_rectangle(p.h, kInf, -kInf, p.k, p.rho) +
                       bvn_rectangle(-kInf, p.h, p.k, kInf, p.rho) + bvn_rectangle(p.h, kInf, p.k, kInf, p.rho);
    EXPECT_NEAR(sum, 1.0, 1e-15);
    EXPECT_NEAR(bvn_rectangle(p.h, kInf, p.k, kInf, p.rho), bvn_cdf(-p.h, -p.k, p.rho), 1e-16);
}

// Each method on both signs of rho, both sides of each regime boundary, and
// arguments from the centre to the tails with equal, opposite and unequal signs.
INSTANTIATE_TEST_SUITE_P(
    Regimes, BivariateNormalPoint,
    ::testing::Values(Point{0.3, -0.8, 0.1}, Point{-1.2, 0.7, -0.29}, Point{1.5, 1.4, 0.31}, Point{-2.0, -0.4, -0.6},
                      Point{0.6, 0.6, 0.74}, Point{-0.9, 1.8, -0.76}, Point{2.2, -1.1, 0.9}, Point{-1.4, -1.6, -0.92},
                      Point{0.5, 0.45, 0.93}, Point{-0.3, 0.2, -0.93}, Point{1.1, -1.0, 0.97},
                      Point{-2.5, -2.4, 0.999}, Point{2.0, 2.1, -0.9995}, Point{-3.1, 3.0, -0.999999},
                      Point{4.2, -0.5, 0.99999}, Point{-6.0, -5.5, 0.5}, Point{5.5, 6.0, -0.95},
                      // Both sides of the switch to the strong form for negative rho.
                      Point{-0.7, -0.9, -0.8}, Point{-0.7, -0.7, -0.8}, Point{-3.0, -2.5, -0.8}));

TEST(BivariateNormal, InfiniteArgumentsAreExact)
{
    for (double rho : {-1.0, -0.95, -0.5, 0.0, 0.5, 0.95, 1.0}) {
        for (double k : {-kInf, -7.0, -1.3, 0.0, 0.4, 2.9, kInf}) {
            EXPECT_EQ(bvn_cdf(-kInf, k, rho), 0.0) << k;
            EXPECT_EQ(bvn_cdf(k, -kInf, rho), 0.0) << k;
            EXPECT_EQ(bvn_cdf(kInf, k, rho), bvn_cdf(k, kInf, rho)) << k;
            EXPECT_EQ(bvn_cdf(kInf, k, rho), bvn_cdf(kInf, k, 0.0)) << k;
            EXPECT_NEAR(bvn_cdf(kInf, k, rho), Phi(k), 3e-14 * Phi(k)) << k;
        }
    }
    EXPECT_EQ(bvn_cdf(kInf, kInf, 0.3), 1.0);
    EXPECT_EQ(bvn_rectangle(-kInf, kInf, -kInf, kInf, -0.7), 1.0);
}

TEST(BivariateNormal, IndependenceGivesTheProduct)
{
    for (double h : {-8.0, -2.2, 0.0, 0.6, 4.0}) {
        for (double k : {-5.0, -0.7, 1.9, 6.5}) {
            const double want = Phi(h) * Phi(k);
            EXPECT_NEAR(bvn_cdf(h, k, 0.0), want, 3e-14 * want) << h << ' ' << k;
        }
    }
}

// rho = +-1 are the limits of the strong-correlation method, and are reached
// continuously from inside.
TEST(BivariateNormal, PerfectCorrelation)
{
    const double below_one = std::nextafter(1.0, 0.0);
    for (double h : {-3.0, -0.5, 0.0, 1.2}) {
        for (double k : {-2.0, 0.3, 1.2, 4.0}) {
            EXPECT_NEAR(bvn_cdf(h, k, 1.0), Phi(std::min(h, k)), 3e-14 * Phi(std::min(h, k))) << h << ' ' << k;
            EXPECT_NEAR(bvn_cdf(h, k, -1.0), std::max(0.0, Phi(h) - Phi(-k)), 4e-16) << h << ' ' << k;
            EXPECT_NEAR(bvn_cdf(h, k, below_one), bvn_cdf(h, k, 1.0), 1e-7) << h << ' ' << k;
            EXPECT_NEAR(bvn_cdf(h, k, -below_one), bvn_cdf(h, k, -1.0), 1e-7) << h << ' ' << k;
        }
    }
}

TEST(BivariateNormal, NaNAndOutOfRangeGiveNaN)
{
    EXPECT_TRUE(std::isnan(bvn_cdf(kNaN, 0.0, 0.5)));
    EXPECT_TRUE(std::isnan(bvn_cdf(0.0, kNaN, 0.5)));
    EXPECT_TRUE(std::isnan(bvn_cdf(kInf, 0.0, kNaN)));
    EXPECT_TRUE(std::isnan(bvn_cdf(0.0, 0.0, 1.0000001)));
    EXPECT_TRUE(std::isnan(bvn_rectangle(0.0, kNaN, 0.0, 1.0, 0.5)));
    EXPECT_TRUE(std::isnan(bvn_density(0.0, 0.0, kNaN)));
    EXPECT_TRUE(std::isnan(bvn_cdf_dh(kNaN, 0.0, 0.2)));
    EXPECT_EQ(bvn_rectangle(1.0, 1.0, -kInf, kInf, 0.5), 0.0);
    EXPECT_EQ(bvn_rectangle(0.0, 1.0, 2.0, -2.0, 0.5), 0.0);
}

// The density computed through (h - rho k)^2 / (1 - rho^2) + k^2 keeps its
// accuracy on the ridge h = rho k as |rho| approaches 1, where the textbook
// numerator h^2 - 2 rho h k + k^2 cancels.
TEST(BivariateNormal, DensityOnTheRidgeNearPerfectCorrelation)
{
    const double rho = 0.9999999;
    const double k = 3.0;
    const double h = rho * k;
    const double s = std::sqrt((1.0 - rho) * (1.0 + rho));
    const double want = std::exp(-0.5 * k * k) / (2.0 * M_PI * s);
    EXPECT_NEAR(bvn_density(h, k, rho), want, 1e-12 * want);
    EXPECT_EQ(bvn_density(1.0, 1.0, 1.0), kInf);
    EXPECT_EQ(bvn_density(1.0, 2.0, 1.0), 0.0);
    EXPECT_EQ(bvn_density(kInf, 0.0, 0.3), 0.0);
}

}  // namespace

namespace {

// One rho for many corners gives bvn_cdf's very bits: every branch (6, 12 and
// 20 nodes, the strong form, its use for negative rho, |rho| = 1, bad rho) and
// infinite or NaN arguments.
TEST(BivariateNormalAtRho, SameBitsAsTheCdf)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double rhos[] = {0.0, -0.0, 0.1, -0.29, 0.3, 0.5, -0.6, 0.74, 0.75, -0.8, 0.9, -0.92, 0.925, -0.95,
                           0.999, 1.0, -1.0, 1.5, nan};
    const double args[] = {-inf, -41.0, -3.3, -1.2, -0.4, 0.0, 0.25, 0.9, 1.7, 4.0, 41.0, inf, nan};
    for (const double rho : rhos) {
        const cmmn::BvnAtRho F(rho);
        for (const double h : args) {
            for (const double k : args) {
                const double a = F.cdf(h, k);
                const double b = bvn_cdf(h, k, rho);
                EXPECT_TRUE(std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)))
                    << "rho " << rho << ", h " << h << ", k " << k << ": " << a << " vs " << b;
            }
        }
    }
}

}  // namespace
