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

}  // namespace polychoric
