/*
 * Checks the vector Phi, log and exp twice over: that the ways of calling each one agree bit for
 * bit, and that their values are close enough to the true ones. The first check runs one
 * parameterised test over a shared list of awkward arguments, with the one-value function as the
 * reference. Since the forms agree there, the accuracy tests put only the batch through large
 * samples and the special-value tests only the one-value function. Phi is measured against a
 * reference file, log and exp against the long double library functions.
 */
#include "numerics/vector_math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "reference_csv.hpp"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon() / 2.0;  // 2^-53
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares bytes because == would fail a NaN against the same NaN and pass 0.0 against -0.0.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Arguments that reach every branch: both ends of Phi's three regimes and
// their neighbours, the underflow, the infinities and NaN, subnormal and
// negative arguments of log, and random values in the ranges of each.
std::vector<double> awkward_arguments()
{
    std::vector<double> v{0.0,       -0.0,  1.0,    -1.0,   kInf,    -kInf,  kNaN,   5e-324, -5e-324, 1e-310,
                          2.2250738585072014e-308,  1e300,  -1e300,  -37.5,  -38.5,  -38.6,  8.3,     1.4142135623730951,
                          1.4142135623730954,       0.5,    2.0,     -40.0};
    // The ends are given for the argument of erfc, x / sqrt 2, hence the factor: x is about 0.663
    // and 5.657. Three doubles on each side, for both signs, catch a value sent to the wrong
    // regime.
    for (const double end : {0.46875, 4.0}) {
        const double x = end * std::sqrt(2.0);
        for (const double s : {-1.0, 1.0}) {
            double below = s * x;
            double above = s * x;
            for (int k = 0; k < 3; ++k) {
                below = std::nextafter(below, -kInf);
                above = std::nextafter(above, kInf);
                v.push_back(below);
                v.push_back(above);
            }
        }
    }
    std::mt19937_64 engine(7u);
    std::uniform_real_distribution<double> phi_range(-39.0, 9.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<double> exp_range(-760.0, 720.0);
    for (int i = 0; i < 500; ++i) {
        v.push_back(exp_range(engine));
        v.push_back(phi_range(engine));
        v.push_back(unit(engine));
        // Scales [0, 1) by 2^-1000 to 2^-1069, so the values run from small normal numbers into
        // the subnormals, which start below 2^-1022.
        v.push_back(std::ldexp(unit(engine), -1000 - static_cast<int>(engine() % 70)));
    }
    return v;
}

using Batch = void (*)(int, const double*, double*, std::size_t);

struct Function {
    std::string name;
    Batch in;
    void (*batch)(const double*, double*, std::size_t);
    double (*one)(double);
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the struct.
void PrintTo(const Function& f, std::ostream* os) { *os << f.name; }

class LaneMath : public ::testing::TestWithParam<Function> {};

// Every lane width, the widest batch and the one-value function give the
// same bits, for every length of array (the padded last block included).
TEST_P(LaneMath, EveryWidthAndOneAtATimeGiveTheSameBits)
{
    const Function& f = GetParam();
    const std::vector<double> x = awkward_arguments();
    std::vector<double> one(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        one[i] = f.one(x[i]);
    }
    std::vector<double> widest(x.size());
    f.batch(x.data(), widest.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_TRUE(same_bits(widest[i], one[i])) << f.name << "(" << x[i] << ")";
    }
    for (const int width : cmmn::lane_widths()) {
        // Lengths from 0 up give empty, partly filled and full blocks: in 8 lanes, 19 is two full
        // blocks and 3 values over.
        for (std::size_t n = 0; n <= 19; ++n) {
            // The odd step shifts the start against any block boundary from one window to the
            // next.
            for (std::size_t from = 0; from + n <= x.size(); from += 61) {
                // One slot more than asked for, holding a marker that must survive; with n = 0 it
                // is the only slot, so nothing at all may be written.
                std::vector<double> out(n + 1, -7.0);
                f.in(width, x.data() + from, out.data(), n);
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_TRUE(same_bits(out[i], one[from + i]))
                        << f.name << " in " << width << " lanes, " << n << " values: " << x[from + i];
                }
                EXPECT_EQ(out[n], -7.0) << "wrote past the end";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Functions, LaneMath,
                         ::testing::Values(Function{"Phi", cmmn::normal_cdf_batch_in, cmmn::normal_cdf_batch,
                                                    cmmn::normal_cdf},
                                           Function{"log", cmmn::log_batch_in, cmmn::log_batch, cmmn::log_of},
                                           Function{"exp", cmmn::exp_batch_in, cmmn::exp_batch, cmmn::exp_of}),
                         [](const auto& info) { return info.param.name; });

// Against 50-digit values from -40 to 9. Phi's condition number is about
// 1 + x^2 (the argument's own rounding in erfc(-x / sqrt 2) is that many
// ulps), so that is the unit; glibc's erfc reaches 1.7 of them here.
TEST(VectorNormalCdf, MatchesFiftyDigitValues)
{
    const auto rows = read_reference_csv("accuracy/normal_cdf.csv", 2);
    // A file that cannot be opened reads as no rows, and the loops below would then pass without
    // checking anything.
    ASSERT_GT(rows.size(), 9000u);
    std::vector<double> x(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        x[i] = rows[i][0];
    }
    std::vector<double> phi(x.size());
    cmmn::normal_cdf_batch(x.data(), phi.data(), x.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double want = rows[i][1];
        // At x = -10 the relative part allows 303 units of 2^-53, about 3.4e-14. The absolute part
        // takes over for subnormal results, where the relative one shrinks below the spacing of
        // doubles.
        const double tol = 3.0 * kEps * (1.0 + x[i] * x[i]) * want + 2.0 * std::numeric_limits<double>::denorm_min();
        EXPECT_NEAR(phi[i], want, tol) << "Phi(" << x[i] << ")";
        // Subnormal results have fewer bits, so their rounding alone would swamp the relative
        // error.
        if (want >= std::numeric_limits<double>::min()) {
            worst = std::max(worst, std::fabs(phi[i] - want) / want / (1.0 + x[i] * x[i]) / kEps);
        }
    }
    EXPECT_LT(worst, 3.0);
    // Phi never falls as x grows, across the regimes' ends too.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // Relies on the reference file being sorted by ascending x.
        EXPECT_LE(phi[i - 1], phi[i]) << x[i - 1] << " < " << x[i];
    }
}

TEST(VectorNormalCdf, EdgesOfTheRange)
{
    struct Case {
        double x, want;
    };
    // Exact equality is right here: Phi(9) is about 1e-19 short of 1 and Phi(-38.6) about 3e-326,
    // both closer to the expected value than half the spacing of doubles there.
    for (const Case c : {Case{0.0, 0.5}, Case{-0.0, 0.5}, Case{-kInf, 0.0}, Case{kInf, 1.0}, Case{-38.6, 0.0},
                         Case{-1e300, 0.0}, Case{1e300, 1.0}, Case{9.0, 1.0}}) {
        EXPECT_EQ(cmmn::normal_cdf(c.x), c.want) << c.x;
    }
    EXPECT_TRUE(std::isnan(cmmn::normal_cdf(kNaN)));
    EXPECT_GT(cmmn::normal_cdf(-38.4), 0.0);  // subnormal, not flushed
}

// Within one ulp of the long double logarithm over every binade.
TEST(VectorLog, WithinAnUlp)
{
    std::mt19937_64 engine(11u);
    std::vector<double> x;
    while (x.size() < 200000) {
        // Random bits spread the exponents evenly, some 98 values to each, where a uniform
        // distribution would leave nearly all small binades empty.
        const std::uint64_t bits = engine() >> 1;  // positive
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v) && v > 0.0) {
            x.push_back(v);
        }
    }
    // Log passes through 0 at 1, where cancellation hurts most, and random bits seldom land there.
    std::uniform_real_distribution<double> near_one(0.7, 1.5);
    for (int i = 0; i < 50000; ++i) {
        x.push_back(near_one(engine));
    }
    std::vector<double> out(x.size());
    cmmn::log_batch(x.data(), out.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const long double want = std::log(static_cast<long double>(x[i]));
        const double w = static_cast<double>(want);
        // The gap is taken above |w|, since stepping a negative w upwards would move towards zero,
        // where the gap can be half as wide.
        const double ulp = std::nextafter(std::fabs(w), kInf) - std::fabs(w);
        ASSERT_LE(std::fabs(static_cast<long double>(out[i]) - want), static_cast<long double>(ulp)) << x[i];
    }
}

TEST(VectorLog, SpecialValues)
{
    EXPECT_EQ(cmmn::log_of(1.0), 0.0);
    EXPECT_EQ(cmmn::log_of(0.0), -kInf);
    EXPECT_EQ(cmmn::log_of(-0.0), -kInf);
    EXPECT_EQ(cmmn::log_of(kInf), kInf);
    EXPECT_TRUE(std::isnan(cmmn::log_of(-1.0)));
    EXPECT_TRUE(std::isnan(cmmn::log_of(-kInf)));
    EXPECT_TRUE(std::isnan(cmmn::log_of(kNaN)));
    EXPECT_DOUBLE_EQ(cmmn::log_of(5e-324), std::log(5e-324));
}

// Within 1.25 ulp of the long double exponential from the underflow to the
// overflow, subnormal results included (their ulp is the smallest number);
// 1.15 is the worst of two million (glibc's exp: 0.51).
TEST(VectorExp, WithinAnUlpAndAQuarter)
{
    std::mt19937_64 engine(13u);
    // Stops short of the overflow near 709.78, so that w and its upper neighbour stay finite and
    // the ulp below is a number.
    std::uniform_real_distribution<double> wide(-745.0, 709.7);
    std::uniform_real_distribution<double> moderate(-40.0, 0.0);
    std::vector<double> x;
    for (int i = 0; i < 200000; ++i) {
        x.push_back(wide(engine));
        x.push_back(moderate(engine));
    }
    std::vector<double> out(x.size());
    cmmn::exp_batch(x.data(), out.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const long double want = std::exp(static_cast<long double>(x[i]));
        const double w = static_cast<double>(want);
        const double ulp = std::nextafter(w, kInf) - w;
        ASSERT_LE(std::fabs(static_cast<long double>(out[i]) - want), 1.25L * static_cast<long double>(ulp)) << x[i];
    }
}

// The finite limits sit just past the roundings: exp(-746) is about 1e-324, under half the
// smallest subnormal (4.9e-324), while exp(-745), about 2.8e-324, still rounds up to it; exp(710),
// about 2.2e308, exceeds the largest double.
TEST(VectorExp, SpecialValues)
{
    EXPECT_EQ(cmmn::exp_of(0.0), 1.0);
    EXPECT_EQ(cmmn::exp_of(-0.0), 1.0);
    EXPECT_EQ(cmmn::exp_of(-kInf), 0.0);
    EXPECT_EQ(cmmn::exp_of(-746.0), 0.0);
    EXPECT_EQ(cmmn::exp_of(kInf), kInf);
    EXPECT_EQ(cmmn::exp_of(710.0), kInf);
    EXPECT_TRUE(std::isnan(cmmn::exp_of(kNaN)));
    EXPECT_EQ(cmmn::exp_of(-745.0), std::exp(-745.0));  // the smallest subnormal
}

}  // namespace
