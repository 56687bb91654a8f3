#include "app/analysis_run.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <exception>
#include <new>
#include <stdexcept>
#include <thread>

#include "app/report.hpp"
#include "app/stopping.hpp"
#include "posterior/density.hpp"
#include "app/tuning.hpp"
#include "mcmc/independence_sampler.hpp"
#include "mcmc/sampler.hpp"
#include "model/polychoric.hpp"
#include "numerics/sort_correlation.hpp"
#include "parallel/test_faults.hpp"
#include "parallel/thread_group.hpp"
#include "parallel/worker_pool.hpp"
#include "posterior/policy.hpp"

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

// Reads the report's figures off one parameter's pooled draws sorted
// ascending, the same way the posterior window reads rho's.
ParameterSummary summarise(std::string name, const std::vector<double>& s)
{
    const int n = static_cast<int>(s.size());
    PosteriorFigures f;
    compute_summaries(f, s.data(), n);
    return ParameterSummary{std::move(name), f.mean, f.Q1, f.Q2, f.Q3, f.L, f.U};
}

// A trial's draws as theta vectors (rho, Cx, Cy), one per iteration.
void copy_draws(const Sampler& chain, int M, int Kx, int Ky, std::vector<std::vector<double>>& draws)
{
    draws.assign(static_cast<std::size_t>(M), {});
    for (int t = 1; t <= M; ++t) {
        std::vector<double>& theta = draws[static_cast<std::size_t>(t - 1)];
        theta.push_back(chain.rho[t]);
        theta.insert(theta.end(), chain.Cx[t], chain.Cx[t] + (Kx - 1));
        theta.insert(theta.end(), chain.Cy[t], chain.Cy[t] + (Ky - 1));
    }
}

// The next trial's start from this one: the means of its draws, and each
// proposal scale scaled by its acceptance rate. Returns how many rates lie
// outside [0.3, 0.5].
int next_start(const Sampler& chain, int M, int Kx, int Ky, ChainStart& s)
{
    s.rho = trial_mean(M, [&](int t) { return chain.rho[t]; });
    for (int k = 0; k < Kx - 1; ++k) {
        s.Cx[k] = trial_mean(M, [&](int t) { return chain.Cx[t][k]; });
    }
    for (int h = 0; h < Ky - 1; ++h) {
        s.Cy[h] = trial_mean(M, [&](int t) { return chain.Cy[t][h]; });
    }
    int outside = 0;
    s.sgm_rho = s.sgm_rho * scale_sgm(chain.cnt_rho / static_cast<double>(M), outside);
    for (int k = 0; k < Kx - 1; ++k) {
        s.sgmCx[k] = s.sgmCx[k] * scale_sgm(chain.cntCx[k] / static_cast<double>(M), outside);
    }
    for (int h = 0; h < Ky - 1; ++h) {
        s.sgmCy[h] = s.sgmCy[h] * scale_sgm(chain.cntCy[h] / static_cast<double>(M), outside);
    }
    return outside;
}

// Single-chain trials on stream 0 until every acceptance rate lies in
// [kAcceptanceLow, kAcceptanceHigh], or the trial cap; each trial starts from the last one's means.
// Records the trials and whether the stage settled in res.
// last_draws, when given, receives the last trial's draws as theta vectors.
ChainStart adaptive_stage(RunUI& ui, const RunSettings& settings, RunResult& res, ChainStart s,
                          std::vector<std::vector<double>>* last_draws = nullptr)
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
        res.nan_cells += chain.nan_cells;
        if (last_draws != nullptr) {
            copy_draws(chain, M, Kx, Ky, *last_draws);
        }
        chk_adap = next_start(chain, M, Kx, Ky, s);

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
                       " acceptance rates still outside " + acceptance_band_text() + "); the main run goes on with the last "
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

// A chain's display that also stops the chain once its siblings' run has
// failed before they all started (a thread the system refused): the chains
// under way then end at their next iteration instead of running to their end
// for nothing.
class AbandonableDisplay final : public MyMCMC::ProgressDisplay {
public:
    AbandonableDisplay(MyMCMC::ProgressDisplay& inner, const std::atomic<bool>& abandoned)
        : inner_(inner), abandoned_(abandoned)
    {
    }
    void show() override { inner_.show(); }
    void SetMsg(const std::string& str) override { inner_.SetMsg(str); }
    void ShowMessage(const std::string& s) override { inner_.ShowMessage(s); }
    void close() override { inner_.close(); }
    void progress(int done, int total) override { inner_.progress(done, total); }
    void poll() override
    {
        if (abandoned_.load(std::memory_order_relaxed)) {
            throw MyMCMC::RunCancelled();
        }
        inner_.poll();
    }

private:
    MyMCMC::ProgressDisplay& inner_;
    const std::atomic<bool>& abandoned_;
};

// Runs work(i, display) for every chain with displays[i] (wrapped), one thread
// each when the settings say so, else one after the other; a chain's failure
// is rethrown once all have ended. A thread that cannot be started fails the run: the chains
// started stop at their next iteration, and every thread has ended when
// this returns or throws.
template <class Work>
void for_each_chain(RunUI&, const RunSettings& settings,
                    const std::vector<std::unique_ptr<MyMCMC::ProgressDisplay>>& displays, Work work)
{
    const int chains = static_cast<int>(displays.size());
    if (!settings.chain_threads) {
        for (int i = 0; i < chains; ++i) {
            work(i, *displays[i]);
        }
        return;
    }
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(chains));
    std::atomic<bool> abandoned{false};
    parallel::ThreadGroup threads;
    try {
        for (int i = 0; i < chains; ++i) {
            threads.start([&, i]() {
                try {
                    AbandonableDisplay display(*displays[i], abandoned);
                    work(i, display);
                } catch (...) {
                    failures[i] = std::current_exception();
                }
            });
        }
    } catch (...) {
        abandoned.store(true);
        threads.join();
        throw;
    }
    threads.join();
    for (const auto& f : failures) {
        if (f) {
            std::rethrow_exception(f);
        }
    }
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
    for_each_chain(ui, settings, displays,
                   [&](int i, MyMCMC::ProgressDisplay& display) { samplers[i]->do_mcmc(display); });
    displays.clear();
    res.main_seconds = seconds_since(start);
    res.main_cpu_seconds = cpu_seconds() - cpu_start;
    return samplers;
}

// The draws of res.draws pooled chain after chain, each parameter's array
// sorted on its own and summarised, with the diagnostics from the chains
// before pooling. sorted: each parameter's pooled draws sorted, when they
// came with res.diagnostics (the independence chains' last checkpoint);
// else both are computed here.
void pool_and_summarise(RunResult& res, std::vector<std::vector<double>> sorted = {})
{
    const int Kx = res.Kx;
    const int Ky = res.Ky;
    res.chain_length = res.draws.iterations();
    if (sorted.empty()) {
        res.diagnostics = run_diagnostics(res, &sorted);
    }
    res.smpls_rho = std::move(sorted[0]);
    res.smpls_Cx.assign(static_cast<std::size_t>(Kx - 1), {});
    res.smpls_Cy.assign(static_cast<std::size_t>(Ky - 1), {});
    for (int k = 0; k < Kx - 1; ++k) {
        res.smpls_Cx[k] = std::move(sorted[static_cast<std::size_t>(1 + k)]);
    }
    for (int h = 0; h < Ky - 1; ++h) {
        res.smpls_Cy[h] = std::move(sorted[static_cast<std::size_t>(Kx + h)]);
    }
    res.summaries.clear();
    res.summaries.push_back(summarise("rho", res.smpls_rho));
    for (int k = 0; k < Kx - 1; ++k) {
        res.summaries.push_back(summarise("Cx[" + std::to_string(k) + "]", res.smpls_Cx[k]));
    }
    for (int h = 0; h < Ky - 1; ++h) {
        res.summaries.push_back(summarise("Cy[" + std::to_string(h) + "]", res.smpls_Cy[h]));
    }
}

// Each walk chain's draws kept (the starting values left out).
void keep_walk_chains(const std::vector<std::unique_ptr<Sampler>>& samplers, RunResult& res)
{
    const int Kx = res.Kx;
    const int Ky = res.Ky;
    res.draws = Draws{table_parameter_names(Kx, Ky), {}};
    std::vector<double> theta(static_cast<std::size_t>(Kx + Ky - 1));
    for (const auto& sp : samplers) {
        const Sampler& s = *sp;
        const int T = s.NSimu;
        ChainDraws draws(Kx + Ky - 1);
        draws.reserve(T);
        for (int t = 1; t <= T; ++t) {
            theta[0] = s.rho[t];
            for (int k = 0; k < Kx - 1; ++k) {
                theta[static_cast<std::size_t>(1 + k)] = s.Cx[t][k];
            }
            for (int h = 0; h < Ky - 1; ++h) {
                theta[static_cast<std::size_t>(Kx + h)] = s.Cy[t][h];
            }
            draws.keep(theta);
        }
        res.draws.chains.push_back(std::move(draws));
        ChainMoves c;
        c.cnt_rho = s.cnt_rho;
        c.cntCx = s.cntCx;
        c.cntCy = s.cntCy;
        c.walk_sweeps = T;
        res.rectangles += s.n_rectangles;
        res.nan_cells += s.nan_cells;
        res.chains.push_back(std::move(c));
    }
}

// The walk's usual start: the codes' correlation, thresholds spread evenly,
// every proposal scale at the initial value.
ChainStart usual_start(const RunSettings& settings, const RunResult& res)
{
    return ChainStart{res.correlation,
                      starting_thresholds(res.Kx),
                      starting_thresholds(res.Ky),
                      settings.initial_scale,
                      std::vector<double>(static_cast<std::size_t>(res.Kx - 1), settings.initial_scale),
                      std::vector<double>(static_cast<std::size_t>(res.Ky - 1), settings.initial_scale)};
}

// The normal approximation the independence chains propose from: the ML
// fit's when it converged inside the parameter space, else the moments of the
// adaptive stage's last trial (which then runs, on its usual stream). No value
// when neither gives one; note says where it came from or why it failed.
std::optional<MyMCMC::Laplace> approximation(RunUI& ui, const RunSettings& settings, RunResult& res,
                                             std::string& note)
{
    const int Kx = res.Kx;
    const int Ky = res.Ky;
    std::string why;
    try {
        ml::MlResult fit = maximum_likelihood(res);
        if (fit.status == ml::Status::Converged) {
            std::vector<double> theta{fit.rho};
            theta.insert(theta.end(), fit.a.begin(), fit.a.end());
            theta.insert(theta.end(), fit.b.begin(), fit.b.end());
            std::optional<MyMCMC::Laplace> q =
                model::laplace_from_mode(model::polychoric_parameters(Kx, Ky), theta, fit.covariance);
            if (settings.ml) {
                res.ml = std::move(fit);
            }
            if (q) {
                note = "proposal from the ML fit";
                res.tuning_settled = true;  // no adaptive stage, nothing left unsettled
                return q;
            }
            why = "the ML fit's information is not positive definite";
        } else {
            why = "ML " + std::string(ml::status_name(fit.status));
            if (settings.ml) {
                res.ml = std::move(fit);
            }
        }
    } catch (const std::bad_alloc&) {
        throw;  // the machine's problem, which maximum_likelihood lets through on purpose
    } catch (const std::logic_error&) {
        throw;  // a fault of the program, never passed off as the fit's failure
    } catch (const std::exception& e) {
        why = std::string("the ML fit failed: ") + e.what();
    }
    std::vector<std::vector<double>> pilot;
    adaptive_stage(ui, settings, res, usual_start(settings, res), &pilot);
    std::optional<MyMCMC::Laplace> q = model::laplace_from_draws(model::polychoric_parameters(Kx, Ky), pilot);
    if (q) {
        note = "proposal from the adaptive stage's draws (" + why + ")";
        return q;
    }
    note = "the walk: no usable approximation for the independence sampler (" + why +
           "; the adaptive stage's draws do not span every parameter)";
    return std::nullopt;
}

void keep_independence_chains(const std::vector<std::unique_ptr<MyMCMC::IndependenceChain>>& chains,
                              RunResult& res)
{
    res.chains.clear();
    res.draws = Draws{table_parameter_names(res.Kx, res.Ky), {}};
    for (const auto& ch : chains) {
        res.draws.chains.push_back(ch->draws());
        ChainMoves c;
        c.cnt_rho = static_cast<int>(ch->walk_accepted[0]);
        for (int k = 0; k < res.Kx - 1; ++k) {
            c.cntCx.push_back(static_cast<int>(ch->walk_accepted[static_cast<std::size_t>(1 + k)]));
        }
        for (int h = 0; h < res.Ky - 1; ++h) {
            c.cntCy.push_back(static_cast<int>(ch->walk_accepted[static_cast<std::size_t>(res.Kx + h)]));
        }
        c.walk_sweeps = ch->walk_sweeps;
        c.independence_proposed = ch->independence_proposed;
        c.independence_accepted = ch->independence_accepted;
        res.chains.push_back(std::move(c));
    }
}

// The independence chains: chain i on stream first_stream + 1 + i, started
// apart from an over-dispersed proposal, burn_in iterations dropped, then
// kept up to the first checkpoint (the watch's), and on from checkpoint to
// checkpoint until the stopping rule is met or the cap (stopping.hpp).
// sorted receives each parameter's pooled draws sorted, from the diagnostics
// of the last checkpoint.
//
// The watch: after the first `watch` kept iterations of every chain, a
// proposal that the chains accepted fewer than least_acceptance of the times
// does not fit the posterior (tables of many categories with few observations,
// thresholds between empty categories: far from any normal approximation);
// its chains would move by their walk sweeps alone, run to the cap and still
// fail the rule. Then nothing is kept, the note says why, and the result is
// false: the walk serves such a table better (README, "The independence
// sampler's watch"). The chains are the same bits as without the watch.
//
// The safety net: a walk sweep after every walk_every-th proposal in the
// burn-in; from there as often as the burn-in's acceptance says the proposal
// needs it (walk_interval). Every decision is taken at a fixed point of the
// chains from their draws alone, so the run stays the same bits on any
// threads.
bool independence_chains(RunUI& ui, const RunSettings& settings, RunResult& res, const MyMCMC::Laplace& q,
                         std::vector<std::vector<double>>& sorted)
{
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    cmmn::Matrix<std::int32_t> Nkh(res.Kx, res.Ky, 0);
    for (int i = 0; i < res.N; ++i) {
        Nkh[res.X[i] - 1][res.Y[i] - 1] += 1;
    }
    const int chains = settings.chains;
    std::vector<std::unique_ptr<MyMCMC::IndependenceChain>> samplers;
    std::vector<std::unique_ptr<MyMCMC::ProgressDisplay>> displays;
    for (int i = 0; i < chains; ++i) {
        samplers.push_back(std::make_unique<MyMCMC::IndependenceChain>(
            "Main MCMC-" + std::to_string(i), settings.first_stream + i + 1, Nkh, q, settings.independence));
        displays.push_back(ui.progress_display(i));
        displays.back()->show();
        displays.back()->SetMsg(samplers.back()->label());
    }
    struct CloseAll {
        std::vector<std::unique_ptr<MyMCMC::ProgressDisplay>>& d;
        ~CloseAll()
        {
            for (auto& x : d) {
                x->close();
            }
        }
    } closer{displays};
    const StoppingRule rule = stopping_rule(settings);
    for_each_chain(ui, settings, displays, [&](int i, MyMCMC::ProgressDisplay& display) {
        samplers[i]->start();
        samplers[i]->run(settings.burn_in, false, display);
    });
    std::int64_t proposed = 0;
    std::int64_t accepted = 0;
    for (const auto& c : samplers) {
        proposed += c->proposed_in_all;
        accepted += c->accepted_in_all;
    }
    const int interval = settings.independence.walk_every_after(accepted, proposed);
    const bool fitted = settings.independence.fits(accepted, proposed);
    for_each_chain(ui, settings, displays, [&](int i, MyMCMC::ProgressDisplay& display) {
        samplers[i]->set_walk_every(interval);
        if (fitted) {
            samplers[i]->propose_closer();
        }
        samplers[i]->run(rule.first, true, display);
    });
    proposed = 0;
    accepted = 0;
    for (const auto& c : samplers) {
        proposed += c->independence_proposed;
        accepted += c->independence_accepted;
    }
    auto count_cells = [&]() {
        for (const auto& c : samplers) {
            res.rectangles += c->n_rectangles;
            res.nan_cells += c->nan_cells;
        }
    };
    if (proposed > 0 && static_cast<double>(accepted) < settings.independence.least_acceptance * proposed) {
        count_cells();
        res.sampler_note = low_acceptance_note(res.sampler_note, accepted, proposed,
                                               settings.independence.least_acceptance, rule.first);
        return false;
    }
    run_checkpoints(
        rule,
        [&] {
            keep_independence_chains(samplers, res);
            ++res.checkpoints;
        },
        [&] { return run_median_figures(res, rule.precise_parameters); },
        [&] {
            res.diagnostics = run_diagnostics(res, &sorted);
            return res.diagnostics;
        },
        [&](int length, int next) {
            for_each_chain(ui, settings, displays, [&](int i, MyMCMC::ProgressDisplay& display) {
                samplers[i]->run(next - length, true, display, length, next);
            });
        });
    count_cells();
    res.main_seconds = seconds_since(start);
    res.main_cpu_seconds = cpu_seconds() - cpu_start;
    return true;
}

// The adaptive stage from the usual starting values, the main chains, the
// pooled and summarised draws; stage follows the run, so that a stop can say
// where it came.
void sample(RunUI& ui, const RunSettings& settings, RunResult& res, ReportWriter::Stage& stage)
{
    res.cells = settings.cells;
    res.sampler = MyMCMC::SamplerKind::Walk;
    if (settings.cells == cmmn::CellMethodKind::Quadrature) {
        res.sampler_note = kQuadratureWalkNote;
    }
    if (settings.cells == cmmn::CellMethodKind::ClosedForm && settings.sampler == MyMCMC::SamplerKind::Independence) {
        stage = ReportWriter::Stage::Adaptive;
        const std::optional<MyMCMC::Laplace> q = approximation(ui, settings, res, res.sampler_note);
        if (q) {
            res.sampler = MyMCMC::SamplerKind::Independence;
            stage = ReportWriter::Stage::Main;
            std::vector<std::vector<double>> sorted;
            if (independence_chains(ui, settings, res, *q, sorted)) {
                stage = ReportWriter::Stage::AfterMain;
                pool_and_summarise(res, std::move(sorted));
                return;
            }
            res.sampler = MyMCMC::SamplerKind::Walk;
            if (res.trials.empty()) {
                // The proposal came from the ML fit: the walk's scales are tuned now.
                stage = ReportWriter::Stage::Adaptive;
                res.tuning_settled = false;
                adaptive_stage(ui, settings, res, usual_start(settings, res));
            }
        }
        // The adaptive stage has run already: its tuned scales start the walk.
        ChainStart tuned{res.trials.back().mean_rho, res.trials.back().mean_Cx, res.trials.back().mean_Cy,
                         res.sgm_rho, res.sgmCx, res.sgmCy};
        stage = ReportWriter::Stage::Main;
        auto chains = main_chains(ui, settings, res, tuned);
        stage = ReportWriter::Stage::AfterMain;
        keep_walk_chains(chains, res);
        pool_and_summarise(res);
        return;
    }
    stage = ReportWriter::Stage::Adaptive;
    const ChainStart tuned = adaptive_stage(ui, settings, res, usual_start(settings, res));
    stage = ReportWriter::Stage::Main;
    auto chains = main_chains(ui, settings, res, tuned);
    stage = ReportWriter::Stage::AfterMain;
    keep_walk_chains(chains, res);
    pool_and_summarise(res);
}

// A quadrature run whose observed cells the quadrature cannot resolve near
// the posterior says so: its chains took those cells from the accurate form,
// not from the quadrature.
void note_unresolved_cells(RunUI& ui, const RunSettings& settings, RunResult& res)
{
    if (settings.cells != cmmn::CellMethodKind::Quadrature || res.summaries.empty()) {
        return;
    }
    cmmn::CellCounts counts(res.Kx, res.Ky, 0);
    for (int i = 0; i < res.N; ++i) {
        ++counts[res.X[i] - 1][res.Y[i] - 1];
    }
    std::vector<double> Cx;
    std::vector<double> Cy;
    for (int k = 0; k < res.Kx - 1; ++k) {
        Cx.push_back(res.summaries[static_cast<std::size_t>(1 + k)].median);
    }
    for (int h = 0; h < res.Ky - 1; ++h) {
        Cy.push_back(res.summaries[static_cast<std::size_t>(res.Kx + h)].median);
    }
    res.unresolved_cells = cmmn::unresolved_cells(counts, res.summaries[0].median, Cx.data(), Cy.data());
    if (res.unresolved_cells.empty()) {
        return;
    }
    const std::string text = unresolved_cells_warning(res.unresolved_cells);
    res.warnings.push_back(text);
    ui.warning(text);
}

// A NaN cell probability is a fault of the cell computation at some state,
// not a property of the posterior: said, not passed over.
void note_nan_cells(RunUI& ui, RunResult& res)
{
    if (res.nan_cells == 0) {
        return;
    }
    const std::string text = nan_cells_warning(res.nan_cells);
    res.warnings.push_back(text);
    ui.warning(text);
}

}  // namespace

ml::MlResult maximum_likelihood(const RunResult& res)
{
    const ml::Table table = ml::table_from_codes(res.X, res.Y, res.Kx, res.Ky);
    // An optional step: whatever goes wrong in it is its own failure, said in
    // its outputs, never the loss of the sampled posterior. A fault of the
    // program is named as one, not passed off as a result; only a machine
    // out of memory ends the run.
    try {
        if (parallel::fault_due(parallel::FaultSite::MlFit)) {
            throw std::bad_alloc();
        }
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
    note_nan_cells(ui, res);
    note_unresolved_cells(ui, settings, res);
}

}  // namespace polychoric
