// The fast sweep (current state's terms kept, cells computed together, cells
// shared between threads) against the plain one (every table afresh, both
// sides of every ratio): every draw and every counter the same bits.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/tuning.hpp"
#include "parallel/worker_pool.hpp"
#include "mcmc/sampler.hpp"

namespace {

using MyMCMC::MCMCPolyChoric;

struct Shape {
    const char* name;
    int Kx, Ky;
    double rho;  // latent correlation of the simulated codes
    int N;
    // Zero-based, while the simulated codes start at 1: a value of 2 drops code 3. With -1 the
    // comparison is against code 0, which the clamp in simulate() has already ruled out.
    int empty_row;  // a row category with no observation (-1: none)
};

class FastPath : public ::testing::TestWithParam<Shape> {};

// Codes from a latent bivariate normal cut at evenly spread thresholds.
void simulate(const Shape& s, std::vector<int>& X, std::vector<int>& Y)
{
    // The seed depends on the shape alone (606 for 6x6), so a failing shape gives the same data on
    // the next run.
    std::mt19937_64 gen(static_cast<unsigned>(s.Kx * 100 + s.Ky));
    std::normal_distribution<double> z;
    // Counts the observations kept, so a draw dropped for the empty row is replaced and the sample
    // still reaches N.
    while (static_cast<int>(X.size()) < s.N) {
        const double a = z(gen);
        const double b = s.rho * a + std::sqrt(1.0 - s.rho * s.rho) * z(gen);
        // Cuts the range -2 to 2 into Kx equal bins: with Kx = 4, a = -0.5 gives 1.5, truncated to
        // 1, so code 2. The clamp below puts the tails into the end categories.
        int x = 1 + static_cast<int>((a + 2.0) / 4.0 * s.Kx);
        int y = 1 + static_cast<int>((b + 2.0) / 4.0 * s.Ky);
        x = std::min(std::max(x, 1), s.Kx);
        y = std::min(std::max(y, 1), s.Ky);
        if (x == s.empty_row + 1) {
            continue;
        }
        X.push_back(x);
        Y.push_back(y);
    }
}

// Stricter than ==: 0.0 and -0.0 differ here, while two NaNs with the same bits agree.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_P(FastPath, SameDrawsAndCountersAsThePlainSweep)
{
    const Shape& s = GetParam();
    std::vector<int> X, Y;
    simulate(s, X, Y);
    const std::vector<double> cx = polychoric::starting_thresholds(s.Kx);
    const std::vector<double> cy = polychoric::starting_thresholds(s.Ky);
    const std::vector<double> sx(cx.size(), 0.25), sy(cy.size(), 0.2);
    const int iterations = 250;

    // Each run gets a new sampler with the same stream, data, start and scales, so a difference
    // can come only from the plain flag or the pool.
    auto run = [&](bool plain, polychoric::parallel::WorkerPool* pool) {
        auto m = std::make_unique<MCMCPolyChoric>();
        m->plain = plain;
        m->pool = pool;
        m->Init("t", 1, iterations, s.Kx, s.Ky, s.N, X.data(), Y.data(), s.rho * 0.8, cx.data(), cy.data(), 0.15,
                sx.data(), sy.data());
        m->do_mcmc();
        return m;
    };
    const auto plain = run(true, nullptr);
    polychoric::parallel::WorkerPool pool(2);
    for (polychoric::parallel::WorkerPool* p : {static_cast<polychoric::parallel::WorkerPool*>(nullptr), &pool}) {
        const auto fast = run(false, p);
        EXPECT_EQ(fast->cnt_rho, plain->cnt_rho);
        EXPECT_EQ(fast->cntCx, plain->cntCx);
        EXPECT_EQ(fast->cntCy, plain->cntCy);
        int differing = 0;
        // Inclusive bound: the chain holds the starting state and one more state per iteration.
        for (int t = 0; t <= iterations; ++t) {
            bool same = same_bits(fast->rho[t], plain->rho[t]);
            for (int k = 0; k < s.Kx - 1; ++k) {
                same = same && same_bits(fast->Cx[t][k], plain->Cx[t][k]);
            }
            for (int h = 0; h < s.Ky - 1; ++h) {
                same = same && same_bits(fast->Cy[t][h], plain->Cy[t][h]);
            }
            // Counts states, not single values, so the failure message tells how many iterations
            // differ.
            differing += same ? 0 : 1;
        }
        EXPECT_EQ(differing, 0) << (p ? "with a pool" : "one thread");
        // and about half the quadratures
        EXPECT_LT(fast->n_rectangles, plain->n_rectangles / 2 + s.Kx * s.Ky + 1);
    }
    // A chain that had rejected every rho proposal would make the comparison above say little.
    EXPECT_GT(plain->cnt_rho, 0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FastPath,
                         ::testing::Values(Shape{"2x2", 2, 2, 0.3, 120, -1}, Shape{"2x5", 2, 5, -0.5, 200, -1},
                                           Shape{"4x3", 4, 3, 0.6, 250, -1}, Shape{"6x6", 6, 6, -0.2, 400, -1},
                                           Shape{"5x4_empty_interior_row", 5, 4, 0.45, 300, 2}),
                         [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

}  // namespace
