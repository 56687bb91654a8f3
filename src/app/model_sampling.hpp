// The sampling of one pair through its model (model/pair_model.hpp), in the
// stages of the polychoric walk: the adaptive stage tunes the walk's scales,
// then the chains run on their own streams, are extended in rounds of
// main_iterations while the convergence rule fails (up to the cap), and are
// pooled and summarised with the same diagnostics as every pair's. Not by
// the independence chains' stopping rule (app/stopping.hpp): its medians'
// precision asks the walk for more than the cap (on bfi's age x A1 the
// thresholds' ESS is 2200 of 48,000 draws, where a median within 0.02 sd
// needs some 3900): it would run every polyserial pair to the cap, four
// times the draws.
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
// Streams, as the polychoric walk's: the adaptive stage draws from
// settings.first_stream, chain c from first_stream + 1 + c. The chains run one
// after another on the calling thread, so the result is the same bits
// wherever it is computed.
#pragma once

#include <string>
#include <vector>

#include "app/run_result.hpp"
#include "app/run_settings.hpp"
#include "app/run_ui.hpp"
#include "model/pair_model.hpp"

namespace polychoric {

struct ModelSample {
    std::vector<std::string> names;                 // the model's parameters, rho first
    std::vector<ParameterSummary> summaries;        // of the pooled draws, in that order
    std::vector<ParameterDiagnostics> diagnostics;  // of the chains, in that order
    std::vector<Chains> draws;                      // draws[i][c][t]: parameter i, chain c
    std::vector<double> start;                      // where the adaptive stage started
    std::string start_note;                         // where that came from
    std::vector<double> scales;                     // the tuned proposal sds
    int trials = 0;                                 // adaptive trials run
    bool tuning_settled = false;                    // every rate in the band at the last trial
    int chain_length = 0;                           // kept draws per chain, extensions included
    double acceptance = Diagnostics::kNA;           // of the chains' moves, over every parameter
    std::int64_t nan_terms = 0;
};

// The stages on model (which must have no problem()); fit is its ML fit (the
// walk's start), computed by the caller, who reports it. Warnings (an
// adaptive stage that did not settle) go to ui; RunCancelled from a display
// ends the run.
ModelSample sample_model(RunUI& ui, const RunSettings& settings, const model::PairModel& model,
                         const model::MlFit& fit);

}  // namespace polychoric
