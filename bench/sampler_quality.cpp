// How well a sampler mixes, parameter by parameter: runs the chains of one
// data file (no report) and prints, for every parameter, the posterior mean
// and sd, the bulk and tail ESS, bulk ESS per kept draw and per second of
// sampling, and, when a reference file of independent posteriors is given
// (testdata/posterior/stan_posteriors.json), the distance of the mean from the
// reference's in combined Monte Carlo standard errors.
//
//   sampler_quality DATA [--sampler walk|independence] [--cells closed-form|quadrature]
//                   [--reference stan_posteriors.json] [--df 7] [--inflate 1.2] [--walk-every 1]
//                   [--burn-in 200] [--iterations 3000] [--no-extend] [--precision 0.025]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "app/analysis_run.hpp"
#include "app/data_file.hpp"
#include "app/report.hpp"

using namespace polychoric;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sampler_quality DATA [options]\n");
        return 2;
    }
    const std::string path = argv[1];
    RunSettings s;
    s.cells = cmmn::CellMethodKind::ClosedForm;
    s.chain_threads = false;
    s.threads = 1;
    s.ml = false;
    std::string reference;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() { return std::string(argv[++i]); };
        if (a == "--sampler") {
            s.sampler = *MyMCMC::sampler_from_name(next());
        } else if (a == "--cells") {
            s.cells = *cmmn::cell_method_from_name(next());
        } else if (a == "--reference") {
            reference = next();
        } else if (a == "--df") {
            s.independence.df = std::stod(next());
        } else if (a == "--inflate") {
            s.independence.inflate = std::stod(next());
        } else if (a == "--walk-every") {
            s.independence.walk_every = std::stoi(next());
        } else if (a == "--burn-in") {
            s.burn_in = std::stoi(next());
        } else if (a == "--iterations") {
            s.main_iterations = std::stoi(next());
        } else if (a == "--no-extend") {
            s.max_length_factor = 1;
        } else if (a == "--precision") {
            s.precision = std::stod(next());
        } else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }

    const DataHeader header = count_pass(path);
    ReportWriter out;
    const DataCodes codes = read_pass(path, header, out);
    RunResult res = run_input(header.Kx, header.Ky, codes.X, codes.Y);

    QuietRunUI ui;
    const auto t0 = std::chrono::steady_clock::now();
    sample_posterior(ui, s, res);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    nlohmann::json ref;
    if (!reference.empty()) {
        const nlohmann::json all = nlohmann::json::parse(std::ifstream(reference));
        const std::string key = std::filesystem::path(path).filename().string();
        if (all.contains(key)) {
            ref = all[key]["parameters"];
        }
    }
    std::int64_t ip = 0;
    std::int64_t ia = 0;
    for (const ChainMoves& c : res.chains) {
        ip += c.independence_proposed;
        ia += c.independence_accepted;
    }
    const int draws = static_cast<int>(res.chains.size()) * res.chain_length;
    std::printf("%s: %s, %s; %d chains x %d draws (%d checkpoints looked at); sampling %.3f s; independence "
                "acceptance %.3f\n",
                path.c_str(), MyMCMC::sampler_name(res.sampler), res.sampler_note.c_str(),
                static_cast<int>(res.chains.size()), res.chain_length, res.checkpoints, seconds,
                ip > 0 ? static_cast<double>(ia) / static_cast<double>(ip) : 0.0);
    std::printf("%-7s %9s %8s %6s %7s %7s %8s %9s %8s %9s\n", "param", "mean", "sd", "rhat", "bulk", "tail", "bulk/drw",
                "bulk/s", "z(ref)", "mcse_q50");
    double worst_per_draw = 1e300;
    double worst_z = 0.0;
    for (std::size_t i = 0; i < res.diagnostics.size(); ++i) {
        const Diagnostics& d = res.diagnostics[i].d;
        double z = std::nan("");
        if (ref.is_array() && i < ref.size()) {
            const double m = ref[i]["mean"].get<double>();
            const double se = ref[i]["mcse_mean"].get<double>();
            z = (d.mean - m) / std::sqrt(se * se + d.mcse_mean * d.mcse_mean);
            worst_z = std::max(worst_z, std::fabs(z));
        }
        worst_per_draw = std::min(worst_per_draw, d.ess_bulk / draws);
        std::printf("%-7s %9.4f %8.4f %6.3f %7.0f %7.0f %8.3f %9.0f %8.2f %9.4f\n", res.diagnostics[i].name.c_str(), d.mean,
                    d.sd, d.rhat, d.ess_bulk, d.ess_tail, d.ess_bulk / draws, d.ess_bulk / seconds, z, d.mcse_median / d.sd);
    }
    std::printf("worst bulk ESS per draw %.3f, per second %.0f; rule %s; largest |z| %.2f\n", worst_per_draw,
                worst_per_draw * draws / seconds, all_pass(res.diagnostics) ? "passed" : "FAILED", worst_z);
    return 0;
}
