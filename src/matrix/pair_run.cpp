#include "matrix/pair_run.hpp"

#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

#include "app/analysis_run.hpp"
#include "mcmc/independence_sampler.hpp"
#include "mcmc/progress.hpp"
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

void sample(const MatrixSettings& settings, RunResult& res, PairRecord& rec, const std::atomic<bool>* stop)
{
    RunSettings s = settings.run;
    s.first_stream = settings.run.first_stream + kStreamsPerPair * rec.index;
    s.chain_threads = false;
    s.threads = 1;
    PairUI ui(stop);
    sample_posterior(ui, s, res);

    const ParameterSummary& rho = res.summaries.at(0);
    const Diagnostics& d = res.diagnostics.at(0).d;
    rec.mean = rho.mean;
    rec.median = rho.median;
    rec.sd = d.sd;
    rec.q025 = rho.lower;
    rec.q975 = rho.upper;
    rec.rhat = d.rhat;
    rec.ess_bulk = d.ess_bulk;
    rec.ess_tail = d.ess_tail;
    const WorstFigure rhat = worst_rhat(res.diagnostics);
    const WorstFigure ess = smallest_ess(res.diagnostics);
    rec.worst_rhat = rhat.value;
    rec.worst_rhat_name = rhat.name;
    rec.min_ess = ess.value;
    rec.min_ess_name = ess.name;
    rec.converged = all_pass(res.diagnostics);
    rec.tuning_settled = res.tuning_settled;
    rec.sampler = MyMCMC::sampler_name(res.sampler);
    rec.sampler_note = res.sampler_note;
    rec.chain_length = res.chain_length;
    const AcceptanceRates rates = acceptance_rates(res.chains);
    rec.acceptance_independence = rates.independence;
    rec.acceptance_walk = rates.walk;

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
        rec.warnings.push_back(label(rec) + ": ML " + rec.ml_status +
                               (m.message.empty() ? std::string() : ": " + m.message));
    } else if (m.test && !m.test_message.empty()) {
        // A test that was due but is missing a figure: why, beside the NA.
        rec.ml_message += "; normality test: " + m.test_message;
        rec.warnings.push_back(label(rec) + ": normality test: " + m.test_message);
    }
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

    RunResult res = run_input(data.Kx, data.Ky, std::move(data.X), std::move(data.Y));
    res.x_name = rec.x_name;
    res.y_name = rec.y_name;
    // The record as built so far is what a failed run reports.
    PairRecord failed = rec;
    try {
        if (settings.run.mcmc) {
            sample(settings, res, rec, stop);
        } else {
            rec.sampler = kNoPosterior;
        }
        if (settings.run.ml) {
            fit_ml(res, rec);
        }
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

}  // namespace polychoric::matrix
