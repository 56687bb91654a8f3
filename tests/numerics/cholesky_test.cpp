#include "numerics/cholesky.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

// L L^T = m and the solve inverts it; the upper triangle is left alone.
TEST(CholeskyTest, FactorsAndSolves)
{
    std::vector<double> m = {4, 99, -16, 12, 37, 99, -16, -43, 98};  // upper triangle: junk, never read
    ASSERT_TRUE(cmmn::cholesky_in_place(m, 3));
    const std::vector<double> expected = {2, 99, -16, 6, 1, 99, -8, 5, 3};
    EXPECT_EQ(m, expected);
    // (4 12 -16; 12 37 -43; -16 -43 98) x = (1 0 0): the first column of the inverse.
    const std::vector<double> x = cmmn::cholesky_solve(m, 3, {1, 0, 0});
    EXPECT_NEAR(4 * x[0] + 12 * x[1] - 16 * x[2], 1.0, 1e-12);
    EXPECT_NEAR(12 * x[0] + 37 * x[1] - 43 * x[2], 0.0, 1e-12);
    EXPECT_NEAR(-16 * x[0] - 43 * x[1] + 98 * x[2], 0.0, 1e-12);
}

// The refusals: not positive definite, not finite, and a pivot that is
// positive but below the ratio asked for (the ML fit's singular information).
TEST(CholeskyTest, RefusesWhatIsNotPositiveDefinite)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<double> m;
        double ratio;
        bool ok;
    };
    const Case cases[] = {
        {"indefinite (eigenvalue -1)", {1, 2, 2, 1}, 0.0, false},
        {"singular", {1, 1, 1, 1}, 0.0, false},
        {"negative diagonal", {-1, 0, 0, 1}, 0.0, false},
        {"NaN", {1, 0, nan, 1}, 0.0, false},
        {"infinite diagonal", {inf, 0, 0, 1}, 0.0, false},
        {"nearly singular, no ratio", {1, 0, 1 - 1e-9, 1}, 0.0, true},
        {"nearly singular, ratio 1e-13", {1, 0, 1 - 1e-9, 1}, 1e-13, true},
        {"singular to rounding, ratio 1e-13", {1, 0, 1 - 1e-15, 1}, 1e-13, false},
    };
    for (const Case& c : cases) {
        std::vector<double> m = c.m;
        EXPECT_EQ(cmmn::cholesky_in_place(m, 2, c.ratio), c.ok) << c.what;
    }
}

}  // namespace
