\name{polychoric_pair}
\alias{polychoric_pair}
\alias{print.polychoric_pair}
\alias{coef.polychoric_pair}
\title{Bayesian polychoric correlation of two ordinal variables}
\description{
  The posterior of the polychoric correlation and the thresholds of two
  ordinal variables by MCMC, with convergence diagnostics, the draws, and
  the maximum-likelihood analysis, as \code{polychoric-cli} computes them, with
  the same bits.
}
\usage{
polychoric_pair(x, y = NULL, cells = c("closed-form", "quadrature"), ml = TRUE,
                seed = NULL, progress = interactive())

\method{print}{polychoric_pair}(x, ...)
\method{coef}{polychoric_pair}(object, ...)
}
\arguments{
  \item{x, y}{two variables of integer codes (whole numbers 0 or more) or
    ordered factors, \code{NA} for no answer; or, with \code{y = NULL}, a
    contingency table in \code{x} (a two-way \code{table}, matrix or data frame
    of counts: rows are the categories of X in order, columns those of Y).
    A variable's categories are its observed codes (or levels) in increasing
    order, among the observations where both are answered.}
  \item{cells}{how the cell probabilities are computed: \code{"closed-form"}
    (the default; \code{polychoric-cli --cells closed-form}) or
    \code{"quadrature"} (\code{polychoric-cli}'s default, many times slower).}
  \item{ml}{also the maximum-likelihood analysis.}
  \item{seed}{\code{NULL}: the programs' random streams; or a whole number from
    1 to 2^30 that selects other streams, the same ones on every call.}
  \item{progress}{show a progress line on the console.}
  \item{object}{a \code{polychoric_pair} result.}
  \item{...}{not used.}
}
\details{
  A table is taken as its observations row after row (cell (1, 1) first), so
  it gives the bits of a data file of the same observations in that order.
  Bad input (different lengths, text, a factor that is not ordered, numbers
  that are not whole, negative codes, a variable with one category or more
  than 50) is an error. Ctrl-C stops the run within a fraction of a second.
}
\value{An object of class \code{"polychoric_pair"}, a list:
  \item{summary}{a data frame, one row per parameter (\code{rho}, the
    thresholds \code{Cx[0]}, ..., \code{Cy[0]}, ...): \code{mean},
    \code{median}, \code{sd}, the quantiles \code{q2.5}, \code{q25},
    \code{q75}, \code{q97.5}, \code{rhat}, \code{ess_bulk}, \code{ess_tail},
    \code{mcse_mean} and \code{converged} (R-hat below 1.01, both ESS at
    least 400).}
  \item{ml}{the maximum-likelihood analysis: \code{rho}, \code{se},
    \code{thresholds_x}, \code{se_x}, \code{thresholds_y}, \code{se_y},
    \code{loglik}, \code{status}, \code{message}, \code{twostep} (\code{rho},
    \code{se}), \code{test} (\code{G2}, \code{X2}, \code{df}, \code{p_G2},
    \code{p_X2}; \code{NULL} without a test) and \code{test_message};
    \code{NULL} with \code{ml = FALSE}.}
  \item{draws}{a matrix of every kept draw: columns \code{chain},
    \code{iteration}, then the parameters.}
  \item{settings}{the run's settings: cells, sampler, chains, iterations,
    burn-in, acceptance rates, seed, ...}
  \item{n, categories, names, correlation, converged, warnings, text, call}{the
    observations used, each variable's categories (codes or levels), the
    variables' names, Pearson's correlation of the codes, whether every
    parameter passes the rule, the run's warnings, and the text
    \code{polychoric-cli} prints, which \code{print} shows.}
  \code{coef} gives the posterior medians.
}
\seealso{\code{\link{polychoric_matrix}}, \code{\link{ml_table}}.}
\examples{
p <- polychoric_pair(items25$A1, items25$A2)
p
p$summary["rho", ]
polychoric_pair(table(items25$E1, items25$E2), ml = FALSE)$summary["rho", "median"]
}
