#include "api/settings.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "api/detail/core.hpp"
#include "api/errors.hpp"
#include "posterior/density.hpp"

namespace polychoric::api {

namespace detail {

const RunSettings& core_defaults()
{
    static const RunSettings s = matrix::MatrixSettings::default_pair_settings();
    return s;
}

CellMethod cells_of(cmmn::CellMethodKind k)
{
    return k == cmmn::CellMethodKind::Quadrature ? CellMethod::Quadrature : CellMethod::ClosedForm;
}

cmmn::CellMethodKind core_cells(CellMethod c)
{
    return c == CellMethod::Quadrature ? cmmn::CellMethodKind::Quadrature : cmmn::CellMethodKind::ClosedForm;
}

SamplerKind sampler_of(MyMCMC::SamplerKind k)
{
    return k == MyMCMC::SamplerKind::Walk ? SamplerKind::Walk : SamplerKind::Independence;
}

MyMCMC::SamplerKind core_sampler(SamplerKind k)
{
    return k == SamplerKind::Walk ? MyMCMC::SamplerKind::Walk : MyMCMC::SamplerKind::Independence;
}

}  // namespace detail

Settings::Settings()
    : cells(detail::cells_of(detail::core_defaults().cells)),
      sampler(detail::sampler_of(detail::core_defaults().sampler)),
      chains(detail::core_defaults().chains),
      iterations(detail::core_defaults().main_iterations),
      burn_in(detail::core_defaults().burn_in),
      max_length_factor(detail::core_defaults().max_length_factor),
      precision(detail::core_defaults().precision),
      adaptive_iterations(detail::core_defaults().adaptive_iterations),
      max_adaptive_trials(detail::core_defaults().max_adaptive_trials),
      initial_scale(detail::core_defaults().initial_scale),
      bandwidth(detail::core_defaults().default_bandwidth),
      first_stream(detail::core_defaults().first_stream),
      chain_threads(detail::core_defaults().chain_threads),
      threads(detail::core_defaults().threads),
      ml(detail::core_defaults().ml),
      mcmc(detail::core_defaults().mcmc)
{
}

RunSettings run_settings(const Settings& s)
{
    RunSettings r = detail::core_defaults();
    r.cells = detail::core_cells(s.cells);
    r.sampler = detail::core_sampler(s.sampler);
    r.chains = s.chains;
    r.main_iterations = s.iterations;
    r.burn_in = s.burn_in;
    r.max_length_factor = s.max_length_factor;
    r.precision = s.precision;
    r.adaptive_iterations = s.adaptive_iterations;
    r.max_adaptive_trials = s.max_adaptive_trials;
    r.initial_scale = s.initial_scale;
    r.default_bandwidth = s.bandwidth;
    r.first_stream = s.first_stream;
    r.chain_threads = s.chain_threads;
    r.threads = s.threads;
    r.ml = s.ml;
    r.mcmc = s.mcmc;
    return r;
}

namespace {

void check_range(const char* name, long long value, long long lowest, long long highest)
{
    if (value < lowest || value > highest) {
        throw InputError(std::string(name) + " is " + std::to_string(value) + "; expected a whole number from " +
                         std::to_string(lowest) + " to " + std::to_string(highest));
    }
}

}  // namespace

void check_settings(const Settings& s)
{
    check_range("chains", s.chains, 1, matrix::kStreamsPerPair - 1);
    check_range("iterations", s.iterations, 1, kMaxIterations);
    check_range("burn_in", s.burn_in, 0, kMaxIterations);
    check_range("max_length_factor", s.max_length_factor, 1, kMaxChainLength);
    const long long longest = static_cast<long long>(s.iterations) * s.max_length_factor;
    if (longest > kMaxChainLength) {
        throw InputError("max_length_factor is " + std::to_string(s.max_length_factor) + " with iterations " +
                         std::to_string(s.iterations) + ", chains of up to " + std::to_string(longest) +
                         " draws; expected iterations x max_length_factor of at most " +
                         std::to_string(kMaxChainLength));
    }
    if (!(s.precision >= 0.0 && s.precision < 1.0)) {
        char value[32];
        std::snprintf(value, sizeof value, "%g", s.precision);
        throw InputError("precision is " + std::string(value) + "; expected a number from 0 up to (not including) 1");
    }
    check_range("adaptive_iterations", s.adaptive_iterations, 1, kMaxIterations);
    check_range("max_adaptive_trials", s.max_adaptive_trials, 1, kMaxAdaptiveTrials);
    if (!(std::isfinite(s.initial_scale) && s.initial_scale > 0.0)) {
        char value[32];
        std::snprintf(value, sizeof value, "%g", s.initial_scale);
        throw InputError("initial_scale is " + std::string(value) + "; expected a finite number above 0");
    }
    if (!parse_bandwidth_in_range(s.bandwidth)) {
        throw InputError(bandwidth_range_message(s.bandwidth));
    }
    check_range("first_stream", s.first_stream, 0, kMaxFirstStream);
    check_range("threads", s.threads, 0, kMaxThreads);
    if (!s.mcmc && !s.ml) {
        throw InputError("mcmc and ml are both off: nothing would be estimated; expected ml on for a run without "
                         "the posterior");
    }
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
