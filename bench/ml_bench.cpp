// Cost of the maximum-likelihood analysis of a K-by-K table of N = 1000
// observations (rho = 0.5, categories of equal probability), simulated with a
// fixed seed: the whole fit (two-step, Newton, standard errors, test), the
// two-step estimate alone, and one evaluation of the log-likelihood with its
// gradient and Hessian.
//   build/default/bench/bench_ml --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ml/polychoric_ml.hpp"
#include "ml/table_likelihood.hpp"
#include "numerics/normal_quantile.hpp"

namespace {

using namespace polychoric::ml;

Table simulated_table(int K)
{
    constexpr int kN = 1000;
    constexpr double kRho = 0.5;
    std::mt19937_64 engine(20260101u + static_cast<std::uint64_t>(K));
    // Box-Muller on 53-bit uniforms in (0, 1): the same draws with any library.
    auto uniform = [&] { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53; };
    std::vector<double> cuts;
    for (int k = 1; k < K; ++k) {
        cuts.push_back(cmmn::normal_quantile(static_cast<double>(k) / K));
    }
    auto category = [&](double z) {
        int c = 0;
        while (c < K - 1 && z > cuts[static_cast<std::size_t>(c)]) {
            ++c;
        }
        return c;
    };
    Table t{K, K, std::vector<int>(static_cast<std::size_t>(K * K), 0)};
    for (int i = 0; i < kN; ++i) {
        const double r = std::sqrt(-2.0 * std::log(uniform()));
        const double u = 6.283185307179586 * uniform();
        const double z1 = r * std::cos(u);
        const double z2 = kRho * z1 + std::sqrt(1.0 - kRho * kRho) * (r * std::sin(u));
        ++t.counts[static_cast<std::size_t>(category(z1) * K + category(z2))];
    }
    return t;
}

void BM_Fit(benchmark::State& state)
{
    const Table t = simulated_table(static_cast<int>(state.range(0)));
    MlResult r;
    for (auto _ : state) {
        r = fit(t);
        benchmark::DoNotOptimize(r.rho);
    }
    state.counters["newton_steps"] = r.iterations;
    state.counters["converged"] = r.status == Status::Converged ? 1 : 0;
}
BENCHMARK(BM_Fit)->Arg(2)->Arg(3)->Arg(4)->Arg(6)->Arg(8)->Arg(10)->Unit(benchmark::kMicrosecond);

void BM_TwoStep(benchmark::State& state)
{
    const Table t = simulated_table(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const TwoStep s = two_step(t);
        benchmark::DoNotOptimize(s.rho);
    }
}
BENCHMARK(BM_TwoStep)->Arg(2)->Arg(6)->Arg(10)->Unit(benchmark::kMicrosecond);

void BM_Derivatives(benchmark::State& state)
{
    const int K = static_cast<int>(state.range(0));
    const Table t = simulated_table(K);
    TableLikelihood lik(t);
    std::vector<double> theta{0.5};
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 1; k < K; ++k) {
            theta.push_back(cmmn::normal_quantile(static_cast<double>(k) / K));
        }
    }
    Derivatives d;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lik.derivatives(theta, d));
    }
}
BENCHMARK(BM_Derivatives)->Arg(2)->Arg(6)->Arg(10)->Unit(benchmark::kMicrosecond);

}  // namespace
