// Internal: the core's settings for the API's plain Settings, for src/api's
// own code, the programs (which check their options through the API) and the
// tests. The bindings never include it: they see plain values only (the
// layer check keeps every header under api/detail/ out of them).
#pragma once

#include "api/settings.hpp"
#include "app/run_settings.hpp"
#include "matrix/pair_run.hpp"

namespace polychoric::api {

namespace detail {

// The core's defaults, which Settings() takes: a matrix pair's, the
// programs' own.
const RunSettings& core_defaults();

CellMethod cells_of(cmmn::CellMethodKind k);
cmmn::CellMethodKind core_cells(CellMethod c);
SamplerKind sampler_of(MyMCMC::SamplerKind k);
MyMCMC::SamplerKind core_sampler(SamplerKind k);

}  // namespace detail

// The core's settings for s.
RunSettings run_settings(const Settings& s);
matrix::MatrixSettings matrix_settings(const Settings& s);

}  // namespace polychoric::api
