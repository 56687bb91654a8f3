// The nearest correlation matrix (numerics/nearest_correlation.hpp) on the
// sizes a questionnaire has: 25 and 200 items.
//   build/default/bench/bench_nearest --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// real25: the posterior medians of 60 respondents of the 25-item example
// (tests/data/nearest), weighted by 1 / (posterior sd). simulated: a five-factor
// questionnaire of n items whose pairs were each estimated from 60 to 100 of
// 100 respondents: the true correlation plus noise of the pair's sd, (1 -
// rho^2) / sqrt(N) times a factor from 0.8 to 1.5, weighted by 1 / sd, 2% of
// the pairs missing where asked; "ones" drops the weights (Higham's method).
// random: pairs uniform on [-1, 1] and weights uniform on [0, 1], far from
// any correlation matrix. The counters: eigendecompositions, and whether the
// certificate met the tolerance (1).
#include <benchmark/benchmark.h>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/nearest_correlation.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Problem {
    int n = 0;
    std::vector<double> a;
    std::vector<double> h;
};

std::vector<double> read_square(const std::string& file)
{
    std::ifstream in(std::string(POLYCHORIC_SOURCE_DIR) + "/tests/data/nearest/" + file);
    std::string line;
    std::getline(in, line);
    std::vector<double> out;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string f;
        std::getline(fields, f, ',');
        int k = 0;
        while (std::getline(fields, f, ',')) {
            out.push_back(f.empty() ? kNaN : std::stod(f));
            ++k;
        }
        if (!line.empty() && line.back() == ',') {
            out.push_back(kNaN);
        }
    }
    return out;
}

Problem real25()
{
    Problem p;
    p.n = 25;
    p.a = read_square("items60_median.csv");
    for (const double s : read_square("items60_sd.csv")) {
        p.h.push_back(1.0 / s);
    }
    return p;
}

Problem simulated(int n, double missing, bool weighted, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> z(0.0, 1.0);
    std::vector<double> loading(static_cast<std::size_t>(n));
    for (double& l : loading) {
        l = (0.4 + 0.4 * u(rng)) * (u(rng) < 0.2 ? -1.0 : 1.0);
    }
    Problem p;
    p.n = n;
    p.a.assign(static_cast<std::size_t>(n) * n, 1.0);
    p.h.assign(weighted ? p.a.size() : 0, 0.0);
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const double rho = i % 5 == j % 5 ? loading[i] * loading[j] : 0.2 * loading[i] * loading[j];
            const double sd = (1.0 - rho * rho) / std::sqrt(60.0 + 40.0 * u(rng)) * (0.8 + 0.7 * u(rng));
            double v = std::clamp(rho + sd * z(rng), -0.99, 0.99);
            const bool gone = u(rng) < missing;
            v = gone ? kNaN : v;
            const std::size_t ij = static_cast<std::size_t>(i) * n + j;
            const std::size_t ji = static_cast<std::size_t>(j) * n + i;
            p.a[ij] = p.a[ji] = v;
            if (weighted) {
                p.h[ij] = p.h[ji] = gone ? kNaN : 1.0 / sd;
            }
        }
    }
    return p;
}

Problem random_problem(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Problem p;
    p.n = n;
    p.a.assign(static_cast<std::size_t>(n) * n, 1.0);
    p.h.assign(p.a.size(), 0.0);
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const std::size_t ij = static_cast<std::size_t>(i) * n + j;
            const std::size_t ji = static_cast<std::size_t>(j) * n + i;
            p.a[ij] = p.a[ji] = 2.0 * u(rng) - 1.0;
            p.h[ij] = p.h[ji] = u(rng);
        }
    }
    return p;
}

void run(benchmark::State& state, const Problem& p)
{
    cmmn::NearestCorrelationOptions o;
    o.min_eigenvalue = 0.01;
    cmmn::NearestCorrelation r;
    for (auto _ : state) {
        r = cmmn::nearest_correlation(p.n, p.a, p.h, o);
        benchmark::DoNotOptimize(r.x.data());
    }
    state.counters["iterations"] = r.iterations;
    state.counters["converged"] = r.converged ? 1 : 0;
}

void BM_Real25(benchmark::State& state) { run(state, real25()); }
BENCHMARK(BM_Real25)->Unit(benchmark::kMillisecond);

void BM_Simulated(benchmark::State& state)
{
    run(state, simulated(static_cast<int>(state.range(0)), state.range(1) / 100.0, state.range(2) != 0, 11));
}
BENCHMARK(BM_Simulated)
    ->ArgNames({"items", "missing%", "weighted"})
    ->Args({25, 0, 1})
    ->Args({25, 2, 1})
    ->Args({25, 0, 0})
    ->Args({200, 0, 1})
    ->Args({200, 2, 1})
    ->Args({200, 0, 0})
    ->Unit(benchmark::kMillisecond);

void BM_Random(benchmark::State& state) { run(state, random_problem(static_cast<int>(state.range(0)), 5)); }
BENCHMARK(BM_Random)->ArgNames({"items"})->Arg(25)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
