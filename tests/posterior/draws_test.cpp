#include "posterior/draws.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using polychoric::ChainDraws;
using polychoric::Draws;

// Row t of chain c: every value tells where it belongs.
std::vector<double> row(int c, int t) { return {c * 1000.0 + t, c * 1000.0 + t + 0.25, c * 1000.0 + t + 0.5}; }

// Kept rows survive the room's growth and a reserve in the middle, and each
// way out of the draws (a value, a chain's column, a parameter's chains, the
// pooled draws) reads them in the chains' and iterations' order.
TEST(Draws, KeptRowsReadBackInOrder)
{
    Draws d;
    d.names = {"rho", "Cx[0]", "Cy[0]"};
    for (int c = 0; c < 2; ++c) {
        ChainDraws chain(3);
        for (int t = 0; t < 150; ++t) {
            if (t == 70) {
                chain.reserve(400);
            }
            chain.keep(row(c, t));
        }
        d.chains.push_back(chain);
    }
    ASSERT_EQ(d.iterations(), 150);
    ASSERT_EQ(d.parameters(), 3);
    for (int c = 0; c < 2; ++c) {
        for (int t = 0; t < 150; ++t) {
            for (int p = 0; p < 3; ++p) {
                ASSERT_EQ(d.chains[c](t, p), row(c, t)[p]) << c << " " << t << " " << p;
            }
        }
    }
    EXPECT_EQ(d.chains[1].matrix().rows(), 150);
    const polychoric::Chains cx = d.parameter(1);
    ASSERT_EQ(cx.size(), 2u);
    EXPECT_EQ(cx[1][149], 1149.25);
    const std::vector<double> pooled = d.pooled(2);
    ASSERT_EQ(pooled.size(), 300u);
    EXPECT_EQ(pooled[0], 0.5);
    EXPECT_EQ(pooled[150], 1000.5);
    EXPECT_EQ(pooled[299], 1149.5);

    // Equal draws compare equal whatever room either keeps; one value apart does not.
    Draws copy = d;
    copy.chains[0].reserve(1000);
    EXPECT_TRUE(copy == d);
    ChainDraws other(3);
    for (int t = 0; t < 150; ++t) {
        std::vector<double> r = row(1, t);
        if (t == 149) {
            r[2] += 1e-12;
        }
        other.keep(r);
    }
    copy.chains[1] = other;
    EXPECT_FALSE(copy == d);
}

}  // namespace
