// The fixed values of an analysis run. The programs always use the defaults;
// tests shrink them to keep whole-run tests fast.
#pragma once

#include <string>

#include "cellprob/cell_method.hpp"
#include "mcmc/independence_sampler.hpp"
#include "posterior/policy.hpp"

namespace polychoric {

// Whose medians the stopping rule's precision is asked of: every
// parameter's, where every posterior is reported (a single pair: the report,
// the JSON, the packages' pair functions), or rho's alone, where rho's is
// the one reported (a matrix pair; its thresholds, or a model's other
// parameters, pass the rule with its margin).
enum class PrecisionOf { EveryParameter, Rho };

struct RunSettings {
    int adaptive_iterations = 1000;
    int main_iterations = 3000;
    int chains = 4;
    // The adaptive stage stops here even if some rate is still outside the
    // band; the main run then starts from the last trial's values.
    int max_adaptive_trials = 100;
    double initial_scale = 0.1;
    std::string default_bandwidth{kDefaultBandwidth};
    // Threads that share the density grid of a drawing, and the cells of each
    // table in the adaptive stage (0: one per core).
    int threads = 0;
    // The straightforward computation: every table built afresh, both sides of
    // every ratio, one thread outside the main run. Same results, slower; kept
    // to show that the fast path changes no bit.
    bool plain = false;
    // How the chains compute their cells; the window program always uses the
    // quadrature.
    cmmn::CellMethodKind cells = cmmn::CellMethodKind::Quadrature;
    // How closed-form chains move (the quadrature always walks). The
    // independence sampler draws its proposal from the ML fit, or from the
    // adaptive stage's draws where that fit is not usable; it discards
    // burn_in iterations per chain, then keeps draws up to the first
    // checkpoint (independence.watch) and on from checkpoint to checkpoint
    // until every parameter passes the rule with a margin and the medians of
    // precision_of have a Monte Carlo error of at most `precision` times
    // their posterior sd (0: the rule alone), at most max_length_factor *
    // main_iterations per chain (app/stopping.hpp). The walk keeps
    // main_iterations.
    MyMCMC::SamplerKind sampler = MyMCMC::SamplerKind::Independence;
    MyMCMC::IndependenceOptions independence;
    int burn_in = 200;
    int max_length_factor = 4;
    double precision = 0.02;
    PrecisionOf precision_of = PrecisionOf::EveryParameter;
    // The adaptive stage draws from stream first_stream, chain i from stream
    // first_stream + 1 + i (streams are blocks of 2^100 steps). The item
    // matrix gives each pair its own five.
    long long first_stream = 0;
    // One thread per main-run chain; false runs the chains one after the
    // other on the run's thread (the item matrix runs a pair per core).
    bool chain_threads = true;
    // The maximum-likelihood analysis beside the posterior (milliseconds).
    bool ml = true;
    // The posterior: false runs no chains, the maximum-likelihood analysis
    // alone (which ml must then ask for), for a first look at a
    // questionnaire; the item matrix's outputs then hold no posterior figure.
    bool mcmc = true;
};

}  // namespace polychoric
