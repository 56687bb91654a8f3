// The settings of a run, one value for a pair and for a matrix. Every default
// is taken from the core's own (RunSettings, MatrixSettings), never written a
// second time, so that the library, polychoric-cli and polychoric-matrix
// cannot drift apart. Plain values: the core's types stay in settings.cpp.
//
// Fixed, not settings: the convergence rule a parameter must pass (R-hat
// below 1.01, bulk and tail ESS at least 400: diagnostics_pass in
// posterior/diagnostics.hpp), which also decides how far the independence
// sampler extends its chains; and the acceptance band [0.3, 0.5] the adaptive
// stage tunes the walk's scales toward (app/tuning.hpp).
#pragma once

#include <string>

#include "api/errors.hpp"

namespace polychoric::api {

enum class CellMethod { Quadrature, ClosedForm };
enum class SamplerKind { Walk, Independence };

struct Settings {
    // Every default, the core's own (settings.cpp reads them from it).
    Settings();

    // How the cells are computed. The default is the matrix program's:
    // closed-form (the same posterior as the quadrature, many times faster);
    // polychoric-cli's default is the quadrature.
    CellMethod cells;
    // How closed-form chains move; the quadrature always walks.
    SamplerKind sampler;
    // Chains (at most 4: a pair owns five random streams) and their kept
    // iterations per round; the independence sampler's burn-in and how many
    // rounds it may run in all.
    int chains;
    int iterations;
    int burn_in;
    int max_length_factor;
    // The independence chains stop at the first checkpoint where every
    // parameter passes the rule with a margin and its median's Monte Carlo
    // error is at most this fraction of its posterior sd (0: the rule
    // alone); at most iterations x max_length_factor draws per chain.
    double precision;
    // The adaptive stage: iterations per trial, the trial cap, the first
    // proposal scale.
    int adaptive_iterations;
    int max_adaptive_trials;
    double initial_scale;
    // The kernel bandwidth of the posterior drawing (as polychoric-cli's
    // --bandwidth), for a binding that draws the density.
    std::string bandwidth;
    // The first random stream: a pair draws from streams first_stream ..
    // first_stream + chains; a matrix gives pair p the streams from
    // first_stream + 5p, so pair 0 of a matrix draws as a single pair with
    // the same first_stream. 0 is the programs' streams; seed_streams gives
    // a user's seed streams of its own.
    long long first_stream;
    // Threads (the results do not depend on them): a pair runs its chains one
    // per thread when chain_threads is true, and shares the cells of the
    // quadrature's adaptive stage (and a drawing's density grid) over
    // `threads` threads; a matrix runs `threads` pairs at once. 0: one per core.
    bool chain_threads;
    int threads;
    // The maximum-likelihood analysis beside the posterior.
    bool ml;
    // The posterior. Off, a matrix runs no chains: the ML alone (ml must be
    // on), its outputs without posterior figures. A pair's run always samples.
    bool mcmc;
};

// The first stream of a user's seed, 1 to 2^30: seeds lie 2^32 streams
// apart, so no two seeds share a stream in any matrix of fewer than 858
// million pairs (a stream is 2^100 draws of MRG32k3a). InputError outside.
long long seed_streams(long long seed);
inline constexpr long long kMaxSeed = 1LL << 30;

// The ranges check_settings allows. Chains are at most 4: a pair owns five
// streams. Every count of draws stays far inside an int: a chain holds at
// most kMaxChainLength kept draws (iterations x max_length_factor), four
// chains pooled 2 x 10^8. first_stream runs up to the largest seed's, 2^62,
// so that a matrix's last streams, first_stream + 5p + 4, stay below 2^63
// for any number of pairs a table can hold. threads: as polychoric-matrix's
// --threads.
inline constexpr int kMaxIterations = 10'000'000;
inline constexpr long long kMaxChainLength = 50'000'000;
inline constexpr int kMaxAdaptiveTrials = 10'000;
inline constexpr long long kMaxFirstStream = kMaxSeed << 32;
inline constexpr int kMaxThreads = 4096;

// Every setting checked against its range, for a pair and for a matrix
// alike: InputError naming the first setting outside it, its value and the
// range ("burn_in is -1; expected a whole number from 0 to 10000000").
// run_pair and run_matrix call it, and so do the programs on what their
// options make.
void check_settings(const Settings& s);

}  // namespace polychoric::api
