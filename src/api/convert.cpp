/*
 * Carries results between the core's types and the plain types of the API, in both directions. A
 * finished run is flattened by pair_result, and core_run builds the run again from that result and
 * a PairSource, which supplies the file, the names, the warnings and the drawings the result has
 * no room for. The two must agree on every layout: counts row by row, draws by chain, then
 * iteration, then parameter, and per-parameter lists as rho, the x thresholds, the y thresholds.
 * Matrix tables and pair records also go both ways, while the eigenvalue check, the repair and the
 * summary only go out. Enums and encodings travel as text or as the API's own enum, so each needs
 * its inverse here.
 */
#include "api/detail/convert.hpp"

#include <span>
#include <string_view>

#include "api/detail/core.hpp"
#include "app/results_export.hpp"
#include "ml/ml_report.hpp"

namespace polychoric::api::detail {

namespace {

// The inverse of ml::status_name, found by trying each status in the list. A status added to the
// enum has to be added here too, or core_ml throws on results that ml_result wrote without
// trouble.
ml::Status status_named(const std::string& name)
{
    for (const ml::Status s : {ml::Status::Converged, ml::Status::Boundary, ml::Status::NotConverged,
                               ml::Status::Invalid, ml::Status::Failed}) {
        if (name == ml::status_name(s)) {
            return s;
        }
    }
    throw InternalError("internal error: no maximum-likelihood status is called \"" + name + "\"");
}

// The inverse of io::encoding_label, by the same search. An encoding missing from the list can
// still be written by set_items, but core_table then throws on it.
io::TextEncoding encoding_labelled(const std::string& label)
{
    for (const io::TextEncoding e : {io::TextEncoding::Cp932, io::TextEncoding::Utf8, io::TextEncoding::Utf16LE,
                                     io::TextEncoding::Utf16BE, io::TextEncoding::Latin1}) {
        if (label == io::encoding_label(e)) {
            return e;
        }
    }
    throw InternalError("internal error: no text encoding is labelled \"" + label + "\"");
}

// There is no default case, so a compiler that checks switches over enums can point out a status
// added later. Refused leaves the switch for the last return, which also gives the function a
// value on every path.
PairStatus status_of(matrix::PairStatus s)
{
    switch (s) {
    case matrix::PairStatus::Done:
        return PairStatus::Done;
    case matrix::PairStatus::Skipped:
        return PairStatus::Skipped;
    case matrix::PairStatus::Refused:
        break;
    }
    return PairStatus::Refused;
}

// Must stay the exact inverse of status_of, as records go out by one and come back by the other.
matrix::PairStatus core_status(PairStatus s)
{
    switch (s) {
    case PairStatus::Done:
        return matrix::PairStatus::Done;
    case PairStatus::Skipped:
        return matrix::PairStatus::Skipped;
    case PairStatus::Refused:
        break;
    }
    return matrix::PairStatus::Refused;
}

}  // namespace

// The nested two-step fit becomes the twostep_ fields, and the optional test becomes has_test with
// five figures. A field forgotten here still compiles and keeps its default, so a new one has to
// be added both here and in core_ml.
MlResult ml_result(const ml::MlResult& m)
{
    MlResult r;
    r.status = ml::status_name(m.status);
    r.message = m.message;
    r.rho = m.rho;
    r.se_rho = m.se_rho;
    r.a = m.a;
    r.b = m.b;
    r.se_a = m.se_a;
    r.se_b = m.se_b;
    r.covariance = m.covariance;
    r.loglik = m.loglik;
    r.gradient_norm = m.gradient_norm;
    r.gradient_tolerance = m.gradient_tolerance;
    r.iterations = m.iterations;
    r.twostep_status = ml::status_name(m.twostep.status);
    r.twostep_message = m.twostep.message;
    r.twostep_rho = m.twostep.rho;
    r.twostep_se = m.twostep.se_rho;
    r.twostep_a = m.twostep.a;
    r.twostep_b = m.twostep.b;
    r.twostep_iterations = m.twostep.iterations;
    // Without a test the five figures keep their defaults, so has_test must be looked at before
    // them. The reason is in test_message, which is copied either way.
    if (m.test) {
        r.has_test = true;
        r.df = m.test->df;
        r.G2 = m.test->G2;
        r.X2 = m.test->X2;
        r.p_G2 = m.test->p_G2;
        r.p_X2 = m.test->p_X2;
    }
    r.test_message = m.test_message;
    return r;
}

// Undoes ml_result. Both status texts must be ones that ml::status_name gives; an empty one
// throws, which is why core_run calls this only when there is a status.
ml::MlResult core_ml(const MlResult& r)
{
    ml::MlResult m;
    m.status = status_named(r.status);
    m.message = r.message;
    m.rho = r.rho;
    m.se_rho = r.se_rho;
    m.a = r.a;
    m.b = r.b;
    m.se_a = r.se_a;
    m.se_b = r.se_b;
    m.covariance = r.covariance;
    m.loglik = r.loglik;
    m.gradient_norm = r.gradient_norm;
    m.gradient_tolerance = r.gradient_tolerance;
    m.iterations = r.iterations;
    m.twostep.status = status_named(r.twostep_status);
    m.twostep.message = r.twostep_message;
    m.twostep.rho = r.twostep_rho;
    m.twostep.se_rho = r.twostep_se;
    m.twostep.a = r.twostep_a;
    m.twostep.b = r.twostep_b;
    m.twostep.iterations = r.twostep_iterations;
    if (r.has_test) {
        // Filled by position, with each statistic followed by its p value. That is not the order
        // in which ml_result copies them, so take care not to swap X2 and p_G2.
        m.test = ml::NormalityTest{r.df, r.G2, r.p_G2, r.X2, r.p_X2};
    }
    m.test_message = r.test_message;
    return m;
}

// Long on purpose: every record of the run, field by field.
PairResult pair_result(const RunResult& res, const Settings& settings)
{
    PairResult out;
    out.Kx = res.Kx;
    out.Ky = res.Ky;
    out.N = res.N;
    // The codes in X and Y start at 1 and the table is stored row by row, x in rows. With Ky = 3,
    // the observation x = 2, y = 3 is counted at (2 - 1) * 3 + (3 - 1) = 5.
    out.counts.assign(static_cast<std::size_t>(res.Kx) * static_cast<std::size_t>(res.Ky), 0);
    for (std::size_t i = 0; i < res.X.size(); ++i) {
        ++out.counts[static_cast<std::size_t>(res.X[i] - 1) * static_cast<std::size_t>(res.Ky) +
                     static_cast<std::size_t>(res.Y[i] - 1)];
    }
    out.correlation = res.correlation;
    out.settings = settings;
    out.sampler = sampler_of(res.sampler);
    out.sampler_note = res.sampler_note;
    out.chain_length = res.chain_length;
    out.tuning_settled = res.tuning_settled;
    // Only the number of trials goes out, not what each one tried.
    out.adaptive_trials = static_cast<int>(res.trials.size());
    // The scales are given only if tuning trials were run, and an empty list tells core_run that
    // there are none to restore. The order is rho, the Kx - 1 x scales, then the Ky - 1 y scales.
    if (!res.trials.empty()) {
        out.proposal_scales.push_back(res.sgm_rho);
        out.proposal_scales.insert(out.proposal_scales.end(), res.sgmCx.begin(), res.sgmCx.end());
        out.proposal_scales.insert(out.proposal_scales.end(), res.sgmCy.begin(), res.sgmCy.end());
    }
    out.nan_cells = res.nan_cells;
    for (const auto& [x, y] : res.unresolved_cells) {
        // The core counts cells from 0 and the API from 1, so cell (0, 2) goes out as (1, 3).
        // core_run takes the 1 off again.
        out.unresolved_cells.emplace_back(x + 1, y + 1);
    }
    out.converged = all_pass(res.diagnostics);
    // Summaries and diagnostics run in parallel, the k-th of each belonging to the same parameter.
    // The checked at() throws if there are fewer diagnostics than summaries.
    for (std::size_t k = 0; k < res.summaries.size(); ++k) {
        const ParameterSummary& s = res.summaries.at(k);
        const Diagnostics& d = res.diagnostics.at(k).d;
        ParameterResult p;
        p.name = s.name;
        p.mean = s.mean;
        p.median = s.median;
        // The standard deviation is the one from the diagnostics, whereas the mean, the median and
        // the quantiles come from the summary.
        p.sd = d.sd;
        p.q025 = s.lower;
        p.q25 = s.Q1;
        p.q75 = s.Q3;
        p.q975 = s.upper;
        p.rhat = d.rhat;
        p.ess_bulk = d.ess_bulk;
        p.ess_tail = d.ess_tail;
        p.mcse_mean = d.mcse_mean;
        p.converged = diagnostics_pass(d);
        out.parameters.push_back(std::move(p));
    }
    // With no fit, out.ml is left as constructed; core_run takes an empty status to mean that.
    if (res.ml) {
        out.ml = ml_result(*res.ml);
    }

    Draws& d = out.draws;
    d.chains = static_cast<int>(res.draws.chains.size());
    d.iterations = res.draws.iterations();
    d.parameters = res.draws.parameters();
    // One flat array: the draw of parameter p at iteration t of chain c is at (c * iterations + t)
    // * parameters + p. With 100 iterations and 4 parameters, c = 1, t = 2, p = 3 is at 102 * 4 +
    // 3 = 411. This holds only if all chains have the same length, since one iteration count is
    // stored for them all.
    d.values.reserve(static_cast<std::size_t>(d.chains) * static_cast<std::size_t>(d.iterations) *
                     static_cast<std::size_t>(d.parameters));
    for (const polychoric::ChainDraws& c : res.draws.chains) {
        for (int t = 0; t < c.iterations(); ++t) {
            for (int p = 0; p < c.parameters(); ++p) {
                d.values.push_back(c(t, p));
            }
        }
    }
    for (const ChainMoves& c : res.chains) {
        ChainResult chain;
        // The accepted moves use the layout of the proposal scales: rho first, then x, then y.
        chain.walk_accepted.push_back(c.cnt_rho);
        chain.walk_accepted.insert(chain.walk_accepted.end(), c.cntCx.begin(), c.cntCx.end());
        chain.walk_accepted.insert(chain.walk_accepted.end(), c.cntCy.begin(), c.cntCy.end());
        chain.walk_sweeps = c.walk_sweeps;
        chain.independence_proposed = c.independence_proposed;
        chain.independence_accepted = c.independence_accepted;
        out.chains.push_back(std::move(chain));
    }
    const AcceptanceRates rates = acceptance_rates(res.chains);
    out.acceptance_independence = rates.independence;
    out.acceptance_walk = rates.walk;
    out.text = summary_table(res, res.diagnostics);
    if (res.ml) {
        out.text += "\n" + ml::ml_text(*res.ml);
    }
    return out;
}

// The pass verdict is not carried back, as diagnostics_pass can work it out again from these
// figures.
ParameterDiagnostics core_diagnostics(const ParameterResult& p)
{
    Diagnostics d;
    d.rhat = p.rhat;
    d.ess_bulk = p.ess_bulk;
    d.ess_tail = p.ess_tail;
    d.mcse_mean = p.mcse_mean;
    d.sd = p.sd;
    return ParameterDiagnostics{p.name, d};
}

// Long on purpose: the way back, record by record.
RunResult core_run(const PairResult& r, const PairSource& source)
{
    // What comes back is equivalent to the first run for reporting, but not identical: the order
    // of the observations and the content of the tuning trials are gone.
    RunResult res;
    res.input_path = source.file;
    res.report_path = source.report;
    res.Kx = r.Kx;
    res.Ky = r.Ky;
    res.N = r.N;
    res.x_name = source.x_name;
    res.y_name = source.y_name;
    // Each count is unrolled into that many observations, grouped by cell. A count of 3 at k = 1,
    // h = 0 adds 2, 2, 2 to X and 1, 1, 1 to Y. X and Y grow by the same n, so they stay paired.
    for (int k = 0; k < r.Kx; ++k) {
        for (int h = 0; h < r.Ky; ++h) {
            const long long n = r.counts.at(static_cast<std::size_t>(k) * static_cast<std::size_t>(r.Ky) +
                                            static_cast<std::size_t>(h));
            res.X.insert(res.X.end(), static_cast<std::size_t>(n), k + 1);
            res.Y.insert(res.Y.end(), static_cast<std::size_t>(n), h + 1);
        }
    }
    res.correlation = r.correlation;
    // The warnings are put together in a fixed order: input, NaN cells, unresolved cells, drawing.
    // The two in the middle are worded anew from the count and the cells, because the result holds
    // those and not the sentences.
    res.warnings = source.input_warnings;
    if (r.nan_cells > 0) {
        res.warnings.push_back(nan_cells_warning(r.nan_cells));
    }
    // The cells have to be back in the core's count from 0 before the warning below is worded from
    // them.
    for (const auto& [x, y] : r.unresolved_cells) {
        res.unresolved_cells.emplace_back(x - 1, y - 1);
    }
    if (!res.unresolved_cells.empty()) {
        res.warnings.push_back(unresolved_cells_warning(res.unresolved_cells));
    }
    res.warnings.insert(res.warnings.end(), source.drawing_warnings.begin(), source.drawing_warnings.end());
    // These trials are default-constructed. Only their number, and whether there are any, means
    // something.
    res.trials.resize(static_cast<std::size_t>(r.adaptive_trials));
    res.tuning_settled = r.tuning_settled;
    // With Kx = 3 and Ky = 4 the list is rho at 0, x at 1 and 2, y at 3, 4 and 5, so y starts at
    // index Kx. A list that is too short throws from at().
    if (!r.proposal_scales.empty()) {
        const auto at = [&](int p) { return r.proposal_scales.at(static_cast<std::size_t>(p)); };
        res.sgm_rho = at(0);
        for (int k = 0; k < r.Kx - 1; ++k) {
            res.sgmCx.push_back(at(1 + k));
        }
        for (int h = 0; h < r.Ky - 1; ++h) {
            res.sgmCy.push_back(at(r.Kx + h));
        }
    }
    const Draws& d = r.draws;
    // The flat draws carry no names, so they are made again from the table's size; their order has
    // to match the order of the parameters in each draw.
    res.draws.names = table_parameter_names(r.Kx, r.Ky);
    for (int c = 0; c < d.chains; ++c) {
        polychoric::ChainDraws draws(d.parameters);
        draws.reserve(d.iterations);
        for (int t = 0; t < d.iterations; ++t) {
            // Takes the slice of one iteration out of the flat array, by the index rule of
            // pair_result. subspan does not check its range, so values must hold chains *
            // iterations * parameters numbers.
            draws.keep(std::span<const double>(d.values).subspan(
                (static_cast<std::size_t>(c) * static_cast<std::size_t>(d.iterations) + static_cast<std::size_t>(t)) *
                    static_cast<std::size_t>(d.parameters),
                static_cast<std::size_t>(d.parameters)));
        }
        res.draws.chains.push_back(std::move(draws));
        ChainMoves chain;
        // Needs one ChainResult for each chain of draws; a missing one throws.
        const ChainResult& moved = r.chains.at(static_cast<std::size_t>(c));
        const auto accepted = [&](int p) { return static_cast<int>(moved.walk_accepted.at(static_cast<std::size_t>(p))); };
        chain.cnt_rho = accepted(0);
        for (int k = 0; k < r.Kx - 1; ++k) {
            chain.cntCx.push_back(accepted(1 + k));
        }
        for (int h = 0; h < r.Ky - 1; ++h) {
            chain.cntCy.push_back(accepted(r.Kx + h));
        }
        chain.walk_sweeps = moved.walk_sweeps;
        chain.independence_proposed = moved.independence_proposed;
        chain.independence_accepted = moved.independence_accepted;
        res.chains.push_back(std::move(chain));
    }
    for (const ParameterResult& p : r.parameters) {
        // Filled by position: the quartiles surround the median, and the outer quantiles come last
        // as lower and upper.
        res.summaries.push_back(ParameterSummary{p.name, p.mean, p.q25, p.median, p.q75, p.q025, p.q975});
        res.diagnostics.push_back(core_diagnostics(p));
    }
    for (const PairSource::Drawing& drawing : source.drawings) {
        res.drawings.push_back(Drawing{drawing.bandwidth, drawing.mode});
    }
    res.cells = core_cells(r.settings.cells);
    res.sampler = core_sampler(r.sampler);
    res.sampler_note = r.sampler_note;
    res.chain_length = r.chain_length;
    // An empty status stands for a run without a fit. Passing it to core_ml would throw instead.
    if (!r.ml.status.empty()) {
        res.ml = core_ml(r.ml);
    }
    res.nan_cells = r.nan_cells;
    return res;
}

// A pair's record between the core's type and the API's, which have the same
// fields by the same names; the status is each side's own enum.
template <class To, class From>
void copy_record(To& o, const From& r)
{
    // One template serves both directions, so a field is added in one place but must exist in both
    // types. One left out here is silently lost on the way. The status is not copied, so each
    // caller has to set it afterwards.
    o.index = r.index;
    o.kind = r.kind;
    o.i = r.i;
    o.j = r.j;
    o.x_name = r.x_name;
    o.y_name = r.y_name;
    o.N = r.N;
    o.Kx = r.Kx;
    o.Ky = r.Ky;
    o.x_codes = r.x_codes;
    o.y_codes = r.y_codes;
    o.reason = r.reason;
    o.notes = r.notes;
    o.mean = r.mean;
    o.median = r.median;
    o.sd = r.sd;
    o.q025 = r.q025;
    o.q975 = r.q975;
    o.rhat = r.rhat;
    o.ess_bulk = r.ess_bulk;
    o.ess_tail = r.ess_tail;
    o.worst_rhat = r.worst_rhat;
    o.worst_rhat_name = r.worst_rhat_name;
    o.min_ess = r.min_ess;
    o.min_ess_name = r.min_ess_name;
    o.converged = r.converged;
    o.tuning_settled = r.tuning_settled;
    o.sampler = r.sampler;
    o.sampler_note = r.sampler_note;
    o.chain_length = r.chain_length;
    o.acceptance_independence = r.acceptance_independence;
    o.acceptance_walk = r.acceptance_walk;
    o.ml_status = r.ml_status;
    o.ml_message = r.ml_message;
    o.ml_rho = r.ml_rho;
    o.ml_se = r.ml_se;
    o.G2 = r.G2;
    o.X2 = r.X2;
    o.df = r.df;
    o.p_G2 = r.p_G2;
    o.p_X2 = r.p_X2;
    o.twostep_rho = r.twostep_rho;
    o.twostep_se = r.twostep_se;
    o.warnings = r.warnings;
}

// Texts are copied between the two sides untranslated, so this constant has to read the same on
// both. The string_views make the comparison one of characters, not of pointers.
static_assert(std::string_view(kNoPosterior) == std::string_view(matrix::kNoPosterior));

PairRecord record_of(const matrix::PairRecord& r)
{
    PairRecord o;
    copy_record(o, r);
    o.status = status_of(r.status);
    return o;
}

matrix::PairRecord core_record(const PairRecord& r)
{
    matrix::PairRecord o;
    copy_record(o, r);
    o.status = core_status(r.status);
    return o;
}

// Clears the items first, so that a result already filled is overwritten and not added to. The
// rest of the result, such as its pairs and summary, is left alone.
void set_items(MatrixResult& out, const matrix::ItemsTable& table)
{
    out.items.clear();
    for (const matrix::Item& item : table.items) {
        out.items.push_back(
            ItemResult{item.name, item.column, item.skipped, item.codes, item.answered, item.continuous});
    }
    out.respondents = table.respondents;
    out.notes = table.notes;
    out.item_warnings = table.warnings;
    out.encoding = io::encoding_label(table.encoding);
    out.separator = table.separator;
}

// Undoes set_items field by field. Throws InternalError if the encoding is not a label that
// encoding_labelled knows.
matrix::ItemsTable core_table(const MatrixResult& r)
{
    matrix::ItemsTable t;
    t.separator = r.separator;
    t.encoding = encoding_labelled(r.encoding);
    t.respondents = r.respondents;
    for (const ItemResult& item : r.items) {
        matrix::Item i;
        i.name = item.name;
        i.column = item.column;
        i.skipped = item.skipped;
        i.codes = item.codes;
        i.answered = item.answered;
        i.continuous = item.continuous;
        t.items.push_back(std::move(i));
    }
    t.notes = r.notes;
    t.warnings = r.item_warnings;
    return t;
}

EigenCheck eigen_of(const matrix::EigenCheck& e)
{
    // Filled by position, so the order here must follow the declaration of the API's type.
    return EigenCheck{e.items, e.left_out, e.eigenvalues, e.smallest, e.tolerance, e.positive_definite};
}

MatrixRepair repair_of(const matrix::MatrixRepair& r)
{
    MatrixRepair o;
    o.attempted = r.attempted;
    o.made = r.made;
    o.problem = r.problem;
    o.min_eigenvalue = r.min_eigenvalue;
    o.items = r.items;
    o.matrix = r.matrix;
    o.filled = r.filled;
    o.smallest_eigenvalue = r.smallest_eigenvalue;
    o.largest_change = r.largest_change;
    o.largest_i = r.largest_i;
    o.largest_j = r.largest_j;
    o.change_in_sds = r.change_in_sds;
    o.method = r.method;
    o.iterations = r.iterations;
    o.converged = r.converged;
    o.complementarity = r.complementarity;
    o.dual_infeasibility = r.dual_infeasibility;
    return o;
}

// The counts are copied as they stand, not recounted from the pairs; the two nested records go
// through their own converters.
MatrixSummary summary_of(const matrix::MatrixSummary& s)
{
    MatrixSummary o;
    o.items = s.items;
    o.items_skipped = s.items_skipped;
    o.pairs = s.pairs;
    o.done = s.done;
    o.skipped = s.skipped;
    o.refused = s.refused;
    o.not_converged = s.not_converged;
    o.rho_not_converged = s.rho_not_converged;
    o.unsettled = s.unsettled;
    o.ml_missing = s.ml_missing;
    o.nan_cells = s.nan_cells;
    o.independence_ml = s.independence_ml;
    o.independence_pilot = s.independence_pilot;
    o.walk_fallback = s.walk_fallback;
    o.walk_low_acceptance = s.walk_low_acceptance;
    o.walk = s.walk;
    o.model_walk = s.model_walk;
    o.polyserial = s.polyserial;
    o.pearson = s.pearson;
    o.extended = s.extended;
    o.longest_chain = s.longest_chain;
    o.posterior = s.posterior;
    o.eigen = eigen_of(s.eigen);
    o.repair = repair_of(s.repair);
    return o;
}

}  // namespace polychoric::api::detail
