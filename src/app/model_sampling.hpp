// The sampling of one pair through its model (model/pair_model.hpp), as a
// table's pair is sampled:
//
// The independence sampler (settings.sampler, the default) when the model's
// ML fit converged and gives a normal approximation (laplace_from_fit): four
// chains of MyMCMC::ModelIndependence on the pair's streams, each started
// apart from the over-dispersed proposal, burn_in iterations dropped, the
// safety net's interval set by the burn-in's acceptance, then kept from
// checkpoint to checkpoint until the stopping rule (app/stopping.hpp) or the
// cap, with the table's watch: a proposal the chains accept fewer than
// least_acceptance of the times in their first checkpoint does not fit, and
// the pair walks instead (the note says so). Everything is decided at fixed
// points from the draws alone.
//
// Else the walk, in the stages of the polychoric walk: the adaptive stage
// tunes the walk's scales, then the chains run on their own streams, are
// extended in rounds of main_iterations while the convergence rule fails (up
// to the cap). The walk's medians are not held to the stopping rule's
// precision: its thresholds mix slowly (on bfi's age x A1 their ESS is 2200 of
// 48,000 draws, where a median within 0.02 sd needs some 3900), and it would
// run every such pair to the cap.
//
// Where the walk starts: the ML estimate when the fit converged, with each
// scale walk_factor times the normal approximation's conditional sd there
// (laplace_from_fit), which a one-dimensional walk accepts some 44% of the
// time; else the two-step estimate (rho 0 where it has none), with scales
// initial_scale times the size of each value (at least initial_scale), for
// the adaptive stage to tune. The polychoric walk starts at the codes'
// correlation with thresholds spread evenly, which serves only a model
// whose parameters are all of one scale.
//
// Streams, as a table's pair's: the adaptive stage draws from
// settings.first_stream, chain c from first_stream + 1 + c. The chains run one
// after another on the calling thread, so the result is the same bits
// wherever it is computed.
#pragma once

#include <string>
#include <vector>

#include "app/run_result.hpp"
#include "app/run_settings.hpp"
#include "app/run_ui.hpp"
#include "mcmc/independence_sampler.hpp"
#include "model/pair_model.hpp"

namespace polychoric {

struct ModelSample {
    Draws draws;                                    // named as the model's parameters, rho first
    std::vector<ParameterSummary> summaries;        // of the pooled draws, in that order
    std::vector<ParameterDiagnostics> diagnostics;  // of the chains, in that order
    MyMCMC::SamplerKind sampler = MyMCMC::SamplerKind::Walk;
    std::string start_note;                         // the sampler and where it started from (the sampler note)
    std::vector<double> start;                      // the walk: where its adaptive stage started
    std::vector<double> scales;                     // the walk: its tuned proposal sds
    int trials = 0;                                 // adaptive trials run
    bool tuning_settled = false;                    // every rate in the band at the last trial (or no stage)
    int chain_length = 0;                           // kept draws per chain, extensions included
    int checkpoints = 0;                            // the independence chains' checkpoints looked at
    double acceptance = Diagnostics::kNA;           // of the chains' walk moves, over every parameter
    double acceptance_independence = Diagnostics::kNA;  // of the kept whole-vector proposals
    std::int64_t nan_terms = 0;
};

// The stages on model (which must have no problem()); fit is its ML fit (the
// walk's start), computed by the caller, who reports it. Warnings (an
// adaptive stage that did not settle) go to ui; RunCancelled from a display
// ends the run.
ModelSample sample_model(RunUI& ui, const RunSettings& settings, const model::PairModel& model,
                         const model::MlFit& fit);

}  // namespace polychoric
