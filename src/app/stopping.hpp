// When the independence sampler's chains stop: at fixed checkpoints, the
// first where every parameter passes the convergence rule with a margin and
// the median of every parameter asked for is as precise as asked (its Monte
// Carlo error, as Diagnostics::median_error estimates it, at most `precision`
// times its posterior sd).
//
// The checkpoints are the draws per chain first, first + step, first + 2 step,
// ... (step = first / 2: 500, 750, 1000, ... with the defaults), up to the
// cap, which is one too. Which of them the chains stop at depends on their
// draws alone, never on threads, ranks or time, so a run is the same bits
// wherever it runs. From a checkpoint that does not do, the chains run to the
// checkpoint the diagnostics there say should do (how far each parameter's
// ESS and its median's error are from what is asked, as ESS grows with the
// draws), at least the next one: some two or three looks at the diagnostics
// instead of one every step.
#pragma once

#include <limits>
#include <vector>

#include "app/run_result.hpp"
#include "app/run_settings.hpp"

namespace polychoric {

// The margin over the rule (policy.hpp) the chains stop with: R-hat below
// kRhatStop and both ESS at least kEssStop, so that a pair that stops passes
// the rule by more than the noise of its estimates.
inline constexpr double kRhatStop = 1.005;
inline constexpr double kEssStop = 500.0;

struct StoppingRule {
    int first = 500;   // the first checkpoint (the watch's), draws per chain
    int cap = 12000;   // the last
    // The largest Monte Carlo error of a median allowed, as a fraction of the
    // parameter's posterior sd; 0: the rule with its margin alone.
    double precision = 0.0;
    // The precision is asked of the first precise_parameters parameters
    // (rho comes first); the rest pass with the rule's margin alone.
    int precise_parameters = std::numeric_limits<int>::max();

    int step() const { return first / 2 > 0 ? first / 2 : 1; }
    // Whether the chains stop with these diagnostics.
    bool done(const std::vector<ParameterDiagnostics>& d) const;
    // Whether every median asked for is precise enough, from median_figures
    // of (at least) those parameters: a checkpoint where one is not needs no
    // more of the diagnostics.
    bool precise(const std::vector<ParameterDiagnostics>& d) const;
    // The checkpoint after `length` (a checkpoint that did not do) that the
    // diagnostics there say should do: the least checkpoint at or beyond
    // length times the largest factor any parameter's ESS or median error
    // asks for, at least the next one (the next one when only R-hat falls
    // short or no figure is available); never beyond the cap. From
    // median_figures alone, the errors of the medians asked for decide.
    int next(int length, const std::vector<ParameterDiagnostics>& d) const;

private:
    // The precision asked of parameter i (0: none).
    double precision_of(std::size_t i) const;
    bool precise_enough(std::size_t i, const Diagnostics& d) const;
};

// The rule of a run's independence chains: the first checkpoint at the
// watch, the cap at max_length_factor * main_iterations, the precision asked
// of the medians of settings.precision_of.
StoppingRule stopping_rule(const RunSettings& settings);

// The chains' checkpoints from rule.first on, for any chains: at each,
// collect() takes their draws so far and figures() the precision of the
// medians asked for (of rule.precise_parameters at least),
// which most checkpoints fall short of; where it is met, and at the cap,
// diagnose() gives the whole diagnostics, and the chains stop when they do or
// at the cap. Else run_to(length, next) runs every chain on from length to the
// checkpoint rule.next asks for.
template <class Collect, class Figures, class Diagnose, class RunTo>
void run_checkpoints(const StoppingRule& rule, Collect collect, Figures figures, Diagnose diagnose, RunTo run_to)
{
    int length = rule.first;
    while (true) {
        collect();
        std::vector<ParameterDiagnostics> f = figures();
        if (rule.precise(f) || length >= rule.cap) {
            f = diagnose();
            if (length >= rule.cap || rule.done(f)) {
                return;
            }
        }
        const int next = rule.next(length, f);
        run_to(length, next);
        length = next;
    }
}

}  // namespace polychoric
