#include "api/settings.hpp"

#include <string>

#include "api/errors.hpp"

namespace polychoric::api {

RunSettings run_settings(const Settings& s)
{
    RunSettings r = detail::core_defaults();
    r.cells = s.cells == CellMethod::Quadrature ? cmmn::CellMethodKind::Quadrature : cmmn::CellMethodKind::ClosedForm;
    r.sampler = s.sampler == SamplerKind::Walk ? MyMCMC::SamplerKind::Walk : MyMCMC::SamplerKind::Independence;
    r.chains = s.chains;
    r.main_iterations = s.iterations;
    r.burn_in = s.burn_in;
    r.max_length_factor = s.max_length_factor;
    r.adaptive_iterations = s.adaptive_iterations;
    r.max_adaptive_trials = s.max_adaptive_trials;
    r.initial_scale = s.initial_scale;
    r.default_bandwidth = s.bandwidth;
    r.first_stream = s.first_stream;
    r.chain_threads = s.chain_threads;
    r.ml = s.ml;
    return r;
}

long long seed_streams(long long seed)
{
    if (seed < 1 || seed > kMaxSeed) {
        throw InputError("the seed is " + std::to_string(seed) + "; expected a whole number from 1 to " +
                         std::to_string(kMaxSeed));
    }
    return seed << 32;
}

matrix::MatrixSettings matrix_settings(const Settings& s)
{
    matrix::MatrixSettings m;
    m.run = run_settings(s);
    m.threads = s.threads;
    return m;
}

}  // namespace polychoric::api
