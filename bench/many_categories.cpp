// Tables of many categories, one pair at a time on one thread as the item
// matrix runs them (closed-form cells, the independence sampler with its
// watch, ML, the rule's extensions): for each table of a fixed test set, the
// sampler that ran and why, the acceptance of its whole-vector proposals, the
// chain length, the processor seconds of the pair and the worst parameter's
// bulk ESS per kept draw.
//
//   many_categories [--only KxK] [--sampler walk] [--least FRACTION]
//
// --only 50x50 runs the tables of that size alone; --sampler walk runs the
// walk instead, --least sets the watch's threshold (0: no watch), for the
// comparisons that chose it.
//
// The tables: N draws of a latent pair of correlation rho cut at thresholds of
// equal probability (fixed seeds), the first and last category of each
// variable made to occur (as the data file requires).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/analysis_run.hpp"
#include "bench_clock.hpp"
#include "numerics/normal_quantile.hpp"

namespace {

using namespace polychoric;

struct Case {
    int Kx, Ky, N;
    double rho;
    unsigned seed;
};

RunResult table(const Case& s)
{
    std::mt19937_64 gen(s.seed);
    std::normal_distribution<double> z;
    auto cut = [](double v, int K) {
        int c = 1;
        for (int i = 1; i < K; ++i) {
            c += v > cmmn::normal_quantile(static_cast<double>(i) / K) ? 1 : 0;
        }
        return c;
    };
    std::vector<int> X, Y;
    for (int i = 0; i < s.N; ++i) {
        const double a = z(gen);
        const double b = s.rho * a + std::sqrt(1.0 - s.rho * s.rho) * z(gen);
        X.push_back(cut(a, s.Kx));
        Y.push_back(cut(b, s.Ky));
    }
    auto occur = [](std::vector<int>& v, int code, std::size_t at) {
        if (std::find(v.begin(), v.end(), code) == v.end()) {
            v[at] = code;
        }
    };
    occur(X, 1, 0);
    occur(X, s.Kx, 1);
    occur(Y, 1, 2);
    occur(Y, s.Ky, 3);
    return run_input(s.Kx, s.Ky, std::move(X), std::move(Y));
}

}  // namespace

int main(int argc, char** argv)
{
    std::string only;
    RunSettings settings;
    settings.cells = cmmn::CellMethodKind::ClosedForm;
    settings.threads = 1;
    settings.chain_threads = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--only") == 0) {
            only = argv[i + 1];
        } else if (std::strcmp(argv[i], "--sampler") == 0) {
            settings.sampler = *MyMCMC::sampler_from_name(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--least") == 0) {
            settings.independence.least_acceptance = std::atof(argv[i + 1]);
        }
    }
    const std::vector<Case> cases = {
        {10, 10, 60, 0.5, 1},   {10, 10, 500, 0.5, 2},  {10, 10, 2000, 0.5, 3}, {20, 20, 100, 0.5, 4},
        {20, 20, 500, 0.5, 5},  {20, 20, 2000, 0.5, 6}, {50, 2, 60, 0.5, 7},    {50, 2, 500, 0.5, 8},
        {50, 10, 300, 0.5, 9},  {50, 50, 60, 0.5, 10},  {50, 50, 200, 0.5, 11}, {50, 50, 500, 0.6, 12},
        {50, 50, 1000, 0.9, 13}, {50, 50, 2000, 0.5, 14}};
    std::printf("%-7s %5s %5s  %-12s %-9s %7s %7s %8s %8s %7s  %s\n", "table", "N", "rho", "sampler", "accepted",
                "draws", "cpu s", "ess/drw", "ess/s", "rule", "note");
    for (const Case& s : cases) {
        const std::string name = std::to_string(s.Kx) + "x" + std::to_string(s.Ky);
        if (!only.empty() && name != only) {
            continue;
        }
        RunResult r = table(s);
        QuietRunUI ui;
        const double cpu0 = bench_clock::cpu_now();
        sample_posterior(ui, settings, r);
        const double cpu = bench_clock::cpu_now() - cpu0;
        std::int64_t proposed = 0;
        std::int64_t accepted = 0;
        for (const ChainMoves& c : r.chains) {
            proposed += c.independence_proposed;
            accepted += c.independence_accepted;
        }
        const double draws = static_cast<double>(r.chains.size()) * r.chain_length;
        double worst = 1e300;
        for (const ParameterDiagnostics& p : r.diagnostics) {
            worst = std::min(worst, p.d.ess_bulk / draws);
        }
        char rate[32] = "-";
        if (proposed > 0) {
            std::snprintf(rate, sizeof rate, "%.1f%%", 100.0 * static_cast<double>(accepted) / proposed);
        }
        std::printf("%-7s %5d %5.2f  %-12s %-9s %7d %7.2f %8.4f %8.1f %7s  %s\n", name.c_str(), s.N, s.rho,
                    MyMCMC::sampler_name(r.sampler), rate, r.chain_length, cpu, worst, worst * draws / cpu,
                    all_pass(r.diagnostics) ? "passed" : "failed", r.sampler_note.c_str());
        std::fflush(stdout);
    }
    return 0;
}
