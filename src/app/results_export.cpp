/*
 * Turns a finished RunResult into text: a table to read, a JSON document and a CSV of the raw
 * draws. The functions return strings and leave saving them to the caller. The table and the JSON
 * pair each diagnostics entry with the summary at the same index, so both lists must follow the
 * same parameter order. A figure that could not be computed shows as a placeholder in the table
 * and as null in the JSON.
 */
#include "app/results_export.hpp"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "ml/ml_report.hpp"
#include "numerics/json_number.hpp"
#include "numerics/number_format.hpp"
#include "posterior/policy.hpp"

namespace polychoric {

// Builds the table from top to bottom: how the cells were computed, the sampler, warnings about
// cells, one row per entry of diag, and last the convergence warning. r.summaries must have at
// least as many entries as diag.
std::string summary_table(const RunResult& r, const std::vector<ParameterDiagnostics>& diag)
{
    std::string out = std::string("Cell probabilities by ") +
                      (r.cells == cmmn::CellMethodKind::Quadrature ? "adaptive quadrature (the reference computation)"
                                                                   : "the closed-form bivariate normal (Genz 2004)") +
                      "; " + std::to_string(r.draws.chains.size()) + " chains of " +
                      std::to_string(r.draws.iterations()) + " draws.\n";
    // The sampler is named only for closed-form cells; a quadrature run goes straight on to the
    // warnings.
    if (r.cells == cmmn::CellMethodKind::ClosedForm) {
        out += std::string("Sampler: ") + MyMCMC::sampler_name(r.sampler);
        if (!r.sampler_note.empty()) {
            out += " (" + r.sampler_note + ")";
        }
        // Pooled over the chains, so 3400 accepted of 4000 proposed reads as 85%. When no such
        // proposals were made the clause is left out, which also avoids dividing by zero.
        std::int64_t proposed = 0;
        std::int64_t accepted = 0;
        for (const ChainMoves& c : r.chains) {
            proposed += c.independence_proposed;
            accepted += c.independence_accepted;
        }
        if (proposed > 0) {
            char rate[64];
            std::snprintf(rate, sizeof rate, "; %.0f%% of whole-vector proposals accepted",
                          100.0 * static_cast<double>(accepted) / static_cast<double>(proposed));
            out += rate;
        }
        out += ".\n";
    }
    if (!r.unresolved_cells.empty()) {
        out += "Warning: " + unresolved_cells_warning(r.unresolved_cells) + ".\n";
    }
    char line[256];
    // The widths here must match those of the row format below, or the headings drift off their
    // columns. A row whose fields all keep to their widths takes 89 characters with its newline.
    std::snprintf(line, sizeof line, "%-10s %9s %9s %9s %9s %9s %7s %9s %9s\n", "variable", "mean", "median", "sd",
                  "q2.5", "q97.5", "rhat", "ess_bulk", "ess_tail");
    out += line;
    for (std::size_t i = 0; i < diag.size(); ++i) {
        // A row mixes two sources: the mean, median and interval come from the pooled summary,
        // while sd, rhat and both ESS figures come from the diagnostics.
        const ParameterSummary& s = r.summaries[i];
        const Diagnostics& d = diag[i].d;
        std::snprintf(line, sizeof line, "%-10s %9s %9s %9s %9s %9s %7s %9s %9s\n", s.name.c_str(),
                      cmmn::number_or_na(s.mean, 4).c_str(), cmmn::number_or_na(s.median, 4).c_str(),
                      cmmn::number_or_na(d.sd, 4).c_str(), cmmn::number_or_na(s.lower, 4).c_str(),
                      cmmn::number_or_na(s.upper, 4).c_str(), cmmn::number_or_na(d.rhat, 3).c_str(),
                      cmmn::number_or_na(d.ess_bulk, 0).c_str(), cmmn::number_or_na(d.ess_tail, 0).c_str());
        out += line;
    }
    if (!all_pass(diag)) {
        out += "Warning: " + rule_text(RuleWording::Warning) +
               ": the chains may not agree; do not trust these summaries yet.\n";
    }
    return out;
}

// Long on purpose: the JSON object field by field, in the order the file shows them.
std::string results_json(const RunResult& r, const std::vector<ParameterDiagnostics>& diag,
                         const RunSettings& settings)
{
    using nlohmann::json;
    json counts = json::array();
    // Rebuilds the Kx by Ky contingency table from the raw codes. Codes start at 1, so an
    // observation with X = 2 and Y = 3 adds one to table[1][2]. X and Y must be equally long and
    // their codes within 1..Kx and 1..Ky, as the indices are not checked here.
    std::vector<std::vector<int>> table(static_cast<std::size_t>(r.Kx), std::vector<int>(r.Ky, 0));
    for (std::size_t i = 0; i < r.X.size(); ++i) {
        table[r.X[i] - 1][r.Y[i] - 1] += 1;
    }
    for (const auto& row : table) {
        counts.push_back(row);
    }

    json streams = json::array();
    // The main chains use the streams right after the adaptive one: with first_stream 7 and four
    // chains the list is 8, 9, 10, 11, and 7 itself is written as adaptive_stream.
    for (int i = 0; i < settings.chains; ++i) {
        streams.push_back(settings.first_stream + i + 1);
    }
    json bandwidths = json::array();
    json drawings = json::array();
    // Both arrays follow the order of the drawings, so a bandwidth and its drawing share an index.
    for (const Drawing& d : r.drawings) {
        bandwidths.push_back(d.kw);
        drawings.push_back({{"bandwidth", d.kw}, {"mode", cmmn::number_or_null(d.rho_MAP)}});
    }

    json parameters = json::array();
    for (std::size_t i = 0; i < diag.size(); ++i) {
        const ParameterSummary& s = r.summaries[i];
        const Diagnostics& d = diag[i].d;
        // In nlohmann's brace syntax a list made up of pairs that start with a string becomes an
        // object, and other lists become arrays. That is why ci95 comes out as an array of two
        // numbers.
        parameters.push_back({{"name", s.name},
                              {"mean", s.mean},
                              {"sd", cmmn::number_or_null(d.sd)},
                              {"q1", s.Q1},
                              {"median", s.median},
                              {"q3", s.Q3},
                              {"ci95", {s.lower, s.upper}},
                              {"rhat", cmmn::number_or_null(d.rhat)},
                              {"ess_bulk", cmmn::number_or_null(d.ess_bulk)},
                              {"ess_tail", cmmn::number_or_null(d.ess_tail)},
                              {"mcse_mean", cmmn::number_or_null(d.mcse_mean)},
                              {"converged", diagnostics_pass(d)}});
    }

    json chains = json::array();
    for (std::size_t c = 0; c < r.chains.size(); ++c) {
        const ChainMoves& d = r.chains[c];
        // Walk moves per parameter: one per iteration of the walk, one per
        // sweep of the independence sampler.
        const double iterations = static_cast<double>(d.walk_sweeps);
        json cx = json::array();
        json cy = json::array();
        for (int n : d.cntCx) {
            cx.push_back(n / iterations);
        }
        for (int n : d.cntCy) {
            cy.push_back(n / iterations);
        }
        json chain = {{"chain", c},
                      {"stream", c + 1},
                      {"acceptance", {{"rho", d.cnt_rho / iterations}, {"Cx", cx}, {"Cy", cy}}}};
        // These two keys exist only for the independence sampler, so a reader of the file must
        // look at the sampler name before expecting them.
        if (r.sampler == MyMCMC::SamplerKind::Independence) {
            chain["walk_sweeps"] = d.walk_sweeps;
            chain["independence_acceptance"] =
                static_cast<double>(d.independence_accepted) / static_cast<double>(d.independence_proposed);
        }
        chains.push_back(chain);
    }

    // nlohmann::json keeps object keys sorted, so the saved file lists them alphabetically
    // whatever their order here. Arrays keep the order in which they were filled.
    json doc = {
        {"input",
         {{"file", r.input_path},
          {"Kx", r.Kx},
          {"Ky", r.Ky},
          {"N", r.N},
          {"x_name", r.x_name},
          {"y_name", r.y_name},
          {"counts", counts},
          {"correlation", cmmn::number_or_null(r.correlation)}}},
        {"report", r.report_path},
        {"settings",
         {{"adaptive_iterations", settings.adaptive_iterations},
          {"adaptive_stream", settings.first_stream},
          {"acceptance_band", {kAcceptanceLow, kAcceptanceHigh}},
          {"max_adaptive_trials", settings.max_adaptive_trials},
          {"chains", settings.chains},
          {"iterations", settings.main_iterations},
          {"streams", streams},
          {"bandwidths", bandwidths},
          {"cells", cmmn::cell_method_name(r.cells)},
          {"sampler", MyMCMC::sampler_name(r.sampler)},
          {"sampler_note", r.sampler_note},
          {"chain_length", r.chain_length},
          {"ml", r.ml.has_value()}}},
        {"adaptive",
         {{"trials", r.trials.size()},
          {"settled", r.tuning_settled},
          {"final_scales", {{"rho", r.sgm_rho}, {"Cx", r.sgmCx}, {"Cy", r.sgmCy}}}}},
        {"chains", chains},
        {"parameters", parameters},
        {"drawings", drawings},
        {"warnings", r.warnings},
    };
    // The key is present in either case, with null when no maximum-likelihood analysis was run.
    doc["ml"] = r.ml ? ml::ml_json(*r.ml) : nullptr;
    // Paths are bytes, not necessarily UTF-8 (a folder name written in another
    // encoding): bytes that are not UTF-8 become U+FFFD rather than an exception.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Writes one line per kept draw, chain after chain. The header has 1 + (Kx - 1) + (Ky - 1)
// parameter columns, and each chain must hold its parameters in that number and order. For Kx = 3
// and Ky = 2 it reads chain,iteration,rho,Cx0,Cx1,Cy0.
std::string draws_csv(const RunResult& r)
{
    std::string out = "chain,iteration,rho";
    for (int k = 0; k < r.Kx - 1; ++k) {
        out += ",Cx" + std::to_string(k);
    }
    for (int h = 0; h < r.Ky - 1; ++h) {
        out += ",Cy" + std::to_string(h);
    }
    out += "\n";
    char buf[40];
    auto add = [&](double v) {
        // Seventeen significant digits are enough to read back exactly the same double. The
        // longest such number, with its comma, sign and exponent, stays well within the 40 bytes.
        std::snprintf(buf, sizeof buf, ",%.17g", v);
        out += buf;
    };
    for (std::size_t c = 0; c < r.draws.chains.size(); ++c) {
        const ChainDraws& d = r.draws.chains[c];
        for (int t = 0; t < d.iterations(); ++t) {
            // Chains are numbered from 0, as in the JSON, but iterations from 1.
            out += std::to_string(c) + "," + std::to_string(t + 1);
            for (int p = 0; p < d.parameters(); ++p) {
                add(d(t, p));
            }
            out += "\n";
        }
    }
    return out;
}

}  // namespace polychoric
