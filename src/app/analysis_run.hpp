// The sampling of one pair in stages, on its codes: tune the proposal scales
// in the adaptive stage, run the chains, pool and summarise their draws, with
// the diagnostics and the maximum-likelihood analysis. The public API runs it
// (api::run_pair), and through it the programs; it tells whoever runs it
// through RunUI.
#pragma once

#include "app/run_result.hpp"
#include "app/run_settings.hpp"
#include "app/run_ui.hpp"

namespace polychoric {

// The sampling part of a run, on codes already read (res.X, res.Y, Kx, Ky, N
// and the correlation set): the adaptive stage from the usual starting
// values, the main chains, the pooled and summarised draws and the
// diagnostics, into res. Writes no report; throws MyMCMC::RunCancelled when a
// progress display asks to stop.
void sample_posterior(RunUI& ui, const RunSettings& settings, RunResult& res);

// The maximum-likelihood analysis of the table of res.X and res.Y.
ml::MlResult maximum_likelihood(const RunResult& res);

}  // namespace polychoric
