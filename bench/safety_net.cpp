// What keeps the independence sampler's chains from being trapped, on the
// tables where its proposal fits worst: two to 50 observations, ML on the
// boundary (empty rows, staircases, one corner), sparse 10x10 tables. Each
// table runs with the walk sweep after every k-th proposal for each k asked
// for (0: never) and prints, per k: the sampler the run ended with, the
// whole-vector acceptance, the longest stretch any chain stayed at one state
// (in iterations), the worst R-hat and smallest ESS, whether the rule passed,
// the draws per chain, and the largest distance, over every parameter's mean
// and sd, from a long run of the walk alone (in combined standard errors:
// the mean's MCSE, sd / sqrt(2 ESS) for the sd).
//
//   safety_net [--every 0,4,16,64] [--only NAME] [--reference-iterations 20000]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/analysis_run.hpp"
#include "app/run_ui.hpp"

namespace {

using namespace polychoric;
using Rows = std::vector<std::vector<int>>;

// Runs the posterior sampler on a fixed set of hard contingency tables and compares each run with
// a long walk-only run on the same table. tables() supplies the named counts, input() unrolls them
// into coded observations, and base() gives both runs their common settings. main samples the
// reference once per table, then samples afresh for each walk interval asked for, and prints one
// row per run. The reference has to come first, because each row's distance is measured against
// its diagnostics.
struct Table {
    std::string name;
    Rows rows;
};

// As tests/app/extreme_tables_test.cpp draws them.
Rows random_table(unsigned seed, int Kx, int Ky, int N)
{
    // The generator is seeded here and nowhere else, so the same arguments give the same table and
    // rows stay comparable between runs.
    std::mt19937 g(seed);
    auto pick = [&g](int K) { return static_cast<int>(g() % static_cast<unsigned>(K)); };
    Rows rows(static_cast<std::size_t>(Kx), std::vector<int>(static_cast<std::size_t>(Ky), 0));
    // The first four observations go into the first row, last row, first column and last column,
    // so the outer categories are never empty; inner ones may be. This is also why the loop below
    // starts at 4: N counts these four, and N below 4 would still give four observations.
    ++rows[0][pick(Ky)];
    ++rows[Kx - 1][pick(Ky)];
    ++rows[pick(Kx)][0];
    ++rows[pick(Kx)][Ky - 1];
    for (int i = 4; i < N; ++i) {
        ++rows[pick(Kx)][pick(Ky)];
    }
    return rows;
}

std::vector<Table> tables()
{
    std::vector<Table> t{
        {"n2_diagonal_2x2", {{1, 0}, {0, 1}}},
        {"n2_antidiagonal_3x3", {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}}},
        {"n5_2x3", {{2, 1, 0}, {0, 1, 1}}},
        {"one_filled_row", {{7, 9, 4}, {0, 0, 0}, {0, 0, 1}}},
        {"one_filled_column", {{6, 0, 0, 1}, {8, 0, 0, 0}, {5, 0, 0, 0}}},
        {"staircase_3x3", {{10, 5, 0}, {0, 8, 0}, {0, 4, 9}}},
        {"staircase_4x4", {{5, 2, 0, 0}, {0, 3, 4, 0}, {0, 0, 6, 1}, {0, 0, 0, 7}}},
        {"falling_staircase_3x5", {{0, 0, 0, 3, 4}, {0, 2, 5, 0, 0}, {6, 0, 0, 0, 0}}},
        {"one_corner_4x4", {{300, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}},
        {"one_corner_and_a_stray", {{300, 0, 1}, {0, 0, 0}, {1, 0, 0}}},
        {"sparse_4x4_n30", {{7, 1, 1, 0}, {4, 6, 1, 0}, {1, 3, 4, 1}, {0, 0, 1, 0}}},
        {"band_10x10_n50",
         {{3, 1, 1, 0, 0, 0, 0, 0, 0, 0},
          {1, 3, 1, 0, 0, 0, 0, 0, 0, 0},
          {0, 1, 3, 1, 0, 0, 0, 0, 0, 0},
          {0, 0, 1, 3, 1, 0, 0, 0, 0, 0},
          {0, 0, 0, 1, 3, 1, 0, 0, 0, 0},
          {0, 0, 0, 0, 1, 3, 1, 0, 0, 0},
          {0, 0, 0, 0, 0, 1, 3, 1, 0, 0},
          {0, 0, 0, 0, 0, 0, 1, 3, 1, 0},
          {0, 0, 0, 0, 0, 0, 0, 1, 3, 1},
          {0, 0, 0, 0, 0, 0, 0, 1, 1, 3}}},
    };
    // The seed ranges of the three random families do not overlap: 1 to 4 here, 101 to 108 for
    // shapes and 201 to 208 for counts below, then 310, 320 and 330. Changing one family leaves
    // the tables of the others as they are.
    for (unsigned seed = 1; seed <= 4; ++seed) {
        t.push_back({"sparse10x10_n30_seed" + std::to_string(seed), random_table(seed, 10, 10, 30)});
    }
    for (unsigned seed = 1; seed <= 8; ++seed) {
        std::mt19937 g(100 + seed);
        const int Kx = 2 + static_cast<int>(g() % 6);
        const int Ky = 2 + static_cast<int>(g() % 6);
        const int N = 4 + static_cast<int>(g() % 300);
        // N is drawn from 4 to 303, but only tables of at most 30 observations are kept. The seed
        // stays in the name, so the numbering can have gaps.
        if (N <= 30) {
            t.push_back({"random_seed" + std::to_string(seed), random_table(200 + seed, Kx, Ky, N)});
        }
    }
    for (const int N : {10, 20, 30}) {
        t.push_back({"random_4x5_n" + std::to_string(N), random_table(300 + N, 4, 5, N)});
    }
    return t;
}

RunResult input(const Rows& rows)
{
    // Each count becomes that many pairs of codes starting at 1, and a zero cell adds none. For
    // {{2, 1, 0}, {0, 1, 1}}, X is 1 1 1 2 2 and Y is 1 1 2 2 3.
    std::vector<int> X, Y;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        for (std::size_t h = 0; h < rows[k].size(); ++h) {
            for (int n = 0; n < rows[k][h]; ++n) {
                X.push_back(static_cast<int>(k) + 1);
                Y.push_back(static_cast<int>(h) + 1);
            }
        }
    }
    // The dimensions come from the table and not from the largest code, so an empty row or column
    // still counts as a category. Needs at least one row, and rows of equal length.
    return run_input(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), X, Y);
}

RunSettings base()
{
    // Common to the reference and the tested runs, so that they differ only in what main sets
    // afterwards. The maximum-likelihood stage is off because main reads nothing but the sampler's
    // results.
    RunSettings s;
    s.cells = cmmn::CellMethodKind::ClosedForm;
    s.chain_threads = false;
    s.threads = 1;
    s.ml = false;
    return s;
}

// The longest stretch of iterations any chain spent at one state.
int longest_stay(const RunResult& r)
{
    int longest = 0;
    for (const ChainDraws& c : r.draws.chains) {
        // The count restarts for each chain, so a stretch cannot run across two of them. States a,
        // a, a, b give runs of 1, 2, 3, 1 and so a longest stay of 3; a chain that moves at every
        // step gives 1.
        int run = 1;
        for (int t = 1; t < c.iterations(); ++t) {
            bool same = true;
            for (int p = 0; p < c.parameters(); ++p) {
                // A state counts as unchanged only if every parameter is exactly equal to its
                // previous value; one differing parameter ends the stretch.
                same = same && c(t, p) == c(t - 1, p);
            }
            run = same ? run + 1 : 1;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

std::vector<int> parse_list(const std::string& s)
{
    // The order and any repeats are kept, so the rows of a table appear in the order typed.
    // std::stoi throws on an item that does not start with a number.
    std::vector<int> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) {
        out.push_back(std::stoi(item));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> every{0, 4, 16, 64};
    std::string only;
    int reference_iterations = 20000;
    // Options come as name and value pairs, hence the step of two and the bound that keeps argv[a
    // + 1] inside the arguments.
    for (int a = 1; a + 1 < argc; a += 2) {
        const std::string opt = argv[a];
        if (opt == "--every") {
            every = parse_list(argv[a + 1]);
        } else if (opt == "--only") {
            only = argv[a + 1];
        } else if (opt == "--reference-iterations") {
            reference_iterations = std::atoi(argv[a + 1]);
        } else {
            std::fprintf(stderr, "usage: safety_net [--every 0,4,16,64] [--only NAME] [--reference-iterations N]\n");
            return 2;
        }
    }
    QuietRunUI ui;
    std::printf("%-24s %5s %6s | %5s %-12s %6s %6s %7s %7s %5s %6s %6s %7s\n", "table", "N", "KxKy", "every", "sampler",
                "acc", "stay", "rhat", "ess", "rule", "draws", "|z|", "cpu s");
    for (const Table& t : tables()) {
        if (!only.empty() && t.name != only) {
            continue;
        }
        // One reference serves every k of this table, so its long run is paid for once and all the
        // rows are measured against the same figures.
        RunResult ref = input(t.rows);
        RunSettings w = base();
        w.sampler = MyMCMC::SamplerKind::Walk;
        w.main_iterations = reference_iterations;
        sample_posterior(ui, w, ref);
        for (const int k : every) {
            // Input is built again for each k, so no draws or diagnostics carry over from the run
            // before.
            RunResult r = input(t.rows);
            RunSettings s = base();
            s.independence.walk_every = k;
            const auto c0 = std::clock();
            sample_posterior(ui, s, r);
            const double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
            std::int64_t proposed = 0;
            std::int64_t accepted = 0;
            for (const ChainMoves& c : r.chains) {
                proposed += c.independence_proposed;
                accepted += c.independence_accepted;
            }
            double worst_rhat = 0.0;
            double least_ess = 1e300;
            double z = 0.0;
            for (std::size_t i = 0; i < r.diagnostics.size(); ++i) {
                // Parameters are matched by position, which relies on both runs listing them in
                // the same order.
                const Diagnostics& d = r.diagnostics[i].d;
                const Diagnostics& e = ref.diagnostics[i].d;
                worst_rhat = std::max(worst_rhat, d.rhat);
                least_ess = std::min({least_ess, d.ess_bulk, d.ess_tail});
                // Means of 0.52 and 0.50 with errors 0.003 and 0.004 are 0.02 / 0.005 = 4 combined
                // errors apart.
                z = std::max(z, std::fabs(d.mean - e.mean) / std::hypot(d.mcse_mean, e.mcse_mean));
                // An sd of 0.10 with a bulk ESS of 5000 has the error 0.10 / sqrt(10000) = 0.001.
                // The same z collects means and sds, so the printed figure is the worst of both.
                z = std::max(z, std::fabs(d.sd - e.sd) /
                                    std::hypot(d.sd / std::sqrt(2.0 * d.ess_bulk), e.sd / std::sqrt(2.0 * e.ess_bulk)));
            }
            // Taken from the result and not from the settings, since a run can end with another
            // sampler than it began with; the note tells a switch for low acceptance from other
            // walk runs.
            const std::string sampler = r.sampler == MyMCMC::SamplerKind::Walk
                                            ? (is_low_acceptance_note(r.sampler_note) ? "walk (watch)" : "walk")
                                            : "independence";
            std::printf("%-24s %5d %3dx%-2d | %5d %-12s %6.3f %6d %7.4f %7.0f %5s %6d %6.2f %7.2f\n", t.name.c_str(), r.N,
                        r.Kx, r.Ky, k, sampler.c_str(), proposed > 0 ? static_cast<double>(accepted) / proposed : 0.0,
                        longest_stay(r), worst_rhat, least_ess, all_pass(r.diagnostics) ? "pass" : "FAIL",
                        r.chain_length, z, cpu);
            // Shows each row as soon as its run ends, even when the output goes to a file or pipe.
            std::fflush(stdout);
        }
    }
    return 0;
}
