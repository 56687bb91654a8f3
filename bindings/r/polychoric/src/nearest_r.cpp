// The nearest correlation matrix from R: conversions between R's matrices
// (column after column) and the API's plain values (row after row). Nothing
// here prints or ends the process; errors reach R as conditions, and the
// routine looks at R's interrupts between its iterations.
#include "nearest_r.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "api/nearest.hpp"

namespace {

namespace api = polychoric::api;

// Turns a NaN from the library into R's NA, so that R code sees a missing number. Infinities and
// ordinary numbers pass unchanged.
double value(double x) { return std::isnan(x) ? NA_REAL : x; }

// Copies by (i, j) because R keeps a matrix column after column while the API reads it row after
// row. In a 2 x 3 matrix the entry (1, 2) goes to position 1 * 3 + 2 = 5.
std::vector<double> row_major(const Rcpp::NumericMatrix& m)
{
    // Each dimension is widened before the multiplication, so the product is not computed in int,
    // where a large matrix could overflow.
    std::vector<double> out(static_cast<std::size_t>(m.nrow()) * static_cast<std::size_t>(m.ncol()));
    for (int i = 0; i < m.nrow(); ++i) {
        for (int j = 0; j < m.ncol(); ++j) {
            out[static_cast<std::size_t>(i) * static_cast<std::size_t>(m.ncol()) + static_cast<std::size_t>(j)] =
                m(i, j);
        }
    }
    return out;
}

// The way back from row_major for an n x n result: v must hold at least n * n values. With n = 3,
// out(2, 1) is read from v[7].
Rcpp::NumericMatrix square(const std::vector<double>& v, int n)
{
    Rcpp::NumericMatrix out(n, n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            out(i, j) =
                value(v[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j)]);
        }
    }
    return out;
}

}  // namespace

// [[Rcpp::export(.nearest_correlation, rng = false)]]
Rcpp::List nearest_correlation_impl(const Rcpp::NumericMatrix& x, SEXP weights, double min_eigenvalue, double tolerance,
                                    int max_iterations)
{
    // The R wrapper has checked the types: x a numeric matrix, weights NULL
    // or one; the library checks the rest and names the entry.
    api::NearestInput in;
    in.rows = x.nrow();
    in.cols = x.ncol();
    in.values = row_major(x);
    // With NULL weights the three weight fields keep the defaults of NearestInput.
    if (!Rf_isNull(weights)) {
        const Rcpp::NumericMatrix w(weights);
        in.weight_rows = w.nrow();
        in.weight_cols = w.ncol();
        in.weights = row_major(w);
    }
    in.min_eigenvalue = min_eigenvalue;
    in.tolerance = tolerance;
    in.max_iterations = max_iterations;
    api::NearestResult r;
    try {
        // An interrupt leaves checkUserInterrupt as a C++ exception that neither handler below
        // matches, so it unwinds through the routine and on to Rcpp, which hands it to R.
        r = api::nearest_correlation(in, [](const api::Progress&) { Rcpp::checkUserInterrupt(); });
    } catch (const api::InputError& e) {
        // The false leaves the R call out of the condition; the prefix names the function instead.
        throw Rcpp::exception((std::string("nearest_correlation: ") + e.what()).c_str(), false);
    } catch (const api::InternalError& e) {
        throw Rcpp::exception(
            (std::string("nearest_correlation: internal error of the polychoric library (please report it): ") +
             e.what())
                .c_str(),
            false);
    }
    return Rcpp::List::create(
        Rcpp::Named("matrix") = square(r.matrix, r.n), Rcpp::Named("dual") = square(r.dual, r.n),
        Rcpp::Named("d") = Rcpp::NumericVector(r.dual_diagonal.begin(), r.dual_diagonal.end()),
        Rcpp::Named("method") = r.method, Rcpp::Named("iterations") = r.iterations,
        Rcpp::Named("converged") = r.converged, Rcpp::Named("complementarity") = value(r.complementarity),
        Rcpp::Named("dual_infeasibility") = value(r.dual_infeasibility),
        Rcpp::Named("weight_scale") = value(r.weight_scale),
        Rcpp::Named("smallest_eigenvalue") = value(r.smallest_eigenvalue), Rcpp::Named("distance") = value(r.distance),
        Rcpp::Named("primal_residual") = value(r.primal_residual),
        Rcpp::Named("dual_residual") = value(r.dual_residual));
}

// Gives NULL when no repair was attempted, else a named list. The indices in repair count from 0
// into names, so names must cover each of them. The list is no longer protected once this returns,
// so the caller must protect it before R allocates again.
SEXP repair_value(const polychoric::api::MatrixRepair& repair, const std::vector<std::string>& names)
{
    if (!repair.attempted) {
        return R_NilValue;
    }
    // Marks the text as UTF-8 for R. The new string is unprotected, so it is stored at once in a
    // vector that is protected.
    const auto name = [&names](int k) { return Rf_mkCharCE(names[static_cast<std::size_t>(k)].c_str(), CE_UTF8); };
    const int m = static_cast<int>(repair.matrix.size());
    Rcpp::NumericMatrix matrix(m, m);
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < m; ++j) {
            matrix(i, j) = value(repair.matrix[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
        }
    }
    Rcpp::CharacterMatrix filled(static_cast<int>(repair.filled.size()), 2);
    // Each pair fills one row of a two-column matrix, addressed by R's column order: with 3 pairs,
    // pair 1 goes to elements 1 and 1 + 3 = 4.
    for (std::size_t k = 0; k < repair.filled.size(); ++k) {
        SET_STRING_ELT(filled, static_cast<R_xlen_t>(k), name(repair.filled[k].first));
        SET_STRING_ELT(filled, static_cast<R_xlen_t>(k + repair.filled.size()), name(repair.filled[k].second));
    }
    // A negative largest_i means there is no such entry, and R gets a character vector of length
    // 0.
    Rcpp::CharacterVector largest(repair.largest_i >= 0 ? 2 : 0);
    if (repair.largest_i >= 0) {
        SET_STRING_ELT(largest, 0, name(repair.largest_i));
        SET_STRING_ELT(largest, 1, name(repair.largest_j));
    }
    // The matrix is handed over only when the repair was made, otherwise NULL; problem and the
    // other fields are filled in either case.
    return Rcpp::List::create(
        Rcpp::Named("made") = repair.made, Rcpp::Named("problem") = repair.problem,
        Rcpp::Named("matrix") = repair.made ? SEXP(matrix) : R_NilValue,
        Rcpp::Named("min_eigenvalue") = repair.min_eigenvalue, Rcpp::Named("method") = repair.method,
        Rcpp::Named("iterations") = repair.iterations, Rcpp::Named("converged") = repair.converged,
        Rcpp::Named("smallest_eigenvalue") = value(repair.smallest_eigenvalue),
        Rcpp::Named("largest_change") = value(repair.largest_change), Rcpp::Named("largest_items") = largest,
        Rcpp::Named("change_in_sds") = value(repair.change_in_sds), Rcpp::Named("filled") = filled);
}
