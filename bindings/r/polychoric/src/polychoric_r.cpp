// The R interface: thin conversions between R values and the library's plain
// values (src/api alone).
// Nothing here writes to stdout or stderr directly or ends the process;
// progress goes through R's own console functions, errors reach R as
// conditions (Rcpp turns a C++ exception into an R error), and nothing draws
// from R's random numbers (the exports say rng = false).
#include "api/bvn.hpp"
#include "api/data.hpp"
#include "api/matrix.hpp"
#include "api/ml.hpp"
#include "api/pair.hpp"
#include "api/progress_line.hpp"
#include "nearest_r.hpp"

// Rcpp without its modules and sugar, which this file does not use: a third of
// its compile time.
#include <Rcpp/Lightest>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// NaN (not available) becomes NA, what R users test with is.na().
double value(double x) { return std::isnan(x) ? NA_REAL : x; }

// Passes each element through value(), so a NaN inside a vector reaches R as NA just as a single
// figure does. An empty input gives a numeric vector of length 0, not NULL.
Rcpp::NumericVector values(const std::vector<double>& v)
{
    Rcpp::NumericVector out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        out[static_cast<R_xlen_t>(i)] = value(v[i]);
    }
    return out;
}

}  // namespace

// [[Rcpp::export(.bvn_cdf)]]
Rcpp::NumericVector bvn_cdf_impl(const Rcpp::NumericVector& h, const Rcpp::NumericVector& k,
                                 const Rcpp::NumericVector& rho)
{
    // The R wrapper has made the three lengths equal.
    Rcpp::NumericVector out(h.size());
    for (R_xlen_t i = 0; i < h.size(); ++i) {
        out[i] = polychoric::api::bvn_cdf(h[i], k[i], rho[i]);
    }
    return out;
}

// [[Rcpp::export(.ml_table)]]
Rcpp::List ml_table_impl(const Rcpp::IntegerMatrix& table)
{
    // The R wrapper has checked the counts: whole, non-negative, not NA.
    std::vector<long long> counts;
    counts.reserve(static_cast<std::size_t>(table.nrow()) * static_cast<std::size_t>(table.ncol()));
    for (int k = 0; k < table.nrow(); ++k) {
        for (int h = 0; h < table.ncol(); ++h) {
            counts.push_back(table(k, h));
        }
    }
    const polychoric::api::MlResult r = polychoric::api::ml_table(table.nrow(), table.ncol(), counts);
    if (r.status == "invalid") {
        throw std::invalid_argument(r.message);
    }

    const Rcpp::List twostep = Rcpp::List::create(
        Rcpp::Named("rho") = value(r.twostep_rho), Rcpp::Named("se") = value(r.twostep_se),
        Rcpp::Named("thresholds_x") = values(r.twostep_a), Rcpp::Named("thresholds_y") = values(r.twostep_b),
        Rcpp::Named("status") = r.twostep_status, Rcpp::Named("message") = r.twostep_message);
    SEXP test = R_NilValue;
    if (r.has_test) {
        test = Rcpp::List::create(Rcpp::Named("G2") = value(r.G2), Rcpp::Named("X2") = value(r.X2),
                                  Rcpp::Named("df") = r.df, Rcpp::Named("p_G2") = value(r.p_G2),
                                  Rcpp::Named("p_X2") = value(r.p_X2));
    }
    // The names of the "ml" object of the programs' JSON document.
    return Rcpp::List::create(
        Rcpp::Named("rho") = value(r.rho), Rcpp::Named("se") = value(r.se_rho),
        Rcpp::Named("thresholds_x") = values(r.a), Rcpp::Named("se_x") = values(r.se_a),
        Rcpp::Named("thresholds_y") = values(r.b), Rcpp::Named("se_y") = values(r.se_b),
        Rcpp::Named("loglik") = value(r.loglik), Rcpp::Named("gradient_norm") = value(r.gradient_norm),
        Rcpp::Named("iterations") = r.iterations, Rcpp::Named("status") = r.status,
        Rcpp::Named("message") = r.message, Rcpp::Named("twostep") = twostep, Rcpp::Named("test") = test,
        Rcpp::Named("test_message") = r.test_message.empty() ? R_NilValue : Rcpp::wrap(r.test_message));
}

namespace {

namespace api = polychoric::api;

Rcpp::NumericMatrix square(const api::SquareMatrix& m)
{
    const int n = static_cast<int>(m.size());
    Rcpp::NumericMatrix out(n, n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            out(i, j) = value(m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
        }
    }
    return out;
}

// The counterpart of square() for element types that have no NaN, so nothing goes through value().
// Out appears only as the return type and cannot be deduced, which is why the callers spell out
// both template arguments.
template <class T, class Out>
Out square_of(const std::vector<std::vector<T>>& m)
{
    const int n = static_cast<int>(m.size());
    Out out(n, n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            out(i, j) = m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
        }
    }
    return out;
}

// The library's texts are UTF-8 (item names included): marked so, R shows
// them right in any locale.
SEXP utf8(const std::string& s) { return Rf_mkCharLenCE(s.data(), static_cast<int>(s.size()), CE_UTF8); }

// Each string becomes one element, line breaks inside it included. The elements are set through
// utf8() because assigning a std::string directly would leave them without the UTF-8 mark.
Rcpp::CharacterVector utf8_lines(const std::vector<std::string>& lines)
{
    Rcpp::CharacterVector out(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SET_STRING_ELT(out, static_cast<R_xlen_t>(i), utf8(lines[i]));
    }
    return out;
}

std::vector<std::string> strings(const Rcpp::CharacterVector& v)
{
    std::vector<std::string> out;
    for (R_xlen_t j = 0; j < v.size(); ++j) {
        out.emplace_back(Rf_translateCharUTF8(STRING_ELT(v, j)));
    }
    return out;
}

// What R calls the type of v, for a message.
std::string class_name(SEXP v)
{
    const Rcpp::RObject o(v);
    if (o.hasAttribute("class")) {
        const Rcpp::CharacterVector cls = o.attr("class");
        std::string out;
        for (R_xlen_t k = 0; k < cls.size(); ++k) {
            out += (k ? "/" : "") + std::string(CHAR(STRING_ELT(cls, k)));
        }
        return out;
    }
    return Rf_type2char(TYPEOF(v));
}

// One R vector as the library's data rule takes it: every decision (what is
// a code, what is refused) is the rule's, in api/data.hpp.
api::Column column_of(SEXP v)
{
    using Kind = api::Column::Kind;
    api::Column c;
    const R_xlen_t n = Rf_xlength(v);
    constexpr double na = std::numeric_limits<double>::quiet_NaN();
    if (Rf_isFactor(v)) {
        c.kind = Rf_inherits(v, "ordered") ? Kind::Ordered : Kind::Unordered;
        c.levels = strings(Rf_getAttrib(v, R_LevelsSymbol));
        const int* x = INTEGER(v);
        for (R_xlen_t i = 0; i < n; ++i) {
            c.values.push_back(x[i] == NA_INTEGER ? na : x[i]);
        }
        return c;
    }
    // Numbers that stand for something else than a count of anything.
    for (const char* cls : {"Date", "POSIXt", "difftime", "integer64", "hms"}) {
        if (Rf_inherits(v, cls)) {
            c.kind = Kind::Other;
            c.example = class_name(v);
            return c;
        }
    }
    switch (TYPEOF(v)) {
    case LGLSXP: {
        c.kind = Kind::Logical;
        const int* x = LOGICAL(v);
        for (R_xlen_t i = 0; i < n; ++i) {
            c.values.push_back(x[i] == NA_LOGICAL ? na : x[i]);
        }
        return c;
    }
    case INTSXP: {
        const int* x = INTEGER(v);
        for (R_xlen_t i = 0; i < n; ++i) {
            c.values.push_back(x[i] == NA_INTEGER ? na : x[i]);
        }
        return c;
    }
    case REALSXP: {
        // NA and NaN are both no answer (is.na); Inf is left to the rule.
        const double* x = REAL(v);
        c.values.assign(x, x + n);
        return c;
    }
    case STRSXP:
        // Text without any answer is a column without answers.
        for (R_xlen_t i = 0; i < n; ++i) {
            if (STRING_ELT(v, i) != NA_STRING) {
                c.kind = Kind::Text;
                c.example = Rf_translateCharUTF8(STRING_ELT(v, i));
                c.example_row = i;
                return c;
            }
        }
        c.values.assign(static_cast<std::size_t>(n), na);
        return c;
    default:
        c.kind = Kind::Other;
        c.example = class_name(v);
        return c;
    }
}

api::Settings settings_of(const std::string& cells, const std::string& sampler, bool ml, int threads, double seed)
{
    api::Settings s;
    if (cells == "quadrature") {
        s.cells = api::CellMethod::Quadrature;
    } else if (cells == "closed-form") {
        s.cells = api::CellMethod::ClosedForm;
    } else {
        throw api::InputError("cells is \"" + cells + "\"; expected \"closed-form\" or \"quadrature\"");
    }
    if (sampler == "walk") {
        s.sampler = api::SamplerKind::Walk;
    } else if (sampler == "independence") {
        s.sampler = api::SamplerKind::Independence;
    } else {
        throw api::InputError("sampler is \"" + sampler + "\"; expected \"independence\" or \"walk\"");
    }
    s.ml = ml;
    // 0: one per core. One thread asks for a pair's chains on the calling
    // run's one worker.
    s.threads = threads;
    s.chain_threads = threads != 1;
    // NA: the programs' own streams; the R wrapper has checked the seed is whole.
    if (!ISNAN(seed)) {
        s.first_stream = api::seed_streams(static_cast<long long>(seed));
    }
    return s;
}

// The run's events, on R's main thread: every one (the run sends one at least
// every tenth of a second) looks at R's interrupts, so that Ctrl-C stops the
// run; Rcpp's InterruptedException travels through the run, which stops
// every thread and rethrows it, and Rcpp's wrapper makes it R's interrupt.
// With show, the packages' progress display on R's console.
class Console {
public:
    Console(bool show, bool live, const std::string& who, const api::Settings& s)
        : show_(show),
          line_(who, live, s.cells == api::CellMethod::Quadrature || s.sampler == api::SamplerKind::Walk, s.chains),
          start_(std::chrono::steady_clock::now())
    {}
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    ~Console()
    {
        if (show_) {
            write(line_.finish());
        }
    }

    void operator()(const api::Progress& p)
    {
        Rcpp::checkUserInterrupt();
        if (show_) {
            const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start_;
            write(line_.update(p, t.count()));
        }
    }

private:
    static void write(const std::string& text)
    {
        if (!text.empty()) {
            REprintf("%s", text.c_str());
        }
    }

    bool show_;
    api::ProgressLine line_;
    std::chrono::steady_clock::time_point start_;
};

// The library's errors as R errors; the caller's interrupt passes as it is.
template <class F>
auto translated(const char* who, F&& run)
{
    // The callable holds the settings, the run and the building of the result, so errors from any
    // of these get the same prefix. Exception types not caught below pass through unchanged.
    try {
        return run();
    } catch (const api::InputError& e) {
        // The prefix names the R function the user called. The false keeps the C++ export's own
        // call out of the R condition.
        throw Rcpp::exception((std::string(who) + ": " + e.what()).c_str(), false);
    } catch (const api::InternalError& e) {
        throw Rcpp::exception(
            (std::string(who) + ": internal error of the polychoric library (please report it): " + e.what()).c_str(),
            false);
    }
}

std::vector<int> missing_of(const Rcpp::NumericVector& missing)
{
    return api::missing_codes(std::vector<double>(missing.begin(), missing.end()));
}

// The items of a data frame under the data rule: its columns, their names,
// the items wanted (NULL: every column), the continuous columns by name.
api::ItemsInput items_of(const Rcpp::List& data, const Rcpp::CharacterVector& names, const Rcpp::RObject& items,
                         const Rcpp::NumericVector& missing, const Rcpp::RObject& continuous = R_NilValue)
{
    std::vector<api::Column> columns;
    for (R_xlen_t j = 0; j < data.size(); ++j) {
        columns.push_back(column_of(data[j]));
    }
    std::optional<std::vector<std::string>> wanted;
    if (!items.isNULL()) {
        wanted = strings(Rcpp::CharacterVector(items));
    }
    std::vector<std::string> measured;
    if (!continuous.isNULL()) {
        measured = strings(Rcpp::CharacterVector(continuous));
    }
    return api::items_input(strings(names), columns, wanted, missing_of(missing), {}, {}, measured);
}

Rcpp::List pair_list(const api::PairData& data, const api::PairResult& r)
{
    const std::size_t np = r.parameters.size();
    Rcpp::CharacterVector name(np);
    Rcpp::NumericVector mean(np), median(np), sd(np), q025(np), q25(np), q75(np), q975(np), rhat(np),
        ess_bulk(np), ess_tail(np), mcse(np);
    Rcpp::LogicalVector converged(np);
    for (std::size_t k = 0; k < np; ++k) {
        const api::ParameterResult& p = r.parameters[k];
        const auto i = static_cast<R_xlen_t>(k);
        name[i] = p.name;
        mean[i] = value(p.mean);
        median[i] = value(p.median);
        sd[i] = value(p.sd);
        q025[i] = value(p.q025);
        q25[i] = value(p.q25);
        q75[i] = value(p.q75);
        q975[i] = value(p.q975);
        rhat[i] = value(p.rhat);
        ess_bulk[i] = value(p.ess_bulk);
        ess_tail[i] = value(p.ess_tail);
        mcse[i] = value(p.mcse_mean);
        converged[i] = p.converged;
    }
    const Rcpp::List summary = Rcpp::List::create(
        Rcpp::Named("parameter") = name, Rcpp::Named("mean") = mean, Rcpp::Named("median") = median,
        Rcpp::Named("sd") = sd, Rcpp::Named("q2.5") = q025, Rcpp::Named("q25") = q25, Rcpp::Named("q75") = q75,
        Rcpp::Named("q97.5") = q975, Rcpp::Named("rhat") = rhat, Rcpp::Named("ess_bulk") = ess_bulk,
        Rcpp::Named("ess_tail") = ess_tail, Rcpp::Named("mcse_mean") = mcse,
        Rcpp::Named("converged") = converged);

    // Chain after chain, iteration after iteration; the wrapper adds the
    // draws' .chain, .iteration and .draw.
    const api::Draws& d = r.draws;
    const int rows = d.chains * d.iterations;
    Rcpp::NumericMatrix draws(rows, d.parameters);
    for (int c = 0; c < d.chains; ++c) {
        for (int t = 0; t < d.iterations; ++t) {
            for (int k = 0; k < d.parameters; ++k) {
                draws(c * d.iterations + t, k) = d.at(c, t, k);
            }
        }
    }

    const api::MlResult& m = r.ml;
    SEXP test = R_NilValue;
    if (m.has_test) {
        test = Rcpp::List::create(Rcpp::Named("G2") = value(m.G2), Rcpp::Named("X2") = value(m.X2),
                                  Rcpp::Named("df") = m.df, Rcpp::Named("p_G2") = value(m.p_G2),
                                  Rcpp::Named("p_X2") = value(m.p_X2));
    }
    SEXP ml_block = R_NilValue;
    if (!m.status.empty()) {
        ml_block = Rcpp::List::create(
            Rcpp::Named("rho") = value(m.rho), Rcpp::Named("se") = value(m.se_rho),
            Rcpp::Named("thresholds_x") = values(m.a), Rcpp::Named("se_x") = values(m.se_a),
            Rcpp::Named("thresholds_y") = values(m.b), Rcpp::Named("se_y") = values(m.se_b),
            Rcpp::Named("loglik") = value(m.loglik), Rcpp::Named("status") = m.status,
            Rcpp::Named("message") = m.message,
            Rcpp::Named("twostep") = Rcpp::List::create(Rcpp::Named("rho") = value(m.twostep_rho),
                                                        Rcpp::Named("se") = value(m.twostep_se)),
            Rcpp::Named("test") = test, Rcpp::Named("test_message") = m.test_message);
    }

    const api::Settings& rs = r.settings;
    const Rcpp::List settings = Rcpp::List::create(
        Rcpp::Named("cells") = rs.cells == api::CellMethod::Quadrature ? "quadrature" : "closed-form",
        Rcpp::Named("sampler") = r.sampler == api::SamplerKind::Walk ? "walk" : "independence",
        Rcpp::Named("sampler_note") = r.sampler_note, Rcpp::Named("chains") = rs.chains,
        Rcpp::Named("iterations") = rs.iterations, Rcpp::Named("chain_length") = r.chain_length,
        Rcpp::Named("burn_in") = rs.burn_in, Rcpp::Named("max_length_factor") = rs.max_length_factor,
        Rcpp::Named("adaptive_iterations") = rs.adaptive_iterations,
        Rcpp::Named("max_adaptive_trials") = rs.max_adaptive_trials,
        Rcpp::Named("initial_scale") = rs.initial_scale,
        Rcpp::Named("first_stream") = static_cast<double>(rs.first_stream), Rcpp::Named("ml") = rs.ml,
        Rcpp::Named("acceptance_independence") = value(r.acceptance_independence),
        Rcpp::Named("acceptance_walk") = value(r.acceptance_walk),
        Rcpp::Named("tuning_settled") = r.tuning_settled);

    std::vector<std::string> warnings = data.warnings;
    warnings.insert(warnings.end(), r.warnings.begin(), r.warnings.end());
    return Rcpp::List::create(
        Rcpp::Named("summary") = summary, Rcpp::Named("ml") = ml_block, Rcpp::Named("draws") = draws,
        Rcpp::Named("chains") = d.chains, Rcpp::Named("iterations") = d.iterations,
        Rcpp::Named("settings") = settings, Rcpp::Named("n") = r.N, Rcpp::Named("correlation") = value(r.correlation),
        Rcpp::Named("converged") = r.converged, Rcpp::Named("nan_cells") = static_cast<double>(r.nan_cells),
        Rcpp::Named("x_codes") = data.x_codes, Rcpp::Named("y_codes") = data.y_codes,
        Rcpp::Named("notes") = utf8_lines(data.notes), Rcpp::Named("warnings") = utf8_lines(warnings),
        Rcpp::Named("text") = utf8_lines({r.text}));
}

}  // namespace

// [[Rcpp::export(.matrix_run, rng = false)]]
Rcpp::List matrix_run(const Rcpp::List& data, const Rcpp::CharacterVector& names, const Rcpp::RObject& items,
                      const Rcpp::NumericVector& missing, const std::string& cells, const std::string& sampler,
                      bool ml, bool mcmc, int threads, double seed, bool progress, bool live,
                      const Rcpp::RObject& continuous)
{
    // data: the columns; names: theirs (the wrapper has named the unnamed);
    // items: NULL (every column) or the names wanted, in their order;
    // continuous: NULL or the names of the continuous columns.
    return translated("polychoric_matrix", [&]() {
        const api::ItemsInput in = items_of(data, names, items, missing, continuous);
        api::Settings s = settings_of(cells, sampler, ml, threads, seed);
        s.mcmc = mcmc;
        Console console(progress, live, "polychoric_matrix", s);
        const api::MatrixResult r = api::run_matrix(in, s, [&](const api::Progress& p) { console(p); });

        const std::vector<api::OutputFile> files = api::matrix_files(r, s, "data");
        Rcpp::CharacterVector texts(files.size());
        Rcpp::CharacterVector file_names(files.size());
        for (std::size_t f = 0; f < files.size(); ++f) {
            SET_STRING_ELT(texts, static_cast<R_xlen_t>(f), utf8(files[f].bytes));
            file_names[static_cast<R_xlen_t>(f)] = files[f].name;
        }
        texts.names() = file_names;

        std::vector<int> eigen_items;
        for (const int i : r.eigen.items) {
            eigen_items.push_back(i + 1);
        }
        const api::MatrixSummary& sum = r.summary;
        const Rcpp::List summary = Rcpp::List::create(
            Rcpp::Named("pairs") = sum.pairs, Rcpp::Named("done") = sum.done, Rcpp::Named("skipped") = sum.skipped,
            Rcpp::Named("refused") = sum.refused,
            Rcpp::Named("not_converged") = static_cast<int>(sum.not_converged.size()),
            Rcpp::Named("ml_missing") = sum.ml_missing,
            Rcpp::Named("text") = utf8_lines({sum.text}));
        return Rcpp::List::create(
            Rcpp::Named("items") = utf8_lines(in.names), Rcpp::Named("median") = square(r.median),
            Rcpp::Named("mean") = square(r.mean), Rcpp::Named("ml") = square(r.ml), Rcpp::Named("se") = square(r.se),
            Rcpp::Named("lower") = square(r.lower), Rcpp::Named("upper") = square(r.upper),
            Rcpp::Named("n") = square_of<int, Rcpp::IntegerMatrix>(r.n),
            Rcpp::Named("converged") = square_of<bool, Rcpp::LogicalMatrix>(r.converged),
            Rcpp::Named("eigenvalues") = values(r.eigen.eigenvalues), Rcpp::Named("eigen_items") = eigen_items,
            Rcpp::Named("positive_definite") = r.eigen.positive_definite, Rcpp::Named("summary") = summary,
            Rcpp::Named("warnings") = utf8_lines(r.warnings), Rcpp::Named("notes") = utf8_lines(r.notes),
            Rcpp::Named("files") = texts, Rcpp::Named("repair") = repair_value(r.summary.repair, in.names));
    });
}

// [[Rcpp::export(.pair_run, rng = false)]]
Rcpp::List pair_run(const Rcpp::RObject& x, const Rcpp::RObject& y, const Rcpp::RObject& counts,
                    const Rcpp::NumericVector& missing, const std::string& cells, const std::string& sampler,
                    bool ml, int threads, double seed, bool progress, bool live)
{
    // Two variables, or (x and y NULL) a table of counts as a numeric matrix.
    return translated("polychoric_pair", [&]() {
        const api::PairData data = [&]() {
            if (!counts.isNULL()) {
                const Rcpp::NumericMatrix t(counts);
                std::vector<double> cells_row_major;
                for (int k = 0; k < t.nrow(); ++k) {
                    for (int h = 0; h < t.ncol(); ++h) {
                        cells_row_major.push_back(t(k, h));
                    }
                }
                return api::table_data(t.nrow(), t.ncol(), cells_row_major);
            }
            return api::pair_data(column_of(x), column_of(y), missing_of(missing));
        }();
        const api::Settings s = settings_of(cells, sampler, ml, threads, seed);
        Console console(progress, live, "polychoric_pair", s);
        const api::PairResult r = api::run_pair(data.input, s, [&](const api::Progress& p) { console(p); });
        return pair_list(data, r);
    });
}

// [[Rcpp::export(.items_codes, rng = false)]]
Rcpp::IntegerMatrix items_codes(const Rcpp::List& data, const Rcpp::CharacterVector& names, const Rcpp::RObject& items,
                                const Rcpp::NumericVector& missing, const std::string& who)
{
    // The codes of the items (respondents x items, NA for no answer), for
    // the R functions that hand the library codes of their own (the SEM
    // statistics).
    return translated(who.c_str(), [&]() {
        const api::ItemsInput in = items_of(data, names, items, missing);
        const int n = in.respondents;
        const int m = static_cast<int>(in.names.size());
        Rcpp::IntegerMatrix out(n, m);
        for (int r = 0; r < n; ++r) {
            for (int j = 0; j < m; ++j) {
                const int code = in.codes[static_cast<std::size_t>(r) * static_cast<std::size_t>(m) +
                                          static_cast<std::size_t>(j)];
                if (code == NA_INTEGER && !(in.missing && code == *in.missing)) {
                    // R's NA is this int: the code cannot be handed back as a code.
                    throw api::InputError("column " + std::to_string(j + 1) + " holds the code " +
                                          std::to_string(code) + ", which an R integer cannot hold (it is NA)");
                }
                out(r, j) = in.missing && code == *in.missing ? NA_INTEGER : code;
            }
        }
        Rcpp::colnames(out) = utf8_lines(in.names);
        return out;
    });
}
