#include "app/analysis_run.hpp"

#include <atomic>
#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <thread>

#include "app/data_file.hpp"
#include "app/report.hpp"
#include "app/tuning.hpp"
#include "ml/ml_report.hpp"
#include "io/safe_file.hpp"
#include "mcmc/sampler.hpp"
#include "numerics/sort_correlation.hpp"
#include "parallel/worker_pool.hpp"

namespace polychoric {

namespace {

using Clock = std::chrono::steady_clock;
using Sampler = MyMCMC::MCMCPolyChoric;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of the whole process, all threads.
double cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string full_path(const std::string& path)
{
    std::error_code ec;
    const auto p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

int thread_count(const RunSettings& s)
{
    if (s.plain) {
        return 1;
    }
    if (s.threads > 0) {
        return s.threads;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

// The report: its lines in memory, the file made when the user chose it and
// put in place when the run closes it.
class Report {
public:
    explicit Report(const std::string& path) : file_(path) {}
    ReportWriter& writer() { return writer_; }
    void close()
    {
        file_.write(writer_.bytes());
        file_.commit();
    }

private:
    io::SafeFile file_;
    ReportWriter writer_;
};

// Where the chains start and how far they propose.
struct ChainStart {
    double rho;
    std::vector<double> Cx, Cy;
    double sgm_rho;
    std::vector<double> sgmCx, sgmCy;
};

// Mean of draws 1 .. M of one parameter of a trial, summed in the order of t.
template <class Draw>
double trial_mean(int M, Draw draw)
{
    double sum = 0.0;
    for (int t = 1; t <= M; ++t) {
        sum = sum + draw(t);
    }
    return sum / static_cast<double>(M);
}

// Sorts one parameter's pooled draws and reads the report's figures off them,
// the same way the posterior window reads rho's.
ParameterSummary summarise(std::string name, std::vector<double>& s)
{
    const int n = static_cast<int>(s.size());
    cmmn::qSort(s.data(), 0, n - 1);
    PosteriorFigures f;
    compute_summaries(f, s.data(), n);
    return ParameterSummary{std::move(name), f.mean, f.Q1, f.Q2, f.Q3, f.L, f.U};
}

// Both files chosen and checked, the data read and the data section written;
// no report when the run ends here (res.status says why).
std::unique_ptr<Report> open_inputs(RunUI& ui, const RunSettings& settings, RunResult& res)
{
    ReadLimits limits;
    limits.encoding = settings.data_encoding;
    const std::optional<std::string> input = ui.choose_input_file();
    if (!input) {
        return nullptr;
    }
    res.input_path = full_path(*input);

    DataHeader header;
    try {
        header = count_pass(res.input_path, [&ui](const std::string& line) { ui.trace(line); }, limits);
    } catch (const InputError& e) {
        ui.error(e.what());
        res.status = RunStatus::Unusable;
        return nullptr;
    }

    const std::optional<std::string> output = ui.choose_report_file();
    if (!output) {
        return nullptr;
    }
    res.report_path = full_path(*output);
    if (io::same_file(res.input_path, res.report_path)) {
        ui.error(res.report_path + ": the report would overwrite the data file; choose another name.");
        res.status = RunStatus::Unusable;
        return nullptr;
    }
    // A folder that is missing or takes no new file is found here, before the
    // run is committed to this report: the user may then choose again.
    std::unique_ptr<Report> report;
    try {
        report = std::make_unique<Report>(res.report_path);
    } catch (const io::FileError& e) {
        ui.error(e.what());
        res.status = RunStatus::Unusable;
        return nullptr;
    }
    ui.report_file_chosen();
    ReportWriter& out = report->writer();
    out.opening(res.input_path);

    DataCodes codes;
    try {
        codes = read_pass(res.input_path, header, out, limits);
    } catch (const InputError& e) {
        ui.error(e.what());
        res.status = RunStatus::Unusable;
        return nullptr;  // the report is discarded: an earlier file stays as it was
    }
    res.Kx = header.Kx;
    res.Ky = header.Ky;
    res.N = header.N;
    res.x_name = header.xName;
    res.y_name = header.yName;
    res.warnings = header.warnings;
    if (codes.errors > 0) {
        res.status = RunStatus::DataErrors;
        return report;  // the short report, with its data-error lines
    }
    res.X = std::move(codes.X);
    res.Y = std::move(codes.Y);
    for (const std::string& w : header.warnings) {
        ui.warning(w);
    }
    res.correlation = cmmn::CalcCor(res.X.data(), res.Y.data(), res.N);
    out.data_section(res.Kx, res.Ky, header.xName, header.yName, res.X, res.Y, res.correlation);
    return report;
}

// Single-chain trials on stream 0 until every acceptance rate lies in
// [0.3, 0.5], or the trial cap; each trial starts from the last one's means.
// Records the trials and whether the stage settled in res.
ChainStart adaptive_stage(RunUI& ui, const RunSettings& settings, RunResult& res, ChainStart s)
{
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    const int Kx = res.Kx;
    const int Ky = res.Ky;
    const int M = settings.adaptive_iterations;
    int chk_adap = -1;
    // The single chain of each trial shares its tables' cells over the cores;
    // closed-form cells are too cheap to share.
    std::unique_ptr<parallel::WorkerPool> pool;
    if (thread_count(settings) > 1 && settings.cells == cmmn::CellMethodKind::Quadrature) {
        pool = std::make_unique<parallel::WorkerPool>(thread_count(settings));
    }
    while (true) {
        AdaptiveTrial trial;
        trial.label = chk_adap;
        trial.init_rho = s.rho;
        trial.init_Cx = s.Cx;
        trial.init_Cy = s.Cy;
        trial.sgm_rho = s.sgm_rho;
        trial.sgmCx = s.sgmCx;
        trial.sgmCy = s.sgmCy;

        Sampler chain;
        chain.plain = settings.plain;
        chain.cell_method = settings.cells;
        chain.pool = pool.get();
        chain.Init("Adaptive stage...chk_adap = " + std::to_string(chk_adap), settings.first_stream, M, Kx, Ky, res.N, res.X.data(),
                   res.Y.data(), s.rho, s.Cx.data(), s.Cy.data(), s.sgm_rho, s.sgmCx.data(), s.sgmCy.data());
        {
            const auto display = ui.progress_display(-1);
            chain.do_mcmc(*display);
        }
        res.rectangles += chain.n_rectangles;

        s.rho = trial_mean(M, [&](int t) { return chain.rho[t]; });
        for (int k = 0; k < Kx - 1; ++k) {
            s.Cx[k] = trial_mean(M, [&](int t) { return chain.Cx[t][k]; });
        }
        for (int h = 0; h < Ky - 1; ++h) {
            s.Cy[h] = trial_mean(M, [&](int t) { return chain.Cy[t][h]; });
        }

        chk_adap = 0;
        s.sgm_rho = s.sgm_rho * scale_sgm(chain.cnt_rho / static_cast<double>(M), chk_adap);
        for (int k = 0; k < Kx - 1; ++k) {
            s.sgmCx[k] = s.sgmCx[k] * scale_sgm(chain.cntCx[k] / static_cast<double>(M), chk_adap);
        }
        for (int h = 0; h < Ky - 1; ++h) {
            s.sgmCy[h] = s.sgmCy[h] * scale_sgm(chain.cntCy[h] / static_cast<double>(M), chk_adap);
        }

        trial.cnt_rho = chain.cnt_rho;
        trial.cntCx = chain.cntCx;
        trial.cntCy = chain.cntCy;
        trial.mean_rho = s.rho;
        trial.mean_Cx = s.Cx;
        trial.mean_Cy = s.Cy;
        trial.outside = chk_adap;
        res.trials.push_back(std::move(trial));

        if (chk_adap == 0) {
            res.tuning_settled = true;
            break;
        }
        if (static_cast<int>(res.trials.size()) >= settings.max_adaptive_trials) {
            ui.warning("The proposal scales did not settle within " + std::to_string(settings.max_adaptive_trials) +
                       " adaptive trials (" + std::to_string(chk_adap) +
                       " acceptance rates still outside 0.3 to 0.5); the main run goes on with the last "
                       "trial's values. Check the chains' agreement before trusting the results.");
            break;
        }
    }
    res.adaptive_seconds = seconds_since(start);
    res.adaptive_cpu_seconds = cpu_seconds() - cpu_start;
    res.sgm_rho = s.sgm_rho;
    res.sgmCx = s.sgmCx;
    res.sgmCy = s.sgmCy;
    return s;
}

// One thread per chain (or one chain after another), chain i on the stream
// after the adaptive stage's i + 1, started and joined in order. A chain's
// failure (a stop asked for, say) is rethrown here once all have ended.
std::vector<std::unique_ptr<Sampler>> main_chains(RunUI& ui, const RunSettings& settings, RunResult& res,
                                                  const ChainStart& s)
{
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    const int chains = settings.chains;
    std::vector<std::unique_ptr<Sampler>> samplers;
    std::vector<std::unique_ptr<MyMCMC::ProgressDisplay>> displays;
    for (int i = 0; i < chains; ++i) {
        auto chain = std::make_unique<Sampler>();
        chain->plain = settings.plain;
        chain->cell_method = settings.cells;
        chain->Init("Main MCMC-" + std::to_string(i), settings.first_stream + i + 1, settings.main_iterations, res.Kx, res.Ky, res.N,
                    res.X.data(), res.Y.data(), s.rho, s.Cx.data(), s.Cy.data(), s.sgm_rho, s.sgmCx.data(),
                    s.sgmCy.data());
        samplers.push_back(std::move(chain));
        displays.push_back(ui.progress_display(i));
    }
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(chains));
    if (settings.chain_threads) {
        std::atomic<int> running{chains};
        std::vector<std::thread> threads;
        for (int i = 0; i < chains; ++i) {
            threads.emplace_back([&, i]() {
                try {
                    samplers[i]->do_mcmc(*displays[i]);
                } catch (...) {
                    failures[i] = std::current_exception();
                }
                running.fetch_sub(1);
            });
        }
        ui.wait_for_chains([&running]() { return running.load() == 0; });
        for (auto& t : threads) {
            t.join();
        }
    } else {
        for (int i = 0; i < chains; ++i) {
            samplers[i]->do_mcmc(*displays[i]);
        }
    }
    displays.clear();
    for (const auto& f : failures) {
        if (f) {
            std::rethrow_exception(f);
        }
    }
    res.main_seconds = seconds_since(start);
    res.main_cpu_seconds = cpu_seconds() - cpu_start;
    return samplers;
}

// Each chain's draws kept; the draws pooled chain after chain (the starting
// values left out), each parameter's array sorted on its own and summarised;
// the diagnostics from the chains before pooling.
void pool_and_summarise(const std::vector<std::unique_ptr<Sampler>>& samplers, RunResult& res)
{
    const int Kx = res.Kx;
    const int Ky = res.Ky;
    const int chains = static_cast<int>(samplers.size());
    const int T = chains > 0 ? samplers[0]->NSimu : 0;
    const int n_smpls = chains * T;
    res.smpls_rho.assign(static_cast<std::size_t>(n_smpls), 0.0);
    res.smpls_Cx.assign(static_cast<std::size_t>(Kx - 1), std::vector<double>(n_smpls));
    res.smpls_Cy.assign(static_cast<std::size_t>(Ky - 1), std::vector<double>(n_smpls));
    for (int m = 0; m < chains; ++m) {
        const Sampler& s = *samplers[m];
        ChainDraws c;
        c.rho.assign(s.rho.begin() + 1, s.rho.end());
        c.Cx.assign(static_cast<std::size_t>(Kx - 1), std::vector<double>(T));
        c.Cy.assign(static_cast<std::size_t>(Ky - 1), std::vector<double>(T));
        for (int t = 1; t <= T; ++t) {
            const int j = T * m + (t - 1);
            res.smpls_rho[j] = s.rho[t];
            for (int k = 0; k < Kx - 1; ++k) {
                res.smpls_Cx[k][j] = s.Cx[t][k];
                c.Cx[k][t - 1] = s.Cx[t][k];
            }
            for (int h = 0; h < Ky - 1; ++h) {
                res.smpls_Cy[h][j] = s.Cy[t][h];
                c.Cy[h][t - 1] = s.Cy[t][h];
            }
        }
        c.cnt_rho = s.cnt_rho;
        c.cntCx = s.cntCx;
        c.cntCy = s.cntCy;
        res.rectangles += s.n_rectangles;
        res.chains.push_back(std::move(c));
    }

    res.summaries.push_back(summarise("rho", res.smpls_rho));
    for (int k = 0; k < Kx - 1; ++k) {
        res.summaries.push_back(summarise("Cx[" + std::to_string(k) + "]", res.smpls_Cx[k]));
    }
    for (int h = 0; h < Ky - 1; ++h) {
        res.summaries.push_back(summarise("Cy[" + std::to_string(h) + "]", res.smpls_Cy[h]));
    }
    res.diagnostics = run_diagnostics(res);
}

void report_summaries(const RunResult& res, ReportWriter& out)
{
    const int Kx = res.Kx;
    const int Ky = res.Ky;
    auto as_report = [](const ParameterSummary& p) {
        return PosteriorSummary{p.mean, p.Q1, p.median, p.Q3, p.lower, p.upper};
    };
    std::vector<PosteriorSummary> cx;
    std::vector<PosteriorSummary> cy;
    for (int k = 0; k < Kx - 1; ++k) {
        cx.push_back(as_report(res.summaries[1 + k]));
    }
    for (int h = 0; h < Ky - 1; ++h) {
        cy.push_back(as_report(res.summaries[Kx + h]));
    }
    out.posterior_summaries(as_report(res.summaries[0]), cx, cy);
}

// The posterior of rho handed to the user, whose drawings go to the report.
void posterior_step(RunUI& ui, const RunSettings& settings, RunResult& res, ReportWriter& out)
{
    PosteriorSession session(res.smpls_rho, out, thread_count(settings));
    session.diagnostics = res.diagnostics;
    if (res.ml) {
        session.ml_line = ml::ml_line(*res.ml);
        if (res.ml->status == ml::Status::Failed) {
            ui.warning(res.ml->message);
        }
    }
    // The window or the drawings failing costs those drawings, not the report.
    try {
        ui.show_posterior(session);
    } catch (const MyMCMC::RunCancelled&) {
        throw;
    } catch (const RunRefused&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        ui.warning(std::string("The posterior could not be shown: ") + e.what() +
                   "\nThe report keeps the drawings made before.");
    }
    res.drawings = session.drawings();
}

// The adaptive stage from the usual starting values, the main chains, the
// pooled and summarised draws; stage follows the run, so that a stop can say
// where it came.
void sample(RunUI& ui, const RunSettings& settings, RunResult& res, ReportWriter::Stage& stage)
{
    res.cells = settings.cells;
    const ChainStart first{res.correlation,
                           starting_thresholds(res.Kx),
                           starting_thresholds(res.Ky),
                           settings.initial_scale,
                           std::vector<double>(static_cast<std::size_t>(res.Kx - 1), settings.initial_scale),
                           std::vector<double>(static_cast<std::size_t>(res.Ky - 1), settings.initial_scale)};
    stage = ReportWriter::Stage::Adaptive;
    const ChainStart tuned = adaptive_stage(ui, settings, res, first);
    stage = ReportWriter::Stage::Main;
    auto chains = main_chains(ui, settings, res, tuned);
    stage = ReportWriter::Stage::AfterMain;
    pool_and_summarise(chains, res);
}

}  // namespace

void RunUI::wait_for_chains(const std::function<bool()>&) {}

ml::MlResult maximum_likelihood(const RunResult& res)
{
    const ml::Table table = ml::table_from_codes(res.X, res.Y, res.Kx, res.Ky);
    // An optional step: whatever goes wrong in it is its own failure, said in
    // its outputs, never the loss of the sampled posterior. A fault of the
    // program is named as one, not passed off as a result; only a machine
    // out of memory ends the run.
    try {
        return ml::fit(table);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::logic_error& e) {
        return ml::failed(table, std::string("internal error: ") + e.what());
    } catch (const std::exception& e) {
        return ml::failed(table, e.what());
    }
}

void sample_posterior(RunUI& ui, const RunSettings& settings, RunResult& res)
{
    ReportWriter::Stage stage = ReportWriter::Stage::Adaptive;
    sample(ui, settings, res, stage);
}

RunResult run_analysis(RunUI& ui, const RunSettings& settings)
{
    RunResult res;
    std::unique_ptr<Report> report;
    // Closes the report with what it holds; false when it could not be saved.
    auto close_report = [&]() {
        try {
            report->close();
            return true;
        } catch (const io::FileError& e) {
            ui.error(std::string(e.what()) + "\nThe report was not saved.");
            res.status = RunStatus::WriteFailed;
            return false;
        }
    };

    ReportWriter::Stage stage = ReportWriter::Stage::Adaptive;
    try {
        report = open_inputs(ui, settings, res);
        if (!report) {
            return res;
        }
        if (res.status == RunStatus::DataErrors) {
            if (close_report()) {
                ui.message("Input Data Error\n" + res.report_path + " was saved.");
            }
            return res;
        }
        sample(ui, settings, res, stage);
        if (settings.ml) {
            res.ml = maximum_likelihood(res);
        }
        report_summaries(res, report->writer());
        posterior_step(ui, settings, res, report->writer());
    } catch (const MyMCMC::RunCancelled&) {
        res.status = RunStatus::Cancelled;
        report->writer().stopped_by_user(stage);
        close_report();
        return res;
    } catch (const RunRefused& e) {
        ui.error(e.what());
        res.status = RunStatus::Unusable;
        return res;
    }

    if (!close_report()) {
        return res;
    }
    res.status = RunStatus::Completed;
    ui.message(res.report_path + " was saved.");
    return res;
}

}  // namespace polychoric
