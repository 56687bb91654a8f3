/*
 * Turns a run's raw records into the figures and texts its outputs share: parameter names,
 * diagnostics computed from the kept draws, the worst parameter, pooled acceptance rates, and the
 * wording of warnings and notes. Diagnostics go parameter by parameter in the order of the draws,
 * and the worst-figure searches and the pass check then work on that list. Two of the messages
 * have a recogniser that matches their fixed ending, so writer and recogniser share one constant.
 */
#include "app/run_result.hpp"

#include <cstdio>

#include <algorithm>
#include <string>
#include <string_view>
#include <cmath>
#include <utility>

#include "numerics/sort_correlation.hpp"

namespace polychoric {

namespace {

// Scans once, keeping the first extreme: the comparisons are strict, so a later equal value
// doesn't replace it. A NaN beats any number and ends the search; R-hats 1.01, NaN, 1.2 give the
// second parameter.
template <class Figure>
WorstFigure worst_of(const std::vector<ParameterDiagnostics>& all, Figure figure, bool largest)
{
    WorstFigure w;
    const ParameterDiagnostics* worst = nullptr;
    for (const ParameterDiagnostics& p : all) {
        const double v = figure(p.d);
        // The pointer tells a NaN that was found from the value w starts with; testing w.value
        // alone could end the scan before the first parameter.
        if (worst != nullptr && std::isnan(w.value)) {
            break;
        }
        if (worst == nullptr || std::isnan(v) || (largest ? v > w.value : v < w.value)) {
            worst = &p;
            w = {p.name, v};
        }
    }
    return w;
}

}  // namespace

WorstFigure worst_rhat(const std::vector<ParameterDiagnostics>& all)
{
    return worst_of(all, [](const Diagnostics& d) { return d.rhat; }, true);
}

WorstFigure smallest_ess(const std::vector<ParameterDiagnostics>& all)
{
    return worst_of(
        all,
        [](const Diagnostics& d) {
            // std::min compares with <, which is false for NaN, so a NaN ess_tail would be dropped
            // in favour of ess_bulk. The test keeps it visible.
            return std::isnan(d.ess_bulk) || std::isnan(d.ess_tail) ? Diagnostics::kNA
                                                                   : std::min(d.ess_bulk, d.ess_tail);
        },
        false);
}

// True for an empty list, as std::all_of is.
bool all_pass(const std::vector<ParameterDiagnostics>& all)
{
    return std::all_of(all.begin(), all.end(), [](const ParameterDiagnostics& p) { return diagnostics_pass(p.d); });
}

// Counts are summed over the chains before dividing, so a chain weighs by the moves it made. A
// rate without moves keeps its kNA.
AcceptanceRates acceptance_rates(const std::vector<ChainMoves>& chains)
{
    std::int64_t proposed = 0;
    std::int64_t accepted = 0;
    double walk_moves = 0.0;
    double walk_accepted = 0.0;
    for (const ChainMoves& c : chains) {
        proposed += c.independence_proposed;
        accepted += c.independence_accepted;
        // A sweep counts one move per threshold plus one for rho. With two row and two column
        // thresholds that is 5, so 100 sweeps make 500 moves, and 150 acceptances a rate of 0.3.
        const auto params = static_cast<double>(c.cntCx.size() + c.cntCy.size() + 1);
        walk_moves += params * static_cast<double>(c.walk_sweeps);
        walk_accepted += c.cnt_rho;
        for (const int n : c.cntCx) {
            walk_accepted += n;
        }
        for (const int n : c.cntCy) {
            walk_accepted += n;
        }
    }
    AcceptanceRates r;
    if (proposed > 0) {
        r.independence = static_cast<double>(accepted) / static_cast<double>(proposed);
    }
    if (walk_moves > 0) {
        r.walk = walk_accepted / walk_moves;
    }
    return r;
}

// K categories have K - 1 thresholds: Kx = 3, Ky = 2 gives rho, Cx[0], Cx[1], Cy[0].
std::vector<std::string> table_parameter_names(int Kx, int Ky)
{
    std::vector<std::string> names{"rho"};
    for (int k = 0; k < Kx - 1; ++k) {
        names.push_back("Cx[" + std::to_string(k) + "]");
    }
    for (int h = 0; h < Ky - 1; ++h) {
        names.push_back("Cy[" + std::to_string(h) + "]");
    }
    return names;
}

std::vector<ParameterDiagnostics> run_median_figures(const RunResult& r, int parameters)
{
    std::vector<ParameterDiagnostics> out;
    DiagnoseCache cache;
    // The minimum lets a caller ask for more parameters than there are, even the largest int, and
    // get them all.
    for (int p = 0; p < std::min(parameters, r.draws.parameters()); ++p) {
        out.push_back({r.draws.names[static_cast<std::size_t>(p)], median_figures(r.draws.parameter(p), &cache)});
    }
    return out;
}

std::vector<ParameterDiagnostics> run_diagnostics(const RunResult& r, std::vector<std::vector<double>>* sorted)
{
    std::vector<ParameterDiagnostics> out;
    const int parameters = r.draws.parameters();
    // Sized before the loop, so that diagnose can be handed the address of each parameter's own
    // element; earlier contents are dropped.
    if (sorted != nullptr) {
        sorted->assign(static_cast<std::size_t>(parameters), {});
    }
    DiagnoseCache cache;  // every parameter's chains are of one shape
    for (int p = 0; p < parameters; ++p) {
        out.push_back({r.draws.names[static_cast<std::size_t>(p)],
                       diagnose(r.draws.parameter(p), sorted != nullptr ? &(*sorted)[static_cast<std::size_t>(p)] : nullptr,
                                &cache)});
    }
    return out;
}

RunResult run_input(int Kx, int Ky, std::vector<int> X, std::vector<int> Y)
{
    RunResult r;
    r.Kx = Kx;
    r.Ky = Ky;
    // Read before X is moved from. N comes from X alone, so Y must hold as many codes.
    r.N = static_cast<int>(X.size());
    r.X = std::move(X);
    r.Y = std::move(Y);
    r.correlation = cmmn::CalcCor(r.X.data(), r.Y.data(), r.N);
    return r;
}

namespace {
constexpr std::string_view kNanCellsTail =
    " not a number (NaN) and counted as the smallest probability, which rejected the proposals concerned; the "
    "results may be biased";
}  // namespace

std::string nan_cells_warning(std::int64_t n)
{
    return std::to_string(n) + (n == 1 ? " cell probability was" : " cell probabilities were") +
           std::string(kNanCellsTail);
}

bool is_nan_cells_warning(const std::string& text)
{
    // Strictly longer than the ending, since the count and its wording come before it.
    return text.size() > kNanCellsTail.size() && text.ends_with(kNanCellsTail);
}

std::string unresolved_cells_warning(const std::vector<std::pair<int, int>>& cells)
{
    std::string list;
    // Names at most ten cells, shifted to count from 1: (0, 2) is printed as (1, 3).
    for (std::size_t i = 0; i < cells.size() && i < 10; ++i) {
        list += (i == 0 ? "" : ", ") + std::string("(") + std::to_string(cells[i].first + 1) + ", " +
                std::to_string(cells[i].second + 1) + ")";
    }
    if (cells.size() > 10) {
        list += ", ...";
    }
    const bool one = cells.size() == 1;
    return std::string(one ? "cell " : "cells ") + list + (one ? " has observations but lies" : " have observations but lie") +
           " beyond the quadrature's reach at the posterior medians (a probability too small for its tolerance and "
           "its normal integral): the chains took " + (one ? "it from its accurate value" : "them from their accurate values") +
           " (the tail forms of the closed-form cells) wherever the quadrature's differed by more than 1e-9 of itself";
}

namespace {
constexpr std::string_view kLowAcceptanceTail = ": it does not fit the posterior";
}  // namespace

std::string low_acceptance_note(const std::string& source, std::int64_t accepted, std::int64_t proposed,
                                double least, int iterations)
{
    // Only the numbers go through the fixed buffer, which snprintf cuts off if too long. The
    // source and the ending are joined as strings, so the ending is_low_acceptance_note looks for
    // stays whole.
    char text[200];
    std::snprintf(text, sizeof text, " accepted %lld of %lld whole-vector proposals in the chains' first %d iterations, "
                  "below %g%%", static_cast<long long>(accepted), static_cast<long long>(proposed), iterations,
                  100.0 * least);
    return "the walk: the " + source + text + std::string(kLowAcceptanceTail);
}

// Matches the end of the note, so text appended to one would stop it from being recognised.
bool is_low_acceptance_note(const std::string& note) { return note.ends_with(kLowAcceptanceTail); }

}  // namespace polychoric
