// Whole analyses, timed stage by stage, with the figures printed.
//
//   whole_run [FILE]               one fast run of FILE (default: the benchmark example)
//   whole_run --plain [FILE]       one run of the straightforward computation
//   whole_run --closed-form [FILE] one run with the closed-form cells
//   whole_run --pairs N [FILE]     N plain/fast pairs, then the medians and the ratio
//
// The plain path builds every table afresh, computes both sides of every
// ratio and keeps the adaptive stage and the density grid on one thread; its
// report is the same bytes as the fast path's. A run here is the programs'
// run without its report file: the file read, the sampling stages, the
// maximum-likelihood analysis and the first drawing of the posterior (the
// plain path is the core's, which the public API does not offer).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_clock.hpp"
#include "app/analysis_run.hpp"
#include "app/data_file.hpp"
#include "app/posterior_session.hpp"
#include "app/report.hpp"

namespace {

using bench_clock::cpu_now;
using bench_clock::wall_now;

using namespace polychoric;

class SilentUI final : public RunUI {
public:
    void warning(const std::string& t) override { std::fprintf(stderr, "warning: %s\n", t.c_str()); }
    std::unique_ptr<MyMCMC::ProgressDisplay> progress_display(int) override
    {
        return std::make_unique<MyMCMC::NullProgress>();
    }
};

struct Figures {
    double adaptive_wall, adaptive_cpu, main_wall, main_cpu, draw_wall, draw_cpu, total;
    std::size_t trials;
    long long rectangles;
};

Figures run_once(const std::string& file, bool plain, bool closed_form = false)
{
    SilentUI ui;
    RunSettings settings;
    settings.plain = plain;
    if (closed_form) {
        settings.cells = cmmn::CellMethodKind::ClosedForm;
    }
    const double w0 = wall_now();
    RunResult r;
    ReportWriter report;
    try {
        const DataHeader header = count_pass(file);
        DataCodes codes = read_pass(file, header, report);
        if (codes.errors > 0) {
            throw InputError(file + ": codes out of range");
        }
        r = run_input(header.Kx, header.Ky, std::move(codes.X), std::move(codes.Y));
    } catch (const InputError& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        std::exit(1);
    }
    sample_posterior(ui, settings, r);
    r.ml = maximum_likelihood(r);
    const double w = wall_now();
    const double c = cpu_now();
    // The programs' drawing threads: one for the plain path, else one per core.
    const int threads = plain ? 1 : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    PosteriorSession session(r.smpls_rho, report, threads);
    if (!session.draw("0.005")) {
        std::fprintf(stderr, "the drawing failed: %s\n", session.error().c_str());
        std::exit(1);
    }
    const double draw_wall = wall_now() - w;
    const double draw_cpu = cpu_now() - c;
    const double total = wall_now() - w0;
    return {r.adaptive_seconds, r.adaptive_cpu_seconds, r.main_seconds, r.main_cpu_seconds, draw_wall,
            draw_cpu, total, r.trials.size(), static_cast<long long>(r.rectangles)};
}

void print(const char* label, const Figures& f)
{
    std::printf("%-6s adaptive %7.3f s wall %7.3f s cpu (%zu trials) | main %7.3f s wall %7.3f s cpu | "
                "drawing %6.3f s wall %6.3f s cpu | whole %7.3f s | %lld quadratures\n",
                label, f.adaptive_wall, f.adaptive_cpu, f.trials, f.main_wall, f.main_cpu, f.draw_wall, f.draw_cpu,
                f.total, f.rectangles);
    std::fflush(stdout);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    bool plain = false;
    bool closed_form = false;
    int pairs = 0;
    std::string file = POLYCHORIC_SOURCE_DIR "/examples/benchmark_6x6.txt";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plain") == 0) {
            plain = true;
        } else if (std::strcmp(argv[i], "--closed-form") == 0) {
            closed_form = true;
        } else if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc) {
            pairs = std::atoi(argv[++i]);
        } else {
            file = argv[i];
        }
    }
    std::printf("file %s\n", file.c_str());
    if (pairs <= 0) {
        print(plain ? "plain" : closed_form ? "closed" : "fast", run_once(file, plain, closed_form));
        return 0;
    }
    std::vector<Figures> p, f;
    for (int i = 0; i < pairs; ++i) {
        p.push_back(run_once(file, true));
        print("plain", p.back());
        f.push_back(run_once(file, false));
        print("fast", f.back());
    }
    auto med = [](const std::vector<Figures>& v, double Figures::*m) {
        std::vector<double> x;
        for (const Figures& e : v) {
            x.push_back(e.*m);
        }
        return median(x);
    };
    std::printf("\nmedians of %d pairs        plain      fast     ratio\n", pairs);
    const struct {
        const char* name;
        double Figures::*m;
    } rows[] = {{"adaptive stage, wall", &Figures::adaptive_wall}, {"adaptive stage, cpu", &Figures::adaptive_cpu},
                {"main run, wall", &Figures::main_wall},           {"main run, cpu", &Figures::main_cpu},
                {"first drawing, wall", &Figures::draw_wall},      {"first drawing, cpu", &Figures::draw_cpu},
                {"whole run, wall", &Figures::total}};
    for (const auto& row : rows) {
        const double a = med(p, row.m);
        const double b = med(f, row.m);
        std::printf("%-24s %9.3f %9.3f %8.2fx\n", row.name, a, b, a / b);
    }
    std::printf("%-24s %9lld %9lld %8.2fx\n", "quadratures", p[0].rectangles, f[0].rectangles,
                static_cast<double>(p[0].rectangles) / static_cast<double>(f[0].rectangles));
    return 0;
}
