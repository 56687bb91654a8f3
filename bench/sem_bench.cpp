// Time and memory of the SEM statistics (thresholds, two-step correlations,
// Gamma) alone, as polychoric-matrix --sem computes them after its pairs.
//
//   sem_bench [ITEMS.csv] [--id-column NAME] [--simulate ITEMSxROWS] [--threads N] [--reps N] [--write DIR]
//             [--no-gamma]
//
// With a file: its items (pairwise deletion). With --simulate (default
// 100x5000): items of 5 categories from a one-factor model (loadings 0.6),
// 2% of the answers missing at random, the same answers on every run. Prints
// per repetition the wall and processor seconds of the pairs and of Gamma
// together, and once the peak resident memory of the process; --write also
// writes the files polychoric-matrix --sem writes (and times that); --no-gamma
// times the estimates alone, without Gamma.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_clock.hpp"
#include "io/safe_file.hpp"
#include "matrix/items_table.hpp"
#include "matrix/simulate.hpp"
#include "sem/sem_files.hpp"
#include "sem/sem_statistics.hpp"

namespace {

using namespace polychoric;

matrix::ItemsTable simulated(int items, int rows)
{
    matrix::SimulationSettings s;
    s.correlation.assign(static_cast<std::size_t>(items), std::vector<double>(static_cast<std::size_t>(items), 0.36));
    for (int a = 0; a < items; ++a) {
        s.correlation[static_cast<std::size_t>(a)][static_cast<std::size_t>(a)] = 1.0;
        s.categories.push_back(5);
    }
    s.respondents = rows;
    s.missing_rate = 0.02;
    s.seed = 29;
    const matrix::SimulatedItems answers = matrix::simulate_items(s);
    DataFile file;
    file.name = "simulated.csv";
    file.bytes = matrix::items_csv(answers);
    return matrix::read_items_table(file);
}

double peak_mb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string file, id_column, write;
    int items = 100, rows = 5000, threads = 1, reps = 3;
    bool gamma = true;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        auto next = [&]() -> std::string {
            if (k + 1 >= argc) {
                std::fprintf(stderr, "sem_bench: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++k];
        };
        if (a == "--id-column") {
            id_column = next();
        } else if (a == "--simulate") {
            if (std::sscanf(next().c_str(), "%dx%d", &items, &rows) != 2) {
                std::fprintf(stderr, "sem_bench: --simulate ITEMSxROWS, e.g. 100x5000\n");
                return 2;
            }
        } else if (a == "--threads") {
            threads = std::atoi(next().c_str());
        } else if (a == "--reps") {
            reps = std::atoi(next().c_str());
        } else if (a == "--no-gamma") {
            gamma = false;
        } else if (a == "--write") {
            write = next();
        } else if (!a.empty() && a[0] != '-') {
            file = a;
        } else {
            std::fprintf(stderr, "usage: sem_bench [ITEMS.csv] [--id-column NAME] [--simulate ITEMSxROWS] "
                                 "[--threads N] [--reps N] [--write DIR] [--no-gamma]\n");
            return 2;
        }
    }
    matrix::TableOptions options;
    options.id_column = id_column;
    const matrix::ItemsTable table = file.empty() ? simulated(items, rows) : matrix::read_items_table(file, options);
    std::printf("%zu items, %d respondents, %d thread%s\n", table.items.size(), table.respondents, threads,
                threads == 1 ? "" : "s");
    sem::SemStatistics st;
    for (int r = 0; r < reps; ++r) {
        const double w0 = bench_clock::wall_now();
        const double c0 = bench_clock::cpu_now();
        sem::SemOptions o;
        o.threads = threads;
        o.gamma = gamma;
        st = sem::sem_statistics(table, o);
        std::printf("repetition %d: %.3f s wall, %.3f s processor\n", r + 1, bench_clock::wall_now() - w0,
                    bench_clock::cpu_now() - c0);
    }
    std::printf("Gamma %zu x %zu, N = %d, %zu problem(s); peak resident memory %.0f MB\n", st.dimension(),
                st.dimension(), st.N, st.problems.size(), peak_mb());
    if (!write.empty() && gamma) {
        std::filesystem::create_directories(write);
        const double w0 = bench_clock::wall_now();
        for (const matrix::OutputFile& f : sem::sem_files(st)) {
            io::save_file_atomically((std::filesystem::path(write) / f.name).string(), f.bytes);
        }
        std::printf("files written in %.3f s wall; peak resident memory %.0f MB\n", bench_clock::wall_now() - w0,
                    peak_mb());
    }
    return 0;
}
