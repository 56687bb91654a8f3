// The R interface: thin conversions between R values and the core's types.
// Nothing here writes to stdout or stderr directly or ends the process;
// progress goes through R's own console functions, errors reach R as
// conditions (Rcpp turns a C++ exception into an R error), and nothing draws
// from R's random numbers (the exports say rng = false).
#include "api/matrix.hpp"
#include "api/pair.hpp"
#include "ml/polychoric_ml.hpp"
#include "ml/table_likelihood.hpp"
#include "numerics/bivariate_normal.hpp"
#include "nearest_r.hpp"

#include <Rcpp.h>

#include <chrono>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// NaN (not available) becomes NA, what R users test with is.na().
double value(double x) { return std::isnan(x) ? NA_REAL : x; }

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
        out[i] = cmmn::bvn_cdf(h[i], k[i], rho[i]);
    }
    return out;
}

// [[Rcpp::export(.ml_table)]]
Rcpp::List ml_table_impl(const Rcpp::IntegerMatrix& table)
{
    // The R wrapper has checked the counts: whole, non-negative, not NA.
    polychoric::ml::Table t;
    t.Kx = table.nrow();
    t.Ky = table.ncol();
    t.counts.reserve(static_cast<std::size_t>(t.Kx) * static_cast<std::size_t>(t.Ky));
    for (int k = 0; k < t.Kx; ++k) {
        for (int h = 0; h < t.Ky; ++h) {
            t.counts.push_back(table(k, h));
        }
    }
    const polychoric::ml::MlResult r = polychoric::ml::fit(t);
    if (r.status == polychoric::ml::Status::Invalid) {
        throw std::invalid_argument(r.message);
    }

    const Rcpp::List twostep = Rcpp::List::create(
        Rcpp::Named("rho") = value(r.twostep.rho), Rcpp::Named("se") = value(r.twostep.se_rho),
        Rcpp::Named("thresholds_x") = values(r.twostep.a), Rcpp::Named("thresholds_y") = values(r.twostep.b),
        Rcpp::Named("status") = polychoric::ml::status_name(r.twostep.status),
        Rcpp::Named("message") = r.twostep.message);
    SEXP test = R_NilValue;
    if (r.test) {
        test = Rcpp::List::create(Rcpp::Named("G2") = value(r.test->G2), Rcpp::Named("X2") = value(r.test->X2),
                                  Rcpp::Named("df") = r.test->df, Rcpp::Named("p_G2") = value(r.test->p_G2),
                                  Rcpp::Named("p_X2") = value(r.test->p_X2));
    }
    // The names of the "ml" object of the programs' JSON document.
    return Rcpp::List::create(
        Rcpp::Named("rho") = value(r.rho), Rcpp::Named("se") = value(r.se_rho),
        Rcpp::Named("thresholds_x") = values(r.a), Rcpp::Named("se_x") = values(r.se_a),
        Rcpp::Named("thresholds_y") = values(r.b), Rcpp::Named("se_y") = values(r.se_b),
        Rcpp::Named("loglik") = value(r.loglik), Rcpp::Named("gradient_norm") = value(r.gradient_norm),
        Rcpp::Named("iterations") = r.iterations, Rcpp::Named("status") = polychoric::ml::status_name(r.status),
        Rcpp::Named("message") = r.message, Rcpp::Named("twostep") = twostep, Rcpp::Named("test") = test,
        Rcpp::Named("test_message") = r.test_message.empty() ? R_NilValue : Rcpp::wrap(r.test_message));
}

namespace {

namespace api = polychoric::api;

Rcpp::NumericMatrix square(const polychoric::matrix::SquareMatrix& m)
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

Rcpp::CharacterVector utf8_lines(const std::vector<std::string>& lines)
{
    Rcpp::CharacterVector out(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SET_STRING_ELT(out, static_cast<R_xlen_t>(i), utf8(lines[i]));
    }
    return out;
}

api::Settings settings_of(const std::string& cells, bool ml, double seed)
{
    api::Settings s;
    if (cells == "quadrature") {
        s.cells = api::CellMethod::Quadrature;
    } else if (cells == "closed-form") {
        s.cells = api::CellMethod::ClosedForm;
    } else {
        throw api::InputError("cells is \"" + cells + "\"; expected \"closed-form\" or \"quadrature\"");
    }
    s.ml = ml;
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
// With show, a progress line on the console, redrawn only when its text
// changes and at most ten times a second.
class Console {
public:
    Console(bool show, std::string who) : show_(show), who_(std::move(who)) {}
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    ~Console()
    {
        if (width_ > 0) {
            REprintf("\n");
        }
    }

    void operator()(const api::Progress& p)
    {
        Rcpp::checkUserInterrupt();
        if (!show_) {
            return;
        }
        std::string line;
        switch (p.stage) {
        case api::Stage::Pairs:
            line = std::to_string(p.done) + " of " + std::to_string(p.total) + " pairs";
            break;
        case api::Stage::Adaptive:
            line = "tuning the proposal, trial " + std::to_string(p.round + 1);
            break;
        case api::Stage::Chains: {
            if (p.round != round_) {
                round_ = p.round;
                chains_.clear();
            }
            chains_[p.chain] = {p.done, p.total};
            long long done = 0;
            long long total = 0;
            for (const auto& [chain, figures] : chains_) {
                done += figures.first;
                total += figures.second;
            }
            const long long percent = total > 0 ? 100 * done / total : 0;
            line = "chains, round " + std::to_string(p.round + 1) + ": " + std::to_string(percent) + "%";
            break;
        }
        case api::Stage::Ml:
        case api::Stage::Wait:
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        const bool last = p.done == p.total && p.stage == api::Stage::Pairs;
        if (line == shown_ || (!last && width_ > 0 && now - when_ < std::chrono::milliseconds(100))) {
            return;
        }
        std::string text = who_ + ": " + line;
        const std::size_t width = text.size();
        if (width < width_) {
            text.append(width_ - width, ' ');
        }
        REprintf("\r%s", text.c_str());
        width_ = width;
        shown_ = line;
        when_ = now;
    }

private:
    bool show_;
    std::string who_;
    std::string shown_;
    std::size_t width_ = 0;
    std::chrono::steady_clock::time_point when_{};
    int round_ = -1;
    std::map<int, std::pair<long long, long long>> chains_;
};

// The library's errors as R errors; the caller's interrupt passes as it is.
template <class F>
auto translated(const char* who, F&& run)
{
    try {
        return run();
    } catch (const api::InputError& e) {
        throw Rcpp::exception((std::string(who) + ": " + e.what()).c_str(), false);
    } catch (const api::InternalError& e) {
        throw Rcpp::exception(
            (std::string(who) + ": internal error of the polychoric library (please report it): " + e.what()).c_str(),
            false);
    }
}

}  // namespace

// [[Rcpp::export(.matrix_run, rng = false)]]
Rcpp::List matrix_run(const Rcpp::CharacterVector& names, const Rcpp::IntegerVector& codes, int respondents,
                      const std::string& cells, bool ml, int threads, double seed, bool progress)
{
    // codes: respondents x items, column after column (R's order), NA for no
    // answer; the R wrapper has checked them.
    api::ItemsInput in;
    const std::size_t m = static_cast<std::size_t>(names.size());
    for (R_xlen_t j = 0; j < names.size(); ++j) {
        in.names.emplace_back(CHAR(STRING_ELT(names, j)));
    }
    in.respondents = respondents;
    in.missing = NA_INTEGER;
    in.codes.resize(static_cast<std::size_t>(respondents) * m);
    for (std::size_t j = 0; j < m; ++j) {
        for (int r = 0; r < respondents; ++r) {
            in.codes[static_cast<std::size_t>(r) * m + j] =
                codes[static_cast<R_xlen_t>(j * static_cast<std::size_t>(respondents) + static_cast<std::size_t>(r))];
        }
    }
    return translated("polychoric_matrix", [&]() {
        api::Settings s = settings_of(cells, ml, seed);
        s.threads = threads;
        Console console(progress, "polychoric_matrix");
        const api::MatrixResult r = api::run_matrix(in, s, [&](const api::Progress& p) { console(p); });

        const std::vector<polychoric::matrix::OutputFile> files =
            polychoric::matrix::matrix_files(r.table, r.records, api::matrix_settings(s), "data");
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
        const polychoric::matrix::MatrixSummary& sum = r.summary;
        const Rcpp::List summary = Rcpp::List::create(
            Rcpp::Named("pairs") = sum.pairs, Rcpp::Named("done") = sum.done, Rcpp::Named("skipped") = sum.skipped,
            Rcpp::Named("refused") = sum.refused,
            Rcpp::Named("not_converged") = static_cast<int>(sum.not_converged.size()),
            Rcpp::Named("ml_missing") = sum.ml_missing,
            Rcpp::Named("text") = utf8_lines({polychoric::matrix::summary_text(r.table, r.records, sum)}));
        return Rcpp::List::create(
            Rcpp::Named("median") = square(r.median), Rcpp::Named("mean") = square(r.mean),
            Rcpp::Named("ml") = square(r.ml), Rcpp::Named("se") = square(r.se), Rcpp::Named("lower") = square(r.lower),
            Rcpp::Named("upper") = square(r.upper),
            Rcpp::Named("n") = square_of<int, Rcpp::IntegerMatrix>(r.n),
            Rcpp::Named("converged") = square_of<bool, Rcpp::LogicalMatrix>(r.converged),
            Rcpp::Named("eigenvalues") = values(r.eigen.eigenvalues), Rcpp::Named("eigen_items") = eigen_items,
            Rcpp::Named("positive_definite") = r.eigen.positive_definite, Rcpp::Named("summary") = summary,
            Rcpp::Named("warnings") = utf8_lines(r.warnings), Rcpp::Named("notes") = utf8_lines(r.table.notes),
            Rcpp::Named("files") = texts, Rcpp::Named("repair") = repair_value(r.summary.repair, in.names));
    });
}

// [[Rcpp::export(.pair_run, rng = false)]]
Rcpp::List pair_run(int Kx, int Ky, const Rcpp::IntegerVector& x, const Rcpp::IntegerVector& y,
                    const std::string& cells, bool ml, double seed, bool progress)
{
    // x and y: categories 1..Kx and 1..Ky, no NA (the R wrapper has dropped them).
    api::PairInput in = api::PairInput::from_codes(Kx, Ky, std::vector<int>(x.begin(), x.end()),
                                                   std::vector<int>(y.begin(), y.end()));
    return translated("polychoric_pair", [&]() {
        const api::Settings s = settings_of(cells, ml, seed);
        Console console(progress, "polychoric_pair");
        const api::PairResult r = api::run_pair(in, s, [&](const api::Progress& p) { console(p); });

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

        const api::Draws& d = r.draws;
        const int rows = d.chains * d.iterations;
        Rcpp::NumericMatrix draws(rows, d.parameters + 2);
        for (int c = 0; c < d.chains; ++c) {
            for (int t = 0; t < d.iterations; ++t) {
                const int row = c * d.iterations + t;
                draws(row, 0) = c + 1;
                draws(row, 1) = t + 1;
                for (int k = 0; k < d.parameters; ++k) {
                    draws(row, k + 2) = d.at(c, t, k);
                }
            }
        }
        Rcpp::CharacterVector columns(d.parameters + 2);
        columns[0] = "chain";
        columns[1] = "iteration";
        for (int k = 0; k < d.parameters; ++k) {
            columns[k + 2] = r.parameters[static_cast<std::size_t>(k)].name;
        }
        Rcpp::colnames(draws) = columns;

        const api::MlResult& m = r.ml;
        SEXP test = R_NilValue;
        if (m.df > 0) {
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

        return Rcpp::List::create(
            Rcpp::Named("summary") = summary, Rcpp::Named("ml") = ml_block, Rcpp::Named("draws") = draws,
            Rcpp::Named("settings") = settings, Rcpp::Named("n") = r.N, Rcpp::Named("correlation") = value(r.correlation),
            Rcpp::Named("converged") = r.converged, Rcpp::Named("nan_cells") = static_cast<double>(r.nan_cells),
            Rcpp::Named("warnings") = utf8_lines(r.warnings), Rcpp::Named("text") = utf8_lines({r.text}));
    });
}
