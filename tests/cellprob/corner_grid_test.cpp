#include "cellprob/corner_grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "cellprob/cell_tables.hpp"
#include "numerics/bivariate_normal.hpp"

namespace {

using namespace cmmn;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct State {
    double rho;
    std::vector<double> Cx, Cy;
};

State random_state(std::mt19937_64& gen, int Kx, int Ky)
{
    std::uniform_real_distribution<double> U(0.0, 1.0);
    State s{U(gen) * 1.9 - 0.95, std::vector<double>(Kx - 1), std::vector<double>(Ky - 1)};
    for (double& c : s.Cx) {
        c = U(gen) * 5.0 - 2.5;
    }
    for (double& c : s.Cy) {
        c = U(gen) * 5.0 - 2.5;
    }
    std::sort(s.Cx.begin(), s.Cx.end());
    std::sort(s.Cy.begin(), s.Cy.end());
    return s;
}

// A move of one parameter of s (what: 0 rho, 1 a row threshold, 2 a column
// threshold) to a random value inside the parameter space, into t.
Move random_move(std::mt19937_64& gen, const State& s, int Kx, int Ky, int what, State& t)
{
    std::uniform_real_distribution<double> U(0.0, 1.0);
    t = s;
    if (what == 0) {
        t.rho = std::clamp(s.rho + (U(gen) - 0.5) * 0.2, -0.99, 0.99);
        return Move::rho();
    }
    if (what == 1) {
        const int k = static_cast<int>(gen() % (Kx - 1));
        const double lo = k == 0 ? -4.0 : s.Cx[k - 1];
        const double hi = k == Kx - 2 ? 4.0 : s.Cx[k + 1];
        t.Cx[k] = lo + (hi - lo) * (0.05 + 0.9 * U(gen));
        return Move::row_threshold(k);
    }
    const int h = static_cast<int>(gen() % (Ky - 1));
    const double lo = h == 0 ? -4.0 : s.Cy[h - 1];
    const double hi = h == Ky - 2 ? 4.0 : s.Cy[h + 1];
    t.Cy[h] = lo + (hi - lo) * (0.05 + 0.9 * U(gen));
    return Move::column_threshold(h);
}

// Every cell's log-probability is the accurate rectangle's to 2e-11 (its
// relative error), the same bits as cell_log gives without a grid, and
// agrees with the adaptive quadrature to the quadrature's own accuracy (its
// depth cap and normal integral leave up to some 5e-8 absolute in the
// half-line cells), for tables from 2x2 to 7x7.
TEST(CornerGrid, CellsAreTheRectangleProbabilities)
{
    std::mt19937_64 gen(7);
    for (int rep = 0; rep < 60; ++rep) {
        const int Kx = 2 + rep % 6;
        const int Ky = 2 + (rep / 6) % 6;
        const State s = random_state(gen, Kx, Ky);
        CornerGridCells grid(Kx, Ky);
        CellMatrix L(Kx, Ky);
        grid.current(s.rho, s.Cx.data(), s.Cy.data(), L);
        double total = 0.0;
        for (int k = 0; k < Kx; ++k) {
            for (int h = 0; h < Ky; ++h) {
                const double q = cell_probability(s.rho, Kx, Ky, s.Cx.data(), s.Cy.data(), k, h);
                EXPECT_NEAR(std::exp(L[k][h]), q, 1e-7) << Kx << "x" << Ky << " cell " << k << "," << h;
                const double a1 = k == 0 ? -INFINITY : s.Cx[k - 1];
                const double a2 = k == Kx - 1 ? INFINITY : s.Cx[k];
                const double b1 = h == 0 ? -INFINITY : s.Cy[h - 1];
                const double b2 = h == Ky - 1 ? INFINITY : s.Cy[h];
                EXPECT_NEAR(L[k][h], bvn_log_rectangle(a1, a2, b1, b2, s.rho), 2e-11);
                EXPECT_TRUE(same_bits(L[k][h], cell_log(s.rho, Kx, Ky, s.Cx.data(), s.Cy.data(), k, h)));
                total += std::exp(L[k][h]);
            }
        }
        EXPECT_NEAR(total, 1.0, 1e-14);
    }
}

// A cell without observations is not computed (0, which its count makes
// harmless); with observations the same cell, far in the upper tail where the
// four-corner difference is round-off, has its true value.
TEST(CornerGrid, OnlyObservedCellsAreComputedAccurately)
{
    const double Cx[] = {7.0};
    const double Cy[] = {7.5};
    CellCounts counts(2, 2, 0);
    counts[0][0] = 5;
    CornerGridCells empty_corner(counts);
    CellMatrix L(2, 2);
    empty_corner.current(0.5, Cx, Cy, L);
    EXPECT_EQ(L[1][1], 0.0);
    EXPECT_EQ(L[0][1], 0.0);
    EXPECT_EQ(L[0][0], std::log(bvn_cdf(7.0, 7.5, 0.5)));
    EXPECT_EQ(empty_corner.integrated_cells(), 0);
    counts[1][1] = 1;
    CornerGridCells observed(counts);
    observed.current(0.5, Cx, Cy, L);
    const double G11 = bvn_cdf(7.0, 7.5, 0.5);
    const double difference = ((1.0 - bvn_cdf(7.0, INFINITY, 0.5)) - bvn_cdf(INFINITY, 7.5, 0.5)) + G11;
    const double exact = bvn_log_rectangle(7.0, INFINITY, 7.5, INFINITY, 0.5);
    EXPECT_LT(exact, std::log(1e-16));
    EXPECT_GT(std::fabs(floored_log(difference) - exact), 0.1);
    EXPECT_NEAR(L[1][1], exact, 1e-12);
    EXPECT_EQ(observed.integrated_cells(), 1);
}

// A sparse table: the corners only empty cells use are not computed, and the
// cells with observations are the bits a table observed everywhere gives them,
// through every kind of move.
TEST(CornerGrid, SparseTableGivesTheObservedCellsTheirBits)
{
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    const int Kx = 6;
    const int Ky = 5;
    CellCounts counts(Kx, Ky, 0);
    counts[0][0] = 3;
    counts[2][3] = 1;
    counts[5][4] = 2;
    counts[4][1] = 1;
    State s = random_state(gen, Kx, Ky);
    CornerGridCells sparse(counts);
    CornerGridCells full(Kx, Ky);
    CellMatrix A(Kx, Ky);
    CellMatrix B(Kx, Ky);
    sparse.current(s.rho, s.Cx.data(), s.Cy.data(), A);
    full.current(s.rho, s.Cx.data(), s.Cy.data(), B);
    for (int step = 0; step < 300; ++step) {
        State t;
        const Move m = random_move(gen, s, Kx, Ky, step % 3, t);
        sparse.proposed(m, t.rho, t.Cx.data(), t.Cy.data(), A);
        full.proposed(m, t.rho, t.Cx.data(), t.Cy.data(), B);
        m.block(Kx, Ky).for_each([&](int k, int h) {
            if (counts[k][h] != 0) {
                ASSERT_TRUE(same_bits(A[k][h], B[k][h])) << "step " << step << " cell " << k << "," << h;
            } else {
                ASSERT_EQ(A[k][h], 0.0);
            }
        });
        if (U(gen) < 0.5) {
            sparse.accepted();
            full.accepted();
            s = t;
        }
    }
}

// A proposal's cells are the bits a fresh grid of the proposed state gives,
// and after an acceptance the kept grid is that state's: the chain's current
// values never depend on the path that led to them.
TEST(CornerGrid, ProposalsAndAcceptanceKeepTheGridExact)
{
    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    for (const auto& [Kx, Ky] : {std::pair{2, 2}, std::pair{3, 5}, std::pair{6, 6}, std::pair{5, 2}}) {
        State s = random_state(gen, Kx, Ky);
        CornerGridCells grid(Kx, Ky);
        CellMatrix P(Kx, Ky);
        grid.current(s.rho, s.Cx.data(), s.Cy.data(), P);
        for (int step = 0; step < 200; ++step) {
            State t;
            const Move m = random_move(gen, s, Kx, Ky, static_cast<int>(gen() % 3), t);
            CellMatrix Q(Kx, Ky);
            grid.proposed(m, t.rho, t.Cx.data(), t.Cy.data(), Q);
            CornerGridCells fresh(Kx, Ky);
            CellMatrix R(Kx, Ky);
            fresh.current(t.rho, t.Cx.data(), t.Cy.data(), R);
            m.block(Kx, Ky).for_each([&](int k, int h) {
                ASSERT_TRUE(same_bits(Q[k][h], R[k][h])) << "step " << step << " cell " << k << "," << h;
            });
            if (U(gen) < 0.5) {
                grid.accepted();
                s = t;
            }
        }
    }
}

// A batch of whole tables (the independence sampler's proposals) is the bits
// of a fresh grid at each state, and leaves the grid's current state and a
// pending proposal as they were.
TEST(CornerGrid, TablesOfABatchAreEachStatesBits)
{
    std::mt19937_64 gen(13);
    for (const auto& [Kx, Ky] : {std::pair{2, 2}, std::pair{4, 7}, std::pair{6, 6}}) {
        CellCounts counts(Kx, Ky, 1);
        counts[0][Ky - 1] = 0;
        CornerGridCells grid(counts);
        const State s = random_state(gen, Kx, Ky);
        CellMatrix P(Kx, Ky);
        grid.current(s.rho, s.Cx.data(), s.Cy.data(), P);
        State t;
        const Move m = random_move(gen, s, Kx, Ky, 1, t);
        CellMatrix before(Kx, Ky);
        grid.proposed(m, t.rho, t.Cx.data(), t.Cy.data(), before);

        constexpr int n = 9;
        std::vector<State> states;
        for (int i = 0; i < n; ++i) {
            states.push_back(random_state(gen, Kx, Ky));
        }
        std::vector<double> rho;
        std::vector<const double*> Cx, Cy;
        for (const State& x : states) {
            rho.push_back(x.rho);
            Cx.push_back(x.Cx.data());
            Cy.push_back(x.Cy.data());
        }
        std::vector<CellMatrix> out(n, CellMatrix(Kx, Ky));
        grid.tables(n, rho.data(), Cx.data(), Cy.data(), out.data());
        for (int i = 0; i < n; ++i) {
            CornerGridCells fresh(counts);
            CellMatrix R(Kx, Ky);
            fresh.current(rho[i], Cx[i], Cy[i], R);
            for (int k = 0; k < Kx; ++k) {
                for (int h = 0; h < Ky; ++h) {
                    ASSERT_TRUE(same_bits(out[i][k][h], R[k][h])) << i << " cell " << k << "," << h;
                }
            }
        }
        // The pending proposal is accepted as if the batch had not run.
        grid.accepted();
        State u;
        const Move next = random_move(gen, t, Kx, Ky, 2, u);
        CellMatrix Q(Kx, Ky);
        grid.proposed(next, u.rho, u.Cx.data(), u.Cy.data(), Q);
        CornerGridCells fresh(counts);
        CellMatrix R(Kx, Ky);
        fresh.current(u.rho, u.Cx.data(), u.Cy.data(), R);
        next.block(Kx, Ky).for_each([&](int k, int h) { ASSERT_TRUE(same_bits(Q[k][h], R[k][h])) << k << "," << h; });
    }
}

}  // namespace
