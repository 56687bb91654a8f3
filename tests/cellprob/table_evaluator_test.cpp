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

// An infinite or NaN threshold (or one whose mapped half-line overflows)
// has no quadrature that ends: its cells are NaN, from the rectangle
// functions and from the evaluator alike, where they once recursed until
// the stack overflowed.
TEST(TableEvaluator, NonFiniteBoundsGiveNaN)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double Cx[2];
        int nan_row;  // a row whose cells must be NaN
    };
    // The middle row spans an infinite interval; a NaN threshold; the first
    // row's half-line maps onto (0, e^800), which overflows.
    const Case cases[] = {{{-inf, inf}, 1}, {{nan, 0.5}, 0}, {{800.0, 900.0}, 0}};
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
    EXPECT_TRUE(std::isnan(CalcPnn(0.2, 800.0, 0.0)));
    EXPECT_TRUE(std::isnan(CalcPpp(0.2, -800.0, 0.0)));
    EXPECT_TRUE(std::isnan(CalcPcc(0.2, -inf, 0.0, 0.0, 1.0)));
    EXPECT_TRUE(std::isnan(CalcPnc(0.2, 0.0, nan, 1.0)));
}

}  // namespace
