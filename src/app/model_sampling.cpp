/*
 * Samples the posterior of one pair's model and condenses the draws into a ModelSample.
 * sample_model tries whole-vector proposals from a normal approximation first, and turns to the
 * random walk when the ML fit offers none or when the first kept stretch shows too few
 * acceptances. On either path the chain objects hold the growing draws, collect copies them into
 * the result, and the diagnostics and later the summaries are computed from those copies. What is
 * tuned, be it the walk's scales or the independence sampler's walk interval, is settled before
 * the first draw of the main chains is kept.
 */
#include "app/model_sampling.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "app/stopping.hpp"
#include "app/tuning.hpp"
#include "mcmc/model_independence.hpp"
#include "mcmc/model_walk.hpp"
#include "numerics/sort_correlation.hpp"
#include "posterior/density.hpp"
#include "posterior/policy.hpp"

namespace polychoric {

namespace {

// theta and sd run in parallel, one entry per model parameter. adaptive_stage rewrites both in
// place, so after it they describe the tuned start of the main chains.
struct WalkStart {
    std::vector<double> theta;
    std::vector<double> sd;
    std::string note;
};

WalkStart walk_start(const RunSettings& settings, const model::PairModel& model, const model::MlFit& fit)
{
    const model::Parameters& P = model.parameters();
    // Convergence alone is not enough: the estimate must be admissible and laplace_from_fit must
    // give an approximation. If any of these fails, control falls through to the two-step
    // estimate.
    if (fit.status == model::Status::Converged && P.admissible(fit.estimate)) {
        if (const auto q = model::laplace_from_fit(P, fit)) {
            WalkStart s{fit.estimate, q->walk_sd, "the walk from the ML fit"};
            for (double& v : s.sd) {
                v *= settings.independence.walk_factor;
            }
            return s;
        }
    }
    WalkStart s;
    const auto two = model.two_step();
    if (two) {
        s.theta = two->estimate;
    }
    // Only a first element that is not finite is replaced by 0; the other values must already be
    // usable. The size test comes first because theta is still empty when the model has no
    // two-step estimate.
    if (s.theta.size() == static_cast<std::size_t>(P.size()) && !std::isfinite(s.theta[0])) {
        s.theta[0] = 0.0;
    }
    if (!P.admissible(s.theta)) {
        throw std::runtime_error("no state to start the walk from: the ML fit is " +
                                 std::string(ml::status_name(fit.status)) +
                                 (fit.message.empty() ? std::string() : " (" + fit.message + ")") +
                                 (two ? " and the two-step estimate is not usable" : " and the model has no two-step "
                                                                                    "estimate"));
    }
    // The scale grows with the value but never drops below initial_scale: with initial_scale 0.1,
    // a value of -2.5 gets 0.25 and a value of 0.3 gets 0.1.
    for (const double v : s.theta) {
        s.sd.push_back(settings.initial_scale * std::max(1.0, std::fabs(v)));
    }
    s.note = "the walk from the two-step estimate (the ML fit is " + std::string(ml::status_name(fit.status)) + ")";
    return s;
}

// The mean of one parameter's draws, summed in their order.
double mean_of(const std::vector<double>& d)
{
    // An empty vector would give 0/0. The check in sample_model for at least one adaptive
    // iteration keeps that from happening here.
    double sum = 0.0;
    for (const double v : d) {
        sum = sum + v;
    }
    return sum / static_cast<double>(d.size());
}

// sorted: the pooled draws sorted already.
ParameterSummary summary_of(const std::string& name, std::vector<double> pooled, bool sorted = false)
{
    // pooled is taken by value, so sorting rearranges this function's own copy; a caller that no
    // longer needs its vector can move it in. A caller passing sorted = true must really have
    // ordered it, since nothing here checks.
    const int n = static_cast<int>(pooled.size());
    if (!sorted) {
        cmmn::qSort(pooled.data(), 0, n - 1);
    }
    PosteriorFigures f;
    compute_summaries(f, pooled.data(), n);
    return ParameterSummary{name, f.mean, f.Q1, f.Q2, f.Q3, f.L, f.U};
}

// Single-chain trials of adaptive_iterations on first_stream, each from the
// last one's means with every scale moved by its acceptance rate, until every
// rate lies in the band or the trial cap.
void adaptive_stage(RunUI& ui, const RunSettings& settings, const model::PairModel& model, WalkStart& s,
                    ModelSample& out)
{
    const int M = settings.adaptive_iterations;
    const int p = model.dimension();
    // Each trial builds a fresh chain on the same stream number, so trials differ by their start
    // and scales alone. The draws are kept because the next start is computed from them.
    while (true) {
        MyMCMC::ModelWalk chain("Adaptive stage...trial " + std::to_string(out.trials + 1), model,
                                settings.first_stream, s.theta, s.sd);
        {
            const auto display = ui.progress_display(-1);
            chain.run(M, true, *display);
        }
        out.nan_terms += chain.nan_terms();
        ++out.trials;
        // Counted afresh in each trial: scale_sgm receives it by reference for every parameter,
        // and zero at the end of the loop means that all rates were in the band.
        int outside = 0;
        std::vector<double> next(static_cast<std::size_t>(p));
        for (int i = 0; i < p; ++i) {
            const auto k = static_cast<std::size_t>(i);
            next[k] = mean_of(chain.draws().parameter(i));
            // Each parameter has one proposal per iteration, so the rate is its count over M: 300
            // acceptances in 1000 iterations give 0.3. The cast keeps this from being an integer
            // division.
            s.sd[k] = s.sd[k] * scale_sgm(static_cast<double>(chain.accepted()[k]) / M, outside);
        }
        // The means of a trial that never moved a threshold past a neighbour
        // are admissible; a trial's mean can still round onto a bound.
        if (model.parameters().admissible(next)) {
            s.theta = std::move(next);
        }
        // Tested before the cap, so a last permitted trial that settles ends without a warning. As
        // both tests follow the run, at least one trial is made whatever the cap.
        if (outside == 0) {
            out.tuning_settled = true;
            return;
        }
        if (out.trials >= settings.max_adaptive_trials) {
            ui.warning("The proposal scales did not settle within " + std::to_string(settings.max_adaptive_trials) +
                       " adaptive trials (" + std::to_string(outside) + " acceptance rates still outside " +
                       acceptance_band_text() +
                       "); the main run goes on with the last trial's values. Check the "
                       "chains' agreement before trusting the results.");
            return;
        }
    }
}

std::vector<ParameterDiagnostics> diagnose_all(const ModelSample& out)
{
    std::vector<ParameterDiagnostics> d;
    for (int i = 0; i < out.draws.parameters(); ++i) {
        d.push_back({out.draws.names[static_cast<std::size_t>(i)], diagnose(out.draws.parameter(i))});
    }
    return d;
}

// Replaces the collected chains instead of appending, because each chain object returns all its
// kept draws so far. Appending would count the earlier rounds again after every extension.
template <class Chain>
void collect(const std::vector<std::unique_ptr<Chain>>& chains, ModelSample& out)
{
    out.draws.chains.clear();
    for (const auto& c : chains) {
        out.draws.chains.push_back(c->draws());
    }
    out.chain_length = out.draws.iterations();
}

// The walk's stages (the header's second paragraph).
void walk_sample(RunUI& ui, const RunSettings& settings, const model::PairModel& model, const model::MlFit& fit,
                 ModelSample& out)
{
    out.sampler = MyMCMC::SamplerKind::Walk;
    WalkStart s = walk_start(settings, model, fit);
    out.start = s.theta;
    // The note is already filled when the independence sampler was tried and given up; it is kept
    // because it tells why the pair walks.
    out.start_note = out.start_note.empty() ? s.note : out.start_note;
    adaptive_stage(ui, settings, model, s, out);
    out.scales = s.sd;

    std::vector<std::unique_ptr<MyMCMC::ModelWalk>> chains;
    // All main chains share the tuned start and scales and differ in their stream number and
    // label.
    for (int c = 0; c < settings.chains; ++c) {
        chains.push_back(std::make_unique<MyMCMC::ModelWalk>("Main MCMC-" + std::to_string(c), model,
                                                             settings.first_stream + 1 + c, s.theta, s.sd));
    }
    const int round = settings.main_iterations;
    // The cap counts kept draws per chain, not over all chains.
    const int cap = settings.max_length_factor * round;
    auto run_round = [&] {
        for (int c = 0; c < settings.chains; ++c) {
            const auto display = ui.progress_display(c);
            chains[static_cast<std::size_t>(c)]->run(round, true, *display);
        }
        collect(chains, out);
        out.diagnostics = diagnose_all(out);
    };
    run_round();
    // A round is added only if it fits whole under the cap. With rounds of 1000 and a factor of 4,
    // chains may reach 4000 draws, and the loop then ends even if the diagnostics still fail.
    while (out.chain_length + round <= cap && !all_pass(out.diagnostics)) {
        run_round();
    }

    std::int64_t accepted = 0;
    std::int64_t moves = 0;
    for (const auto& c : chains) {
        for (const std::int64_t a : c->accepted()) {
            accepted += a;
        }
        // A walk iteration makes one move per parameter, so 1000 iterations of a model with 5
        // parameters count as 5000 moves.
        moves += c->iterations() * c->dimension();
        out.nan_terms += c->nan_terms();
    }
    out.acceptance = moves > 0 ? static_cast<double>(accepted) / static_cast<double>(moves) : Diagnostics::kNA;
    // Summaries are appended, so this must run once, after the last round.
    for (int i = 0; i < out.draws.parameters(); ++i) {
        out.summaries.push_back(summary_of(out.draws.names[static_cast<std::size_t>(i)], out.draws.pooled(i)));
    }
}

// Runs every chain's iterations first .. first + n - 1 (of a sweep of total,
// n when 0), one chain after another.
void run_chains(RunUI& ui, std::vector<std::unique_ptr<MyMCMC::ModelIndependence>>& chains, int n, bool keep,
                int first = 0, int total = 0)
{
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const auto display = ui.progress_display(static_cast<int>(c));
        // Set up before show(), so the display is also covered when run() leaves by an exception
        // such as a cancellation.
        MyMCMC::CloseOnExit closer(*display);
        display->show();
        display->SetMsg(chains[c]->label());
        chains[c]->run(n, keep, *display, first, total);
    }
}

// The independence chains (the header's first paragraph); false, with the
// note saying why, when the watch finds that the proposal does not fit.
bool independence_sample(RunUI& ui, const RunSettings& settings, const model::PairModel& model,
                         const model::Laplace& q, ModelSample& out)
{
    out.sampler = MyMCMC::SamplerKind::Independence;
    out.start_note = "proposal from the ML fit";
    out.tuning_settled = true;  // no adaptive stage, nothing left unsettled
    std::vector<std::unique_ptr<MyMCMC::ModelIndependence>> chains;
    for (int c = 0; c < settings.chains; ++c) {
        chains.push_back(std::make_unique<MyMCMC::ModelIndependence>(
            "Main MCMC-" + std::to_string(c), model, settings.first_stream + 1 + c, q, settings.independence));
        chains.back()->start();
    }
    const StoppingRule rule = stopping_rule(settings);

    run_chains(ui, chains, settings.burn_in, false);
    // Sums one pair of counters over the chains: those of the kept stretch, or those that also
    // include the burn-in. Both outputs are reset first, so the same variables can be passed again
    // as the chains grow.
    auto pooled_counts = [&](bool kept, std::int64_t& accepted, std::int64_t& proposed) {
        accepted = 0;
        proposed = 0;
        for (const auto& c : chains) {
            accepted += kept ? c->independence_accepted : c->accepted_in_all;
            proposed += kept ? c->independence_proposed : c->proposed_in_all;
        }
    };
    std::int64_t accepted = 0;
    std::int64_t proposed = 0;
    pooled_counts(false, accepted, proposed);
    // The interval and the fit test rest on the burn-in's pooled counts, and every chain gets the
    // same decision. This has to come before the next run_chains call, so that all kept draws are
    // made under one setting.
    const int interval = settings.independence.walk_every_after(accepted, proposed);
    const bool fitted = settings.independence.fits(accepted, proposed);
    for (auto& c : chains) {
        c->set_walk_every(interval);
        if (fitted) {
            c->propose_closer();
        }
    }
    run_chains(ui, chains, rule.first, true);
    pooled_counts(true, accepted, proposed);
    // With a least acceptance of 0.25 and 8000 proposals, 1999 accepted ends the attempt and 2000
    // lets it go on. With no proposals there is nothing to judge and the chains continue.
    if (proposed > 0 && static_cast<double>(accepted) < settings.independence.least_acceptance * proposed) {
        out.start_note = low_acceptance_note(out.start_note, accepted, proposed, settings.independence.least_acceptance,
                                             rule.first);
        // Added before leaving because sample_model carries this count over into the walk that
        // follows.
        for (const auto& c : chains) {
            out.nan_terms += c->nan_terms();
        }
        return false;
    }
    const int p = out.draws.parameters();
    const auto name = [&](int i) { return out.draws.names[static_cast<std::size_t>(i)]; };
    // Filled by the full diagnosis below and used again for the summaries, which saves sorting the
    // pooled draws a second time.
    std::vector<std::vector<double>> sorted;
    run_checkpoints(
        rule,
        [&] {
            collect(chains, out);
            ++out.checkpoints;
        },
        [&] {
            // The cache lives for one call only: the draws have grown by the next checkpoint, and
            // figures cached from the shorter chains would no longer match them.
            DiagnoseCache cache;
            std::vector<ParameterDiagnostics> figures;
            for (int i = 0; i < std::min(p, rule.precise_parameters); ++i) {
                figures.push_back({name(i), median_figures(out.draws.parameter(i), &cache)});
            }
            return figures;
        },
        [&] {
            sorted.assign(static_cast<std::size_t>(p), {});
            out.diagnostics.clear();
            DiagnoseCache cache;
            for (int i = 0; i < p; ++i) {
                out.diagnostics.push_back(
                    {name(i), diagnose(out.draws.parameter(i), &sorted[static_cast<std::size_t>(i)], &cache)});
            }
            return out.diagnostics;
        },
        [&](int length, int next) { run_chains(ui, chains, next - length, true, length, next); });

    std::int64_t walk_accepted = 0;
    double walk_moves = 0.0;
    for (const auto& c : chains) {
        for (const std::int64_t a : c->walk_accepted) {
            walk_accepted += a;
        }
        walk_moves += static_cast<double>(c->walk_sweeps) * static_cast<double>(c->dimension());
        out.nan_terms += c->nan_terms();
    }
    // Counted again because the extensions have added proposals since the check on the first
    // stretch.
    pooled_counts(true, accepted, proposed);
    out.acceptance_independence =
        proposed > 0 ? static_cast<double>(accepted) / static_cast<double>(proposed) : Diagnostics::kNA;
    out.acceptance = walk_moves > 0 ? static_cast<double>(walk_accepted) / walk_moves : Diagnostics::kNA;
    for (int i = 0; i < p; ++i) {
        out.summaries.push_back(summary_of(name(i), std::move(sorted[static_cast<std::size_t>(i)]), true));
    }
    return true;
}

}  // namespace

// Checks the input, picks the sampler and returns a finished sample. Invalid settings or an
// unusable model throw before any chain is built.
ModelSample sample_model(RunUI& ui, const RunSettings& settings, const model::PairModel& model, const model::MlFit& fit)
{
    if (!model.problem().empty()) {
        throw std::invalid_argument("sample_model: the model's data cannot be sampled: " + model.problem());
    }
    if (settings.chains < 1 || settings.main_iterations < 1 || settings.adaptive_iterations < 1) {
        throw std::invalid_argument("sample_model: at least one chain, one iteration and one adaptive iteration");
    }
    ModelSample out;
    out.draws.names = model.names();
    if (settings.sampler == MyMCMC::SamplerKind::Independence && fit.status == model::Status::Converged &&
        model.parameters().admissible(fit.estimate)) {
        if (const auto q = model::laplace_from_fit(model.parameters(), fit)) {
            if (independence_sample(ui, settings, model, *q, out)) {
                return out;
            }
            // Only the note and the count of NaN terms survive a rejected attempt. The rest must
            // be reset: independence_sample has set tuning_settled to true, which would hide an
            // adaptive stage that does not settle. The names are set again because the reset
            // clears them too.
            const std::string note = out.start_note;
            const std::int64_t nan_terms = out.nan_terms;
            out = ModelSample{};
            out.draws.names = model.names();
            out.start_note = note;
            out.nan_terms = nan_terms;
        }
    }
    walk_sample(ui, settings, model, fit, out);
    return out;
}

}  // namespace polychoric
