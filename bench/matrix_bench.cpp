// The item matrix at the size of a real questionnaire: 25 items of 6
// categories, 2800 respondents, 300 pairs, closed-form cells, the program's
// own settings (adaptive stage, 4 chains of 3000, ML).
//
//   matrix_bench [--threads T] [--items M] [--single K] [--quadrature]
//
// Prints the wall and processor seconds of the whole matrix on T threads
// (default 2), then the seconds of K pairs (default 10) run one after the
// other on one thread, per pair, and the bulk ESS of rho per second per pair.
// The latent correlations are those of a two-factor model, so that pairs range
// from weak to strong.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_clock.hpp"
#include "matrix/items_table.hpp"
#include "matrix/matrix_run.hpp"
#include "matrix/simulate.hpp"

namespace {

using bench_clock::cpu_now;
using bench_clock::wall_now;

using namespace polychoric;
using namespace polychoric::matrix;

ItemsTable questionnaire(int m)
{
    SimulationSettings s;
    s.correlation.assign(static_cast<std::size_t>(m), std::vector<double>(static_cast<std::size_t>(m), 0.0));
    // Items load 0.4 .. 0.8 on one of two factors that correlate 0.3.
    std::vector<double> loading;
    for (int a = 0; a < m; ++a) {
        loading.push_back(0.4 + 0.4 * (a % 5) / 4.0);
    }
    for (int a = 0; a < m; ++a) {
        for (int b = 0; b < m; ++b) {
            s.correlation[a][b] = a == b ? 1.0 : loading[a] * loading[b] * (a % 2 == b % 2 ? 1.0 : 0.3);
        }
    }
    s.categories.assign(static_cast<std::size_t>(m), 6);
    s.respondents = 2800;
    s.seed = 2800;
    const std::string csv = items_csv(simulate_items(s));
    DataFile file;
    file.name = "bench.csv";
    file.bytes = csv;
    return read_items_table(file);
}

}  // namespace

int main(int argc, char** argv)
{
    keep_memory_between_pairs();  // as the program does
    int threads = 2;
    int items = 25;
    int single = 10;
    bool quadrature = false;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--threads" && a + 1 < argc) {
            threads = std::atoi(argv[++a]);
        } else if (arg == "--items" && a + 1 < argc) {
            items = std::atoi(argv[++a]);
        } else if (arg == "--single" && a + 1 < argc) {
            single = std::atoi(argv[++a]);
        } else if (arg == "--quadrature") {
            quadrature = true;
        } else {
            std::fprintf(stderr, "usage: matrix_bench [--threads T] [--items M] [--single K] [--quadrature]\n");
            return 2;
        }
    }
    const ItemsTable table = questionnaire(items);
    const PairList pairs = list_pairs(table);
    MatrixSettings settings;
    settings.threads = threads;
    if (quadrature) {
        settings.run.cells = cmmn::CellMethodKind::Quadrature;
    }
    std::printf("%d items of 6 categories, N = %d, %zu pairs, %s cells\n", items, table.respondents,
                pairs.pairs.size(), quadrature ? "quadrature" : "closed-form");

    NullSink sink;
    const MatrixResult all = run_matrix(table, pairs, settings, sink);
    double ess = 0.0;
    int done = 0;
    for (const PairRecord& r : all.records) {
        if (r.status == PairStatus::Done) {
            ess += r.ess_bulk;
            ++done;
        }
    }
    std::printf("whole matrix on %d threads: %.2f s wall, %.2f s CPU (%.3f s CPU per pair)\n", all.threads,
                all.wall_seconds, all.cpu_seconds, all.cpu_seconds / static_cast<double>(pairs.pairs.size()));

    // A few pairs one after another on this thread alone: the cost of a pair on one core.
    single = std::min(single, static_cast<int>(pairs.pairs.size()));
    const double w0 = wall_now();
    const double c0 = cpu_now();
    for (int p = 0; p < single; ++p) {
        (void)run_pair(table, pairs.pairs[static_cast<std::size_t>(p)], settings);
    }
    const double per_pair = (wall_now() - w0) / single;
    const double per_pair_cpu = (cpu_now() - c0) / single;
    const double mean_ess = done > 0 ? ess / done : 0.0;
    std::printf("one pair on one core: %.3f s wall, %.3f s CPU (mean of %d pairs)\n", per_pair, per_pair_cpu,
                single);
    std::printf("bulk ESS of rho: %.0f per pair (mean over %d pairs), %.0f per second per pair (by CPU time)\n",
                mean_ess, done, mean_ess / per_pair_cpu);
    return 0;
}
