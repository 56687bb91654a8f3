#include "cellprob/table_evaluator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "cellprob/cell_tables.hpp"
#include "cellprob/rectangle.hpp"
#include "parallel/worker_pool.hpp"

namespace {

using namespace cmmn;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every cell the evaluator fills is the bits cell_probability() gives: whole
// tables, the two rows beside each row threshold, the two columns beside each
// column threshold, for random shapes, correlations and thresholds (some of
// them far on the wrong side of 0, where the mapped intervals are long).
TEST(TableEvaluator, SameBitsAsOneCellAtATime)
{
    std::mt19937_64 gen(20261214);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    TableEvaluator ev;
    polychoric::parallel::WorkerPool pool(3);
    long cells = 0;
    for (int rep = 0; rep < 150; ++rep) {
        const int Kx = 2 + static_cast<int>(gen() % 7);
        const int Ky = 2 + static_cast<int>(gen() % 7);
        const double rho = rep % 25 == 0 ? (rep % 50 == 0 ? 0.0 : -0.999) : U(gen) * 1.96 - 0.98;
        const double spread = rep % 10 == 0 ? 7.0 : 4.0;
        std::vector<double> Cx(static_cast<std::size_t>(Kx - 1)), Cy(static_cast<std::size_t>(Ky - 1));
        for (double& c : Cx) {
            c = U(gen) * spread - spread / 2;
        }
        for (double& c : Cy) {
            c = U(gen) * spread - spread / 2;
        }
        std::sort(Cx.begin(), Cx.end());
        std::sort(Cy.begin(), Cy.end());

        std::vector<CellBlock> blocks = {CellBlock::table(Kx, Ky)};
        for (int k = 0; k < Kx - 1; ++k) {
            blocks.push_back(CellBlock::beside_row_threshold(k, Ky));
        }
        for (int h = 0; h < Ky - 1; ++h) {
            blocks.push_back(CellBlock::beside_column_threshold(h, Kx));
        }
        for (const CellBlock& b : blocks) {
            CellMatrix m(Kx, Ky);
            ev.fill(rho, Kx, Ky, Cx.data(), Cy.data(), b, m, rep % 2 == 0 ? &pool : nullptr);
            for (int k = b.k0; k <= b.k1; ++k) {
                for (int h = b.h0; h <= b.h1; ++h) {
                    const double expected = cell_probability(rho, Kx, Ky, Cx.data(), Cy.data(), k, h);
                    ASSERT_TRUE(same_bits(m[k][h], expected))
                        << Kx << "x" << Ky << " rho " << rho << " cell " << k << "," << h << ": " << m[k][h]
                        << " vs " << expected;
                    ++cells;
                }
            }
        }
    }
    EXPECT_GT(cells, 10000);
}

TEST(TableEvaluator, EqualBoundsAndDegenerateCorrelation)
{
    // Equal thresholds give empty strips (exactly 0); rho = +-1 makes the
    // conditional spread 0 and the Phi arguments infinite or NaN.
    TableEvaluator ev;
    for (double rho : {1.0, -1.0, 0.0}) {
        const double Cx[] = {-0.5, -0.5, 0.7};
        const double Cy[] = {0.2, 0.2};
        CellMatrix m(4, 3);
        ev.fill(rho, 4, 3, Cx, Cy, CellBlock::table(4, 3), m);
        for (int k = 0; k < 4; ++k) {
            for (int h = 0; h < 3; ++h) {
                EXPECT_TRUE(same_bits(m[k][h], cell_probability(rho, 4, 3, Cx, Cy, k, h))) << rho << " " << k << h;
            }
        }
    }
}

// An infinite or NaN threshold has no quadrature that ends: its cells are
// NaN, from the rectangle functions and from the evaluator alike, where they
// once recursed until the stack overflowed.
TEST(TableEvaluator, NonFiniteBoundsGiveNaN)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double Cx[2];
        int nan_row;  // a row whose cells must be NaN
    };
    // The middle row spans an infinite interval; a NaN threshold.
    const Case cases[] = {{{-inf, inf}, 1}, {{nan, 0.5}, 0}};
    TableEvaluator ev;
    for (const Case& c : cases) {
        const double Cy[] = {0.3};
        CellMatrix m(3, 2);
        ev.fill(0.4, 3, 2, c.Cx, Cy, CellBlock::table(3, 2), m);
        for (int k = 0; k < 3; ++k) {
            for (int h = 0; h < 2; ++h) {
                const double one = cell_probability(0.4, 3, 2, c.Cx, Cy, k, h);
                EXPECT_TRUE(same_bits(m[k][h], one)) << c.Cx[0] << " cell " << k << h;
            }
        }
        EXPECT_TRUE(std::isnan(m[c.nan_row][0]) && std::isnan(m[c.nan_row][1])) << c.Cx[0];
    }
    EXPECT_TRUE(std::isnan(CalcPcc(0.2, -inf, 0.0, 0.0, 1.0)));
    EXPECT_TRUE(std::isnan(CalcPnc(0.2, 0.0, nan, 1.0)));
    EXPECT_TRUE(std::isnan(CalcPnn(0.2, inf, 0.0)));
}

// A finite threshold so far out that its quadrature could not end (a
// half-line bound beyond 36.04, whose mapped interval reaches 2^52, or an
// interval end beyond 2^52) gives the value the quadrature converges to.
// A half-line far on the long side covers its variable's whole line: the
// cell is the other variable's margin. A far end of a finite interval is
// checked against the same rectangle with that end pulled in to where the
// quadrature still ends quickly: beyond 8.3 standard deviations the normal
// tail is below 1e-16, far under the quadrature's tolerance of 1e-10. A
// half-line beyond 708 on the short side maps onto an interval of no width
// (once NaN): its cell is 0.
double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

struct FarCase {
    const char* name;
    double far;   // the rectangle with a far bound
    double near;  // the same rectangle with that bound at +-8.3 (or its exact limit)
};

class FarBounds : public ::testing::TestWithParam<FarCase> {};

TEST_P(FarBounds, GiveTheValueTheQuadratureConvergesTo)
{
    EXPECT_NEAR(GetParam().far, GetParam().near, 1e-10);  // the quadrature's relative accuracy
    EXPECT_TRUE(GetParam().far >= 0.0 && GetParam().far <= 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Rectangles, FarBounds,
    ::testing::Values(FarCase{"nn_37", CalcPnn(0.3, 37.0, 0.4), normal_cdf(0.4)},
                      FarCase{"nn_800", CalcPnn(-0.6, 800.0, -1.2), normal_cdf(-1.2)},
                      FarCase{"np_1e300", CalcPnp(0.9, 1e300, 0.4), normal_cdf(-0.4)},
                      FarCase{"pn_minus_40", CalcPpn(0.3, -40.0, 1.1), normal_cdf(1.1)},
                      FarCase{"pp_minus_900", CalcPpp(-0.95, -900.0, 0.0), 0.5},
                      FarCase{"nn_short_side_800", CalcPnn(0.3, -800.0, 0.4), 0.0},
                      FarCase{"pp_short_side_750", CalcPpp(0.3, 750.0, 0.4), 0.0},
                      FarCase{"cc_lower_far", CalcPcc(0.5, -1e20, 0.2, -0.3, 0.8), CalcPcc(0.5, -8.3, 0.2, -0.3, 0.8)},
                      FarCase{"cc_upper_far", CalcPcc(0.5, 0.2, 1e16, -0.3, 0.8), CalcPcc(0.5, 0.2, 8.3, -0.3, 0.8)},
                      FarCase{"cc_both_far", CalcPcc(0.5, -1e16, 1e16, -0.3, 0.8),
                              CalcPcc(0.5, -8.3, 8.3, -0.3, 0.8)},
                      FarCase{"cc_far_out", CalcPcc(0.5, 1e16, 2e16, -0.3, 0.8), 0.0},
                      FarCase{"cn_upper_far", CalcPcn(-0.2, -0.5, 1e300, 0.1), CalcPcn(-0.2, -0.5, 8.3, 0.1)},
                      FarCase{"cp_lower_far", CalcPcp(0.7, -1e18, 1.0, 0.1), CalcPcp(0.7, -8.3, 1.0, 0.1)},
                      FarCase{"nc_upper_far", CalcPnc(0.7, 0.3, -1.0, 1e17), CalcPnc(0.7, 0.3, -1.0, 8.3)},
                      FarCase{"pc_both_far", CalcPpc(0.7, 0.3, -1e17, 1e17), CalcPpc(0.7, 0.3, -8.3, 8.3)},
                      FarCase{"pc_lower_far_with_far_row", CalcPpc(0.7, -50.0, -1e17, 0.2),
                              CalcPpc(0.7, -8.3, -8.3, 0.2)}),
    [](const ::testing::TestParamInfo<FarCase>& info) { return std::string(info.param.name); });

// The evaluator gives the same bits as the rectangle functions on tables
// with far thresholds, and the table still sums to 1.
TEST(TableEvaluator, FarThresholdsSameBitsAndSumToOne)
{
    struct Case {
        double Cx[2];
        double Cy[2];
    };
    const Case cases[] = {{{37.0, 38.0}, {-0.3, 0.5}},     {{-40.0, 0.4}, {-0.3, 41.0}},
                          {{800.0, 900.0}, {0.1, 0.2}},    {{-1e20, 1e20}, {-0.5, 0.5}},
                          {{-0.2, 0.6}, {-1e300, 1e300}}, {{-50.0, 50.0}, {-60.0, 60.0}},
                          {{-800.0, 750.0}, {-0.5, 0.5}}};
    TableEvaluator ev;
    polychoric::parallel::WorkerPool pool(2);
    for (const Case& c : cases) {
        CellMatrix m(3, 3);
        ev.fill(-0.4, 3, 3, c.Cx, c.Cy, CellBlock::table(3, 3), m, &pool);
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) {
            for (int h = 0; h < 3; ++h) {
                EXPECT_TRUE(same_bits(m[k][h], cell_probability(-0.4, 3, 3, c.Cx, c.Cy, k, h)))
                    << c.Cx[0] << " cell " << k << h;
                sum += m[k][h];
            }
        }
        EXPECT_NEAR(sum, 1.0, 1e-9) << c.Cx[0] << " " << c.Cy[0];
    }
}

// A tree stops at its budget: past it the cells are computed one at a time,
// the same bits, and the memory is given back. A first-row bound of 9 maps
// onto an interval e^9 wide, some 16000 subintervals; the small budget holds
// a few hundred.
TEST(TableEvaluator, NodeBudgetKeepsTheBitsAndBoundsTheMemory)
{
    struct Case {
        std::size_t budget;
        double Cx0;
    };
    const Case cases[] = {{std::size_t{100} << 10, 9.0}, {std::size_t{100} << 10, -9.5},
                          {std::size_t{20} << 10, 6.0}};
    for (const Case& c : cases) {
        TableEvaluator ev(c.budget);
        for (const int Ky : {2, 4}) {
            const double Cx[] = {c.Cx0, c.Cx0 + 0.5};
            const double Cy[] = {-0.7, 0.1, 0.9};
            for (const double rho : {0.35, -0.8}) {
                CellMatrix m(3, Ky);
                ev.fill(rho, 3, Ky, Cx, Cy, CellBlock::table(3, Ky), m);
                EXPECT_LE(ev.bytes_held(), c.budget);
                for (int k = 0; k < 3; ++k) {
                    for (int h = 0; h < Ky; ++h) {
                        EXPECT_TRUE(same_bits(m[k][h], cell_probability(rho, 3, Ky, Cx, Cy, k, h)))
                            << c.Cx0 << " " << Ky << " cell " << k << h;
                    }
                }
            }
        }
    }
}

}  // namespace
