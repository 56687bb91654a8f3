// Cost of one sweep iteration as the table grows: microseconds and
// quadratures per iteration of one chain, plain and fast, for K-by-K tables.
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

Cost measure(int K, bool plain, int iterations)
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
    std::printf("one chain, one thread, %d iterations, N = 1000\n", iterations);
    std::printf("table    cells   plain us/it  quadr/it    fast us/it  quadr/it   ratio\n");
    for (int K : {2, 4, 6, 10}) {
        const Cost p = measure(K, true, iterations);
        const Cost f = measure(K, false, iterations);
        std::printf("%2dx%-2d   %5d   %11.1f  %8.1f   %11.1f  %8.1f  %6.2fx\n", K, K, K * K, p.micros, p.quadratures,
                    f.micros, f.quadratures, p.micros / f.micros);
    }
    return 0;
}
