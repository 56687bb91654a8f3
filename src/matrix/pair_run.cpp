#include "matrix/pair_run.hpp"

#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

#include "app/analysis_run.hpp"
#include "app/model_sampling.hpp"
#include "mcmc/independence_sampler.hpp"
#include "mcmc/progress.hpp"
#include "model/pearson.hpp"
#include "model/polyserial.hpp"
#include "numerics/number_format.hpp"
#include "posterior/policy.hpp"

namespace polychoric::matrix {

namespace {

// Keeps the run's warnings (an adaptive stage that did not settle) for the
// record, and stops the chains once the stop flag is set.
class PairUI final : public QuietRunUI {
public:
    explicit PairUI(const std::atomic<bool>* stop) : stop_(stop) {}
    std::vector<std::string> warnings;
    void warning(const std::string& text) override { warnings.push_back(text); }
    std::unique_ptr<MyMCMC::ProgressDisplay> progress_display(int) override
    {
        if (stop_ == nullptr) {
            return std::make_unique<MyMCMC::NullProgress>();
        }
        // The display keeps a reference to the flag, so the flag must outlive the run.
        return std::make_unique<StopCheck>(*stop_);
    }

private:
    class StopCheck final : public MyMCMC::ProgressDisplay {
    public:
        explicit StopCheck(const std::atomic<bool>& stop) : stop_(stop) {}
        void show() override {}
        void SetMsg(const std::string&) override {}
        void ShowMessage(const std::string&) override {}
        void close() override {}
        void progress(int, int) override { poll(); }
        void poll() override
        {
            // Relaxed order is enough: the flag guards no other data, and a stop seen one poll
            // later does no harm.
            if (stop_.load(std::memory_order_relaxed)) {
                throw MyMCMC::RunCancelled();
            }
        }

    private:
        const std::atomic<bool>& stop_;
    };
    const std::atomic<bool>* stop_;
};

std::string label(const PairRecord& r) { return pair_label(r.index, r.x_name, r.y_name); }

// The settings of pair p's run: its own streams, its chains on this thread,
// the precision asked of rho's median, the one posterior a matrix reports.
RunSettings pair_settings(const MatrixSettings& settings, const PairRecord& rec)
{
    RunSettings s = settings.run;
    s.first_stream = settings.run.first_stream + kStreamsPerPair * rec.index;
    s.chain_threads = false;
    s.threads = 1;
    s.precision_of = PrecisionOf::Rho;
    return s;
}

// rho's posterior summary and diagnostics (the first of all), the worst
// figures over every parameter and the rule's verdict, into the record.
void posterior_figures(const ParameterSummary& rho, const std::vector<ParameterDiagnostics>& all, PairRecord& rec)
{
    const Diagnostics& d = all.at(0).d;
    rec.mean = rho.mean;
    rec.median = rho.median;
    rec.sd = d.sd;
    rec.q025 = rho.lower;
    rec.q975 = rho.upper;
    rec.rhat = d.rhat;
    rec.ess_bulk = d.ess_bulk;
    rec.ess_tail = d.ess_tail;
    const WorstFigure rhat = worst_rhat(all);
    const WorstFigure ess = smallest_ess(all);
    rec.worst_rhat = rhat.value;
    rec.worst_rhat_name = rhat.name;
    rec.min_ess = ess.value;
    rec.min_ess_name = ess.name;
    rec.converged = all_pass(all);
}

// What the run told, and chains that may not agree, as the pair's warnings.
void chain_warnings(const PairUI& ui, PairRecord& rec)
{
    for (const std::string& w : ui.warnings) {
        rec.warnings.push_back(label(rec) + ": " + w);
    }
    if (!rec.converged) {
        rec.warnings.push_back(label(rec) + ": the chains may not agree: R-hat " +
                               cmmn::number_or_na(rec.worst_rhat, 3) + " (" + rec.worst_rhat_name + "), ESS " +
                               cmmn::number_or_na(rec.min_ess, 0) + " (" + rec.min_ess_name + "); the rule asks for " +
                               rule_text());
    }
}

// An ML estimate that is not available, said beside the NA.
void ml_warning(PairRecord& rec, ml::Status status, const std::string& message)
{
    if (status != ml::Status::Converged) {
        rec.warnings.push_back(label(rec) + ": ML " + rec.ml_status +
                               (message.empty() ? std::string() : ": " + message));
    }
}

void sample(const MatrixSettings& settings, RunResult& res, PairRecord& rec, const std::atomic<bool>* stop)
{
    const RunSettings s = pair_settings(settings, rec);
    PairUI ui(stop);
    sample_posterior(ui, s, res);

    posterior_figures(res.summaries.at(0), res.diagnostics, rec);
    rec.tuning_settled = res.tuning_settled;
    rec.sampler = MyMCMC::sampler_name(res.sampler);
    rec.sampler_note = res.sampler_note;
    rec.chain_length = res.chain_length;
    const AcceptanceRates rates = acceptance_rates(res.chains);
    rec.acceptance_independence = rates.independence;
    rec.acceptance_walk = rates.walk;

    chain_warnings(ui, rec);
}

void fit_ml(const RunResult& res, PairRecord& rec)
{
    // The independence sampler has fitted it already.
    const ml::MlResult m = res.ml ? *res.ml : maximum_likelihood(res);
    rec.ml_status = ml::status_name(m.status);
    rec.ml_message = m.message;
    rec.ml_rho = m.rho;
    rec.ml_se = m.se_rho;
    if (m.test) {
        rec.df = m.test->df;
        rec.G2 = m.test->G2;
        rec.X2 = m.test->X2;
        rec.p_G2 = m.test->p_G2;
        rec.p_X2 = m.test->p_X2;
    }
    rec.twostep_rho = m.twostep.rho;
    rec.twostep_se = m.twostep.se_rho;
    if (m.status != ml::Status::Converged) {
        ml_warning(rec, m.status, m.message);
    } else if (m.test && !m.test_message.empty()) {
        // A test that was due but is missing a figure: why, beside the NA.
        rec.ml_message += "; normality test: " + m.test_message;
        rec.warnings.push_back(label(rec) + ": normality test: " + m.test_message);
    }
}

model::Kind pair_kind(const ItemsTable& table, const ItemPair& pair)
{
    const bool x = table.items.at(static_cast<std::size_t>(pair.i)).continuous;
    const bool y = table.items.at(static_cast<std::size_t>(pair.j)).continuous;
    return x && y ? model::Kind::Pearson : x || y ? model::Kind::Polyserial : model::Kind::Polychoric;
}

std::unique_ptr<model::PairModel> pair_model(PairData& d)
{
    if (d.x_continuous && d.y_continuous) {
        return std::make_unique<model::PearsonModel>(model::ContinuousPair{d.x_values, d.y_values});
    }
    // The model's x is the continuous column, whichever side of the pair it is.
    if (d.x_continuous) {
        return std::make_unique<model::PolyserialModel>(model::ContinuousOrdinal{d.x_values, d.Y, d.Ky});
    }
    return std::make_unique<model::PolyserialModel>(model::ContinuousOrdinal{d.y_values, d.X, d.Kx});
}

// A pair with a continuous side, through its model: the ML fit (the walk's
// start), its posterior unless turned off (an ML-only run), the ML
// figures unless turned off.
void run_model(const MatrixSettings& settings, const model::PairModel& m, PairRecord& rec,
               const std::atomic<bool>* stop)
{
    const model::MlFit fit = m.fit();
    if (settings.run.mcmc) {
        PairUI ui(stop);
        const ModelSample sample = sample_model(ui, pair_settings(settings, rec), m, fit);
        posterior_figures(sample.summaries.at(0), sample.diagnostics, rec);
        rec.tuning_settled = sample.tuning_settled;
        rec.sampler = MyMCMC::sampler_name(sample.sampler);
        rec.sampler_note = sample.start_note;
        rec.chain_length = sample.chain_length;
        rec.acceptance_independence = sample.acceptance_independence;
        rec.acceptance_walk = sample.acceptance;
        chain_warnings(ui, rec);
        if (sample.nan_terms > 0) {
            rec.warnings.push_back(label(rec) + ": " + std::to_string(sample.nan_terms) +
                                   " likelihood terms came out NaN and rejected their proposals");
        }
    } else {
        rec.sampler = kNoPosterior;
    }
    if (!settings.run.ml) {
        return;
    }
    rec.ml_status = ml::status_name(fit.status);
    rec.ml_message = fit.message;
    if (fit.status == ml::Status::Converged) {
        rec.ml_rho = fit.estimate.at(0);
        rec.ml_se = fit.se.at(0);
    }
    if (const auto two = m.two_step()) {
        rec.twostep_rho = two->estimate.at(0);
        rec.twostep_se = two->se_rho;
    }
    ml_warning(rec, fit.status, fit.message);
}

// Runs the pair's stages on rec: a run that fails on the pair's data gives
// the record as built before it, refused with the reason; what is not the
// pair's propagates.
template <class Run>
PairRecord guarded(PairRecord rec, Run run)
{
    // The record as built so far is what a failed run reports.
    PairRecord failed = rec;
    try {
        run(rec);
    } catch (const std::bad_alloc&) {
        throw;  // the machine's problem, not the pair's
    } catch (const MyMCMC::RunCancelled&) {
        throw;  // the user's stop, not the pair's problem
    } catch (const std::logic_error&) {
        throw;  // a fault of the program (an index out of range, say), never passed off as the pair's
    } catch (const std::exception& e) {
        failed.status = PairStatus::Refused;
        failed.reason = label(failed) + ": the run failed: " + e.what();
        return failed;
    }
    rec.status = PairStatus::Done;
    return rec;
}

}  // namespace

PairRecord run_pair(const ItemsTable& table, const ItemPair& pair, const MatrixSettings& settings,
                    const std::atomic<bool>* stop)
{
    if (stop != nullptr && stop->load()) {
        throw MyMCMC::RunCancelled();
    }
    if (!settings.run.mcmc && !settings.run.ml) {
        throw std::invalid_argument("run_pair: neither the posterior nor the ML asked for");
    }
    if (settings.run.chains < 1 || settings.run.chains > kStreamsPerPair - 1) {
        throw std::invalid_argument("run_pair: a pair owns " + std::to_string(kStreamsPerPair) +
                                    " streams, so at most " + std::to_string(kStreamsPerPair - 1) + " chains");
    }
    PairRecord rec;
    rec.index = pair.index;
    rec.i = pair.i;
    rec.j = pair.j;
    rec.x_name = table.items.at(static_cast<std::size_t>(pair.i)).name;
    rec.y_name = table.items.at(static_cast<std::size_t>(pair.j)).name;
    rec.N = pair.joint;
    rec.kind = model::kind_name(pair_kind(table, pair));
    if (!pair.skipped.empty()) {
        rec.status = PairStatus::Skipped;
        rec.reason = pair.skipped;
        return rec;
    }

    PairData data = build_pair(table, pair);
    rec.N = data.N;
    rec.Kx = data.Kx;
    rec.Ky = data.Ky;
    rec.x_codes = data.x_codes;
    rec.y_codes = data.y_codes;
    rec.notes = data.notes;
    if (!data.problem.empty()) {
        rec.status = PairStatus::Refused;
        rec.reason = data.problem;
        return rec;
    }
    if (data.x_continuous || data.y_continuous) {
        const std::unique_ptr<model::PairModel> m = pair_model(data);
        if (const std::string problem = m->problem(); !problem.empty()) {
            rec.status = PairStatus::Refused;
            rec.reason = label(rec) + ": " + problem;
            return rec;
        }
        return guarded(std::move(rec), [&](PairRecord& r) { run_model(settings, *m, r, stop); });
    }

    RunResult res = run_input(data.Kx, data.Ky, std::move(data.X), std::move(data.Y));
    res.x_name = rec.x_name;
    res.y_name = rec.y_name;
    return guarded(std::move(rec), [&](PairRecord& r) {
        if (settings.run.mcmc) {
            sample(settings, res, r, stop);
        } else {
            r.sampler = kNoPosterior;
        }
        if (settings.run.ml) {
            fit_ml(res, r);
        }
    });
}

}  // namespace polychoric::matrix
