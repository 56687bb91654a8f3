// The R interface of the SEM statistics (R/sem.R): the codes in, plain R
// values out. Nothing here prints or ends the process; the run's Wait events
// look at R's interrupts, so that Ctrl-C stops it (Rcpp turns the exception
// into R's interrupt), and the library's errors become R errors.
#include "api/sem.hpp"

#include <Rcpp/Lightest>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace api = polychoric::api;

// The library's texts are UTF-8: marked so, R shows item names right in any locale.
Rcpp::CharacterVector utf8_strings(const std::vector<std::string>& v)
{
    Rcpp::CharacterVector out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        SET_STRING_ELT(out, static_cast<R_xlen_t>(i),
                       Rf_mkCharLenCE(v[i].data(), static_cast<int>(v[i].size()), CE_UTF8));
    }
    return out;
}

}  // namespace

// [[Rcpp::export(.sem_run, rng = false)]]
Rcpp::List sem_run(const Rcpp::CharacterVector& names, const Rcpp::IntegerVector& codes, int respondents, int threads)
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
            in.codes[static_cast<std::size_t>(r) * m + j] = codes[static_cast<R_xlen_t>(j * respondents + r)];
        }
    }
    api::SemSettings settings;
    settings.threads = threads;
    api::SemResult r;
    try {
        r = api::run_sem(in, settings, [](const api::Progress&) { Rcpp::checkUserInterrupt(); });
    } catch (const api::InputError& e) {
        throw Rcpp::exception((std::string("polychoric_sem: ") + e.what()).c_str(), false);
    } catch (const api::InternalError& e) {
        throw Rcpp::exception(
            (std::string("polychoric_sem: internal error of the polychoric library (please report it): ") + e.what())
                .c_str(),
            false);
    }
    const int p = static_cast<int>(r.items.size());
    Rcpp::NumericMatrix correlations(p, p);
    std::copy(r.correlations.begin(), r.correlations.end(), correlations.begin());  // symmetric
    const int d = static_cast<int>(r.dimension());
    Rcpp::NumericMatrix gamma(d, d);
    std::copy(r.gamma.begin(), r.gamma.end(), gamma.begin());  // symmetric
    std::vector<double>().swap(r.gamma);
    return Rcpp::List::create(
        Rcpp::Named("N") = r.N, Rcpp::Named("empty") = r.empty, Rcpp::Named("thresholds") = Rcpp::wrap(r.thresholds),
        Rcpp::Named("threshold_names") = utf8_strings(r.threshold_names),
        Rcpp::Named("threshold_item") = Rcpp::wrap(r.threshold_item), Rcpp::Named("correlations") = correlations,
        Rcpp::Named("joint") = Rcpp::wrap(r.joint), Rcpp::Named("names") = utf8_strings(r.names),
        Rcpp::Named("gamma") = gamma, Rcpp::Named("wls_v") = Rcpp::wrap(r.wls_v),
        Rcpp::Named("notes") = utf8_strings(r.notes));
}
