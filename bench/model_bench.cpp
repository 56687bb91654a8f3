// Cost of the polyserial likelihood and its ML fit, per row, at N = 2800 and
// 50,000 (rows of a latent normal pair, x continuous, no ties; "age" is
// psych's bfi age x A1, N = 2784, whose ages repeat), the sorted, merged and
// batched evaluation against the plain one over the rows in their order; and
// the normal integral it is built on, in random order and sorted, beside the
// window program's series (scalar and in vector lanes).
//   build/default/bench/bench_model --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "model/polyserial.hpp"
#include "numerics/normal.hpp"
#include "numerics/normal_batch.hpp"
#include "numerics/vector_math.hpp"

namespace {

using namespace polychoric;

constexpr int kK = 5;

model::ContinuousOrdinal simulated(int N)
{
    std::mt19937_64 engine(20260102u);
    auto uniform = [&] { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53; };
    const double rho = 0.4;
    model::ContinuousOrdinal d;
    d.K = kK;
    for (int i = 0; i < N; ++i) {
        const double r = std::sqrt(-2.0 * std::log(uniform()));
        const double u = 6.283185307179586 * uniform();
        const double a = r * std::cos(u);
        const double b = rho * a + std::sqrt(1.0 - rho * rho) * (r * std::sin(u));
        d.x.push_back(500.0 + 120.0 * a);  // a reaction time in ms, say
        d.y.push_back(std::min(std::max(static_cast<int>((b + 1.8) / 3.6 * kK), 0), kK - 1) + 1);
    }
    return d;
}

// psych's bfi: age x A1, the rows where A1 was answered.
model::ContinuousOrdinal bfi_age_a1()
{
    std::ifstream in(std::string(POLYCHORIC_SOURCE_DIR) + "/tests/data/model/bfi_age.csv");
    std::string line;
    std::getline(in, line);
    model::ContinuousOrdinal d;
    d.K = 6;
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        std::string age;
        std::string a1;
        std::getline(ss, age, ',');
        std::getline(ss, a1, ',');
        if (!a1.empty()) {
            d.x.push_back(std::stod(age));
            d.y.push_back(std::stoi(a1));
        }
    }
    return d;
}

model::ContinuousOrdinal data_for(std::int64_t n) { return n == 0 ? bfi_age_a1() : simulated(static_cast<int>(n)); }

// Near the estimate, where a fit and a chain spend their evaluations.
std::vector<double> theta_for(const model::PolyserialModel& m)
{
    const model::MlFit f = m.fit();
    return f.estimate;
}

void rows_counter(benchmark::State& state, long long n)
{
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Loglik(benchmark::State& state)
{
    const model::PolyserialModel m(data_for(state.range(0)));
    const std::vector<double> theta = theta_for(m);
    const auto lik = m.likelihood();
    for (auto _ : state) {
        benchmark::DoNotOptimize(lik->loglik(theta));
    }
    rows_counter(state, m.observations());
    state.counters["terms"] = lik->terms();
}
BENCHMARK(BM_Loglik)->Arg(0)->Arg(2800)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_LoglikPlain(benchmark::State& state)
{
    const model::ContinuousOrdinal d = data_for(state.range(0));
    const model::PolyserialModel m(d);
    const std::vector<double> theta = theta_for(m);
    for (auto _ : state) {
        benchmark::DoNotOptimize(model::plain_loglik(d, theta));
    }
    rows_counter(state, m.observations());
}
BENCHMARK(BM_LoglikPlain)->Arg(0)->Arg(2800)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_Gradient(benchmark::State& state)
{
    const model::PolyserialModel m(data_for(state.range(0)));
    const std::vector<double> theta = theta_for(m);
    const auto lik = m.likelihood();
    std::vector<double> g(theta.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(lik->gradient(theta, g));
    }
    rows_counter(state, m.observations());
}
BENCHMARK(BM_Gradient)->Arg(0)->Arg(2800)->Arg(50000)->Unit(benchmark::kMicrosecond);

// A walk's move of one threshold: the two categories beside it.
void BM_ThresholdMove(benchmark::State& state)
{
    const model::PolyserialModel m(data_for(state.range(0)));
    std::vector<double> theta = theta_for(m);
    const auto lik = m.likelihood();
    lik->set_current(theta);
    theta[4] += 0.01;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lik->propose(theta, 4).data());
    }
    rows_counter(state, m.observations());
}
BENCHMARK(BM_ThresholdMove)->Arg(2800)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_Fit(benchmark::State& state)
{
    const model::PolyserialModel m(data_for(state.range(0)));
    model::MlFit f;
    for (auto _ : state) {
        f = m.fit();
        benchmark::DoNotOptimize(f.estimate.data());
    }
    state.counters["newton_steps"] = f.iterations;
    state.counters["converged"] = f.status == model::Status::Converged ? 1 : 0;
    rows_counter(state, m.observations());
}
BENCHMARK(BM_Fit)->Arg(0)->Arg(2800)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_TwoStep(benchmark::State& state)
{
    const model::PolyserialModel m(data_for(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.two_step()->estimate[0]);
    }
    rows_counter(state, m.observations());
}
BENCHMARK(BM_TwoStep)->Arg(0)->Arg(2800)->Arg(50000)->Unit(benchmark::kMillisecond);

// ---- The normal integral over 100,000 arguments, normal with sd 1.5.

std::vector<double> arguments(bool sorted)
{
    std::mt19937_64 engine(5u);
    std::normal_distribution<double> z(0.0, 1.5);
    std::vector<double> v(100000);
    for (double& x : v) {
        x = z(engine);
    }
    if (sorted) {
        std::sort(v.begin(), v.end());
    }
    return v;
}

// A function over v in `width` lanes, or glibc's one value at a time (width 0).
void lanes_against_glibc(benchmark::State& state, const std::vector<double>& v, int width, double (*glibc)(double),
                         void (*in)(int, const double*, double*, std::size_t))
{
    const std::vector<int> widths = cmmn::lane_widths();
    if (width != 0 && std::find(widths.begin(), widths.end(), width) == widths.end()) {
        state.SkipWithError("lanes not available");
        return;
    }
    std::vector<double> out(v.size());
    for (auto _ : state) {
        if (width == 0) {
            for (std::size_t i = 0; i < v.size(); ++i) {
                out[i] = glibc(v[i]);
            }
        } else {
            in(width, v.data(), out.data(), v.size());
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(v.size()));
}

// Phi in each lane width this processor has (range 1), beside glibc's erfc
// (width 0), on sorted or shuffled arguments (range 0).
void BM_NormalCdf(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(1));
    lanes_against_glibc(
        state, arguments(state.range(0) != 0), width, [](double x) { return 0.5 * std::erfc(x * -0.70710678118654752440); },
        cmmn::normal_cdf_batch_in);
    state.SetLabel(std::string(width == 0 ? "glibc erfc" : std::to_string(width) + " lanes") +
                   (state.range(0) != 0 ? ", sorted" : ", random order"));
}
BENCHMARK(BM_NormalCdf)->ArgsProduct({{0, 1}, {0, 2, 4, 8}})->Unit(benchmark::kMicrosecond);

// log of probabilities in each lane width (range 0) beside glibc's (0).
void BM_Log(benchmark::State& state)
{
    std::vector<double> v = arguments(false);
    for (double& x : v) {
        x = 0.5 * std::erfc(std::fabs(x));
    }
    const int width = static_cast<int>(state.range(0));
    lanes_against_glibc(state, v, width, [](double x) { return std::log(x); }, cmmn::log_batch_in);
    state.SetLabel(width == 0 ? "glibc log" : std::to_string(width) + " lanes");
}
BENCHMARK(BM_Log)->Arg(0)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

// exp of the bivariate normal's node exponents (-(h^2 + k^2) / 2 and less)
// in each lane width (range 0) beside glibc's (0).
void BM_Exp(benchmark::State& state)
{
    std::vector<double> v = arguments(false);
    for (double& x : v) {
        x = -0.5 * x * x;
    }
    const int width = static_cast<int>(state.range(0));
    lanes_against_glibc(state, v, width, [](double x) { return std::exp(x); }, cmmn::exp_batch_in);
    state.SetLabel(width == 0 ? "glibc exp" : std::to_string(width) + " lanes");
}
BENCHMARK(BM_Exp)->Arg(0)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_CumNormalKC(benchmark::State& state)
{
    const std::vector<double> v = arguments(state.range(1) != 0);
    std::vector<double> out(v.size());
    const bool lanes = state.range(0) != 0;
    for (auto _ : state) {
        if (lanes) {
            for (std::size_t i = 0; i + cmmn::kBatch <= v.size(); i += cmmn::kBatch) {
                cmmn::Cum_NormalKC_batch(v.data() + i, out.data() + i, cmmn::kBatch);
            }
        } else {
            for (std::size_t i = 0; i < v.size(); ++i) {
                out[i] = cmmn::Cum_NormalKC(v[i]);
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(v.size()));
    state.SetLabel(std::string(lanes ? "series in vector lanes" : "series, scalar") +
                   (state.range(1) != 0 ? ", sorted" : ", random order"));
}
BENCHMARK(BM_CumNormalKC)->Args({0, 0})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
