// Cost of the correlation-matrix program's input layer on a large
// questionnaire: 200 items of 5 categories, 20 000 respondents, 10% missing.
#include <benchmark/benchmark.h>

#include "app/data_file.hpp"
#include "matrix/items_table.hpp"
#include "matrix/simulate.hpp"

namespace {

using namespace polychoric::matrix;

constexpr int kItems = 200;
constexpr int kRespondents = 20000;

const std::string& table_text()
{
    static const std::string text = [] {
        SimulationSettings s;
        s.correlation.assign(kItems, std::vector<double>(kItems, 0.3));
        for (int i = 0; i < kItems; ++i) {
            s.correlation[i][i] = 1.0;
        }
        s.categories.assign(kItems, 5);
        s.respondents = kRespondents;
        s.missing_rate = 0.1;
        return items_csv(simulate_items(s));
    }();
    return text;
}

void BM_ReadTable(benchmark::State& state)
{
    const polychoric::DataFile file{"bench.csv", table_text()};
    for (auto _ : state) {
        benchmark::DoNotOptimize(read_items_table(file));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes.size()));
}
BENCHMARK(BM_ReadTable)->Unit(benchmark::kMillisecond);

void BM_ListPairs(benchmark::State& state)
{
    const ItemsTable t = read_items_table(polychoric::DataFile{"bench.csv", table_text()});
    for (auto _ : state) {
        benchmark::DoNotOptimize(list_pairs(t));
    }
}
BENCHMARK(BM_ListPairs)->Unit(benchmark::kMillisecond);

void BM_BuildAllPairs(benchmark::State& state)
{
    const ItemsTable t = read_items_table(polychoric::DataFile{"bench.csv", table_text()});
    const PairList list = list_pairs(t);
    for (auto _ : state) {
        for (const ItemPair& p : list.pairs) {
            benchmark::DoNotOptimize(build_pair(t, p));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * list.pairs.size()));
}
BENCHMARK(BM_BuildAllPairs)->Unit(benchmark::kMillisecond);

}  // namespace
