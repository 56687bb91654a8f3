// Cost of one sweep iteration as the table grows: microseconds and cells per
// iteration of one chain on one thread, for K-by-K tables: the plain
// quadrature, the fast quadrature (same bits), and the closed-form cells.
//
//   iteration_cost [ITERATIONS]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "app/tuning.hpp"
#include "mcmc/sampler.hpp"
#include "numerics/sort_correlation.hpp"

namespace {

struct Cost {
    double micros;
    double quadratures;
};

Cost measure(int K, bool plain, cmmn::CellMethodKind cells, int iterations)
{
    // 1000 observations of a latent pair with rho = 0.5, cut evenly.
    std::mt19937_64 gen(static_cast<unsigned>(K));
    std::normal_distribution<double> z;
    std::vector<int> X, Y;
    for (int i = 0; i < 1000; ++i) {
        const double a = z(gen);
        const double b = 0.5 * a + std::sqrt(0.75) * z(gen);
        X.push_back(std::clamp(1 + static_cast<int>((a + 2.2) / 4.4 * K), 1, K));
        Y.push_back(std::clamp(1 + static_cast<int>((b + 2.2) / 4.4 * K), 1, K));
    }
    const std::vector<double> c = polychoric::starting_thresholds(K);
    const std::vector<double> sg(c.size(), 0.1);
    MyMCMC::MCMCPolyChoric s;
    s.plain = plain;
    s.cell_method = cells;
    s.Init("cost", 1, iterations, K, K, 1000, X.data(), Y.data(), cmmn::CalcCor(X.data(), Y.data(), 1000), c.data(),
           c.data(), 0.1, sg.data(), sg.data());
    const auto t0 = std::chrono::steady_clock::now();
    s.do_mcmc();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {seconds * 1e6 / iterations, static_cast<double>(s.n_rectangles) / iterations};
}

}  // namespace

int main(int argc, char** argv)
{
    const int iterations = argc > 1 ? std::atoi(argv[1]) : 200;
    using cmmn::CellMethodKind;
    std::printf("one chain, one thread, %d iterations, N = 1000\n", iterations);
    std::printf("table    cells   plain us/it  quadr/it    fast us/it  quadr/it   closed-form us/it   fast/closed\n");
    for (int K : {2, 3, 4, 5, 6, 8, 10}) {
        const Cost p = measure(K, true, CellMethodKind::Quadrature, iterations);
        const Cost f = measure(K, false, CellMethodKind::Quadrature, iterations);
        const Cost c = measure(K, false, CellMethodKind::ClosedForm, iterations * 10);
        std::printf("%2dx%-2d   %5d   %11.1f  %8.1f   %11.1f  %8.1f   %17.2f   %10.1fx\n", K, K, K * K, p.micros,
                    p.quadratures, f.micros, f.quadratures, c.micros, f.micros / c.micros);
    }
    return 0;
}
