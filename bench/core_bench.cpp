// Costs of the innermost pieces: the normal distribution function, one
// rectangle probability, and one full table of a 5-by-5 analysis.
//   build/default/bench/bench_core --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <vector>

#include "cellprob/cell_tables.hpp"
#include "cellprob/rectangle.hpp"
#include "cellprob/table_evaluator.hpp"
#include "numerics/bivariate_normal.hpp"
#include "numerics/normal_batch.hpp"
#include "numerics/normal.hpp"

namespace {

void BM_Cum_NormalKC(benchmark::State& state)
{
    // Arguments spread over the range the integrands meet (|z| < 7).
    std::vector<double> z(1024);
    for (std::size_t i = 0; i < z.size(); ++i) {
        z[i] = -7.0 + 14.0 * static_cast<double>(i) / static_cast<double>(z.size());
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cmmn::Cum_NormalKC(z[i]));
        i = (i + 1) & 1023;
    }
}
BENCHMARK(BM_Cum_NormalKC);

void BM_CalcPcc(benchmark::State& state)
{
    double rho = -0.38;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rho);
        benchmark::DoNotOptimize(cmmn::CalcPcc(rho, -0.5, 0.5, -0.3, 0.2));
    }
}
BENCHMARK(BM_CalcPcc);

void BM_CalcPnn(benchmark::State& state)
{
    double rho = -0.38;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rho);
        benchmark::DoNotOptimize(cmmn::CalcPnn(rho, -1.5, -1.2));
    }
}
BENCHMARK(BM_CalcPnn);

void BM_CalcPxy_5x5(benchmark::State& state)
{
    const double Cx[] = {-1.5, -0.5, 0.5, 1.5};
    const double Cy[] = {-1.2, -0.3, 0.2, 1.0};
    double rho = -0.38;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rho);
        cmmn::CalcPxy t(rho, 5, 5, Cx, Cy);
        benchmark::DoNotOptimize(t.Pxy[2][2]);
    }
}
BENCHMARK(BM_CalcPxy_5x5);

// The same table with the cells computed together (shared nodes, batched Phi).
void BM_TableEvaluator_5x5(benchmark::State& state)
{
    const double Cx[] = {-1.5, -0.5, 0.5, 1.5};
    const double Cy[] = {-1.2, -0.3, 0.2, 1.0};
    double rho = -0.38;
    cmmn::TableEvaluator ev;
    cmmn::CellMatrix m(5, 5);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rho);
        ev.fill(rho, 5, 5, Cx, Cy, cmmn::CellBlock::table(5, 5), m);
        benchmark::DoNotOptimize(m[2][2]);
    }
}
BENCHMARK(BM_TableEvaluator_5x5);

// Cum_NormalKC of nine arguments at once, per argument.
void BM_Cum_NormalKC_batch(benchmark::State& state)
{
    std::vector<double> z(1026);
    for (std::size_t i = 0; i < z.size(); ++i) {
        z[i] = -7.0 + 14.0 * static_cast<double>(i) / static_cast<double>(z.size());
    }
    double out[cmmn::kBatch];
    std::size_t i = 0;
    for (auto _ : state) {
        cmmn::Cum_NormalKC_batch(&z[i], out, 9);
        benchmark::DoNotOptimize(out[4]);
        i = (i + 9) % 1017;
    }
    state.SetItemsProcessed(state.iterations() * 9);
}
BENCHMARK(BM_Cum_NormalKC_batch);

// One bivariate normal distribution function in each of Genz's regimes:
// 6 points (|rho| < 0.3), 20 points (0.75 <= |rho| < 0.925), and the
// strong-correlation form (|rho| >= 0.925); then one rectangle with four
// finite corners. The arguments cycle so that no branch is predicted for free.
void bvn_cdf_bench(benchmark::State& state, double rho)
{
    const double h[] = {-1.3, 0.4, 2.1, -0.2, 0.9, -2.6, 1.5, -0.7};
    const double k[] = {0.6, -1.1, 1.7, -0.3, 2.4, -0.9, 0.1, -1.8};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cmmn::bvn_cdf(h[i], k[i], rho));
        i = (i + 1) & 7;
    }
}
BENCHMARK_CAPTURE(bvn_cdf_bench, rho_0_2, 0.2)->Name("BM_bvn_cdf/rho=0.2");
BENCHMARK_CAPTURE(bvn_cdf_bench, rho_0_8, -0.8)->Name("BM_bvn_cdf/rho=-0.8");
BENCHMARK_CAPTURE(bvn_cdf_bench, rho_0_95, 0.95)->Name("BM_bvn_cdf/rho=0.95");

void BM_bvn_rectangle(benchmark::State& state)
{
    double rho = -0.38;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rho);
        benchmark::DoNotOptimize(cmmn::bvn_rectangle(-0.5, 0.5, -0.3, 0.2, rho));
    }
}
BENCHMARK(BM_bvn_rectangle);

}  // namespace
