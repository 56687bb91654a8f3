// Progress of a run as figures, for a callback.
//
// The callback is always called on the thread that called the run (run_pair,
// run_matrix), never on a worker thread, and never twice at once: the run's
// work goes on in threads of its own while the calling thread waits for it and
// delivers the events in the order they were made. A binding may therefore
// touch its interpreter from the callback, or post to its own queue. A
// callback that throws stops the run (as a cancel would), and the run
// rethrows the callback's exception once every thread has ended.
//
// The events of one stream (one stage, chain and round) are monotone in done
// and end with done == total:
//   Adaptive  one per 100 iterations of each adaptive trial (round: the trial, 0, 1, ...)
//   Chains    one per 100 iterations of each chain (chain 0..3) in each round:
//             round 0 the burn-in, then one round per block of kept iterations
//             (the independence sampler extends its chains until the rule passes);
//             the walk's chains have one round
//   Ml        1 of 1 once the maximum-likelihood fit is in the result (the
//             independence sampler fits it before its chains, from which it is kept)
//   Pairs     a matrix: one per finished pair (pair: its index), done counting the
//             pairs finished so far, total every pair of the matrix
//   Wait      no figures (done = total = 0): sent when nothing else came for a
//             tenth of a second, so that a binding can look at its
//             interpreter's interrupts (and throw to stop) while a long pair
//             or a long stage goes on
//
// A chain's events (and an adaptive trial's) carry the title the programs
// give it in their progress windows and lines ("Adaptive stage...chk_adap =
// -1", "Main MCMC-0"), and its very last event says so (last: the chain or
// the trial has ended, however many rounds it ran, or was stopped), so that a
// front end can keep one display per chain and close it.
#pragma once

#include <functional>
#include <string>

namespace polychoric::api {

enum class Stage { Adaptive, Chains, Ml, Pairs, Wait };

// "adaptive", "chains", "ml", "pairs", "wait".
const char* stage_name(Stage s);

struct Progress {
    Stage stage = Stage::Chains;
    long long done = 0;
    long long total = 0;
    int chain = -1;  // the chain of a Chains event; -1 otherwise
    int round = 0;   // see above
    int pair = -1;   // the pair of a Pairs event; -1 otherwise
    std::string label = {};  // an Adaptive or Chains event's title; "" otherwise
    bool last = false;  // the last event of its chain or trial (repeating its last figures)
};

using ProgressCallback = std::function<void(const Progress&)>;

}  // namespace polychoric::api
