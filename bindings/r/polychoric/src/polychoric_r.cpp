// The R interface: thin conversions between R values and the core's types.
// Nothing here prints or ends the process; errors reach R as conditions
// (Rcpp turns a C++ exception into an R error).
#include "ml/polychoric_ml.hpp"
#include "ml/table_likelihood.hpp"
#include "numerics/bivariate_normal.hpp"

#include <Rcpp.h>

#include <cmath>
#include <stdexcept>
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
