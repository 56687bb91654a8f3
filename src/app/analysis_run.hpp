// One whole analysis, from the choice of the data file to the closed report,
// independent of any window system: read and check the data, tune the
// proposal scales in the adaptive stage, run the chains, pool and summarise
// their draws, and hand the posterior to the user. A front end drives it
// through RunUI.
#pragma once

#include "app/posterior_session.hpp"
#include "app/run_result.hpp"
#include "app/run_settings.hpp"
#include "app/run_ui.hpp"

namespace polychoric {

// Runs one analysis. Never throws for the user's files: every failure reaches
// ui.error() and the status.
RunResult run_analysis(RunUI& ui, const RunSettings& settings = RunSettings{});

// The sampling part of a run, on codes already read (res.X, res.Y, Kx, Ky, N
// and the correlation set): the adaptive stage from the usual starting
// values, the main chains, the pooled and summarised draws and the
// diagnostics, into res. Writes no report; throws MyMCMC::RunCancelled when a
// progress display asks to stop.
void sample_posterior(RunUI& ui, const RunSettings& settings, RunResult& res);

// The maximum-likelihood analysis of the table of res.X and res.Y.
ml::MlResult maximum_likelihood(const RunResult& res);

}  // namespace polychoric
