#include "random/rnp2to191.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace {

using rnp2to191::RNP2to191;

bool same_live_state(const RNP2to191& a, const RNP2to191& b)
{
    for (int i = 0; i < 3; ++i) {
        if (a.s1[i] != b.s1[i] || a.s2[i] != b.s2[i]) {
            return false;
        }
    }
    return true;
}

TEST(RNP2to191, PublishedFirstOutputs)
{
    RNP2to191 g;
    const double u0 = g.uni();
    EXPECT_EQ(g.s1[0], 1996432);
    EXPECT_EQ(g.s2[0], 4292627759);
    EXPECT_EQ(u0, 4335760.0 * g.norm);
    EXPECT_DOUBLE_EQ(u0, 0.0010094978404174444);
    EXPECT_EQ(g.uni(), 2555521669.0 * g.norm);
    EXPECT_EQ(g.uni(), 1536887562.0 * g.norm);
}

TEST(RNP2to191, Constants)
{
    RNP2to191 g;
    EXPECT_EQ(g.m1, 4294967087);
    EXPECT_EQ(g.m2, 4294944443);
    EXPECT_EQ(g.norm, 1.0 / 4294967088.0);
    EXPECT_EQ(g.uni_max, 4294967087.0 / 4294967088.0);
}

TEST(RNP2to191, JumpEqualsStepping)
{
    for (int j = 1; j <= 12; ++j) {
        RNP2to191 jumped;
        RNP2to191 stepped;
        jumped.Jump2toj(j);
        for (long n = 0; n < (1L << j); ++n) {
            stepped.uni();
        }
        EXPECT_TRUE(same_live_state(jumped, stepped)) << "j = " << j;
        EXPECT_EQ(jumped.uni(), stepped.uni()) << "j = " << j;
    }
}

TEST(RNP2to191, JumpsCompose)
{
    // 2^(j+1) = 2^j + 2^j, also where 64-bit products would overflow; the
    // jumps of the kept table (up to 2^191) and those squared on the spot
    // (2^192) land on the same states.
    for (int j : {20, 60, 99, 150, 190, 191}) {
        RNP2to191 once;
        RNP2to191 twice;
        once.Jump2toj(j + 1);
        twice.Jump2toj(j);
        twice.Jump2toj(j);
        EXPECT_TRUE(same_live_state(once, twice)) << "j = " << j;
    }
}

TEST(RNP2to191, NonPositiveJumpChangesNothing)
{
    RNP2to191 fresh;
    for (int j : {0, -5}) {
        RNP2to191 g;
        g.Jump2toj(j);
        EXPECT_TRUE(same_live_state(g, fresh));
    }
}

TEST(RNP2to191, StreamsAreDistinctAndStable)
{
    RNP2to191 s1;
    RNP2to191 s2;
    s1.Jump2toj(100);
    s2.Jump2toj(100);
    s2.Jump2toj(100);
    EXPECT_FALSE(same_live_state(s1, s2));
    // the live values stay residues of their moduli
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(s2.s1[i], 0);
        EXPECT_LT(s2.s1[i], s2.m1);
        EXPECT_GE(s2.s2[i], 0);
        EXPECT_LT(s2.s2[i], s2.m2);
    }
}

TEST(RNP2to191, ModularHelpers)
{
    const std::int64_t m1 = 4294967087;
    EXPECT_EQ(RNP2to191::MultDivModP(m1 - 1, m1 - 1, m1), 1);
    EXPECT_EQ(RNP2to191::MultDivModP(4294967295, 4294967295, m1), 43264);
    EXPECT_EQ(RNP2to191::MultDivModP(123456789, 987654321, m1), (123456789LL * 987654321LL) % m1);
    EXPECT_EQ(RNP2to191::MultDivModP(0, 4294967295, m1), 0);
    EXPECT_EQ(RNP2to191::DivModP(-1, 7), 6);
    EXPECT_EQ(RNP2to191::DivModP(-7, 7), 0);
    EXPECT_EQ(RNP2to191::DivModP(-m1, m1), 0);
    EXPECT_EQ(RNP2to191::DivModP(15, 7), 1);
}

TEST(RNP2to191, ZeroCombinationGivesUniMax)
{
    // A legal state whose next step gives p1 == p2 == 1403580: component 1 at
    // (0, 1, 0), component 2 at (c, 0, 0) with 527612 * c == 1403580 (mod m2).
    RNP2to191 g;
    g.s1[0] = 0;
    g.s1[1] = 1;
    g.s1[2] = 0;
    g.s2[0] = 1226359468;
    g.s2[1] = 0;
    g.s2[2] = 0;
    EXPECT_EQ(g.uni(), g.uni_max);
    EXPECT_EQ(g.s1[0], 1403580);
    EXPECT_EQ(g.s2[0], 1403580);
}

TEST(Variates, PublishedNormals)
{
    RNP2to191 g;
    EXPECT_DOUBLE_EQ(g.normal(), -0.6260874431595694);
    RNP2to191 h;
    double n1;
    double n2;
    h.normalPair(n1, n2);
    EXPECT_DOUBLE_EQ(n1, -0.6260874431595694);
    EXPECT_DOUBLE_EQ(n2, -1.2227929270752154);
}

TEST(Variates, NormalUsesAnEvenNumberOfUniforms)
{
    RNP2to191 g;
    RNP2to191 counter;
    for (int n = 0; n < 1000; ++n) {
        g.normal();
    }
    // advance the counter generator pairwise until it matches g
    long used = 0;
    while (!same_live_state(g, counter)) {
        counter.uni();
        ++used;
        ASSERT_LT(used, 100000);
    }
    EXPECT_EQ(used % 2, 0);
    EXPECT_GE(used, 2000);
}

TEST(Variates, NormalMSScalesAndShifts)
{
    RNP2to191 a;
    RNP2to191 b;
    EXPECT_EQ(a.normalMS(0.3, 0.1), b.normal() * 0.1 + 0.3);
}

TEST(Variates, CorrelatedPair)
{
    RNP2to191 a;
    RNP2to191 b;
    double p1, p2, q1, q2;
    a.normalPair(p1, p2);
    b.normalPair_r(q1, q2, 0.0);
    EXPECT_EQ(p1, q1);
    EXPECT_EQ(p2, q2);
    RNP2to191 c;
    c.normalPair_r(q1, q2, 1.0);
    EXPECT_EQ(q1, q2);
}

TEST(Variates, PublishedGammaAndBeta)
{
    RNP2to191 g1;
    EXPECT_DOUBLE_EQ(g1.gamma(1.0, 2.0), 13.79660451894652);
    RNP2to191 ref1;
    ref1.uni();
    EXPECT_TRUE(same_live_state(g1, ref1));  // one uniform

    RNP2to191 g2;
    EXPECT_DOUBLE_EQ(g2.gamma(2.5, 1.0), 3.9161980330473636);
    RNP2to191 ref2;
    for (int i = 0; i < 4; ++i) {
        ref2.uni();
    }
    EXPECT_TRUE(same_live_state(g2, ref2));  // four uniforms

    RNP2to191 g3;
    EXPECT_DOUBLE_EQ(g3.beta(2.0, 3.0), 0.4595534517702636);
}

TEST(Variates, GammaBelowOneHasTheRightMean)
{
    RNP2to191 g;
    double sum = 0.0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        sum += g.gamma(0.4, 2.0);
    }
    EXPECT_NEAR(sum / n, 0.8, 0.01);
}

struct BadGamma {
    double a, b;
    bool beta;
    const char* message;
    friend void PrintTo(const BadGamma& c, std::ostream* os)
    {
        *os << (c.beta ? "beta(" : "gamma(") << c.a << ", " << c.b << ")";
    }
};

class GammaErrors : public ::testing::TestWithParam<BadGamma> {};

TEST_P(GammaErrors, ThrowWithTheMessageAndDrawNothing)
{
    const BadGamma& c = GetParam();
    RNP2to191 g;
    RNP2to191 fresh;
    try {
        if (c.beta) {
            g.beta(c.a, c.b);
        } else {
            g.gamma(c.a, c.b);
        }
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_TRUE(same_live_state(g, fresh));
}

INSTANTIATE_TEST_SUITE_P(
    Table, GammaErrors,
    ::testing::Values(BadGamma{0.0, 1.0, false, "Invalid parameter value error...a = 0   b = 1"},
                      BadGamma{2.0, -1.0, false, "Invalid parameter value error...a = 2   b = -1"},
                      BadGamma{-1.0, 2.0, true, "Invalid parameter value error...a = -1   b = 1"},
                      BadGamma{0.5, -0.00001, false, "Invalid parameter value error...a = 0.5   b = -1E-05"}));

}  // namespace
