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
polychoric_pair(x = NULL, y = NULL, counts = NULL, missing = NULL,
                cells = c("closed-form", "quadrature"),
                sampler = c("independence", "walk"), ml = TRUE, threads = NULL,
                seed = NULL, progress = interactive())

\method{print}{polychoric_pair}(x, ...)
\method{coef}{polychoric_pair}(object, ...)
}
\arguments{
  \item{x, y}{two variables under the data rule of
    \code{\link{polychoric_matrix}} (whole-number codes, logicals, ordered
    factors; \code{NA} for no answer). A variable's categories are its codes
    observed among the observations where both are answered; a pair needs
    at least 10 of them, as in the matrix. With \code{y = NULL}, \code{x} may
    be a data frame of two columns (the two variables) or a two-way
    \code{table} or \code{xtabs} of counts; a plain matrix is refused, as it
    could be either.}
  \item{counts}{instead of \code{x} and \code{y}, a table of counts: a
    \code{table}, \code{xtabs} or numeric matrix, rows the categories of X in
    order, columns those of Y. A data frame is refused (it holds variables),
    and so is a "table" with more rows or columns than a variable may have
    categories (50): it is two variables' answers.}
  \item{missing}{codes that mean no answer besides \code{NA}.}
  \item{cells}{how the cell probabilities are computed: \code{"closed-form"}
    (the default; \code{polychoric-cli --cells closed-form}) or
    \code{"quadrature"} (\code{polychoric-cli}'s default, many times slower).}
  \item{sampler}{how closed-form chains move: \code{"independence"} (the
    default) or \code{"walk"}; the quadrature always walks.}
  \item{ml}{also the maximum-likelihood analysis.}
  \item{threads}{1 runs the chains one after another; \code{NULL}
    (\code{getOption("mc.cores")}, else every core) or more, side by side.
    The results do not depend on it.}
  \item{seed}{\code{NULL}: the programs' random streams; or a whole number from
    1 to 2^30 that selects other streams, the same ones on every call.}
  \item{progress}{show the progress on the console, as
    \code{\link{polychoric_matrix}} does.}
  \item{object}{a \code{polychoric_pair} result.}
  \item{...}{not used.}
}
\details{
  A table is taken as its observations row after row (cell (1, 1) first), so
  it gives the bits of a data file of the same observations in that order;
  an empty row or column is no category. Bad input (different lengths,
  text, a factor that is not ordered, numbers that are not whole, a variable
  with one category or more than 50, fewer than 10 observations with both
  answers) is an error. Ctrl-C stops the run within a fraction of a second.
}
\value{An object of class \code{"polychoric_pair"}, a list:
  \item{summary}{a data frame, one row per parameter (\code{rho}, the
    thresholds \code{Cx[1]}, ..., \code{Cy[1]}, ..., numbered from 1):
    \code{mean},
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
  \item{draws}{a data frame of every kept draw in the \pkg{posterior}
    package's format: \code{.chain}, \code{.iteration}, \code{.draw}, then
    the parameters (\code{posterior::as_draws_df(p$draws)} takes it as it
    is, and \code{posterior::summarise_draws} gives our mean, sd, R-hat, ESS
    and MCSE; our quantiles are the order statistics
    \eqn{x_{(\lfloor np \rfloor + 1)}}{x_(floor(n p) + 1)} of the pooled draws).}
  \item{settings}{the run's settings: cells, sampler, chains, iterations,
    burn-in, acceptance rates, seed, ...}
  \item{n, categories, names, correlation, converged, notes, warnings, text,
    call}{the observations used, each variable's categories (codes, levels,
    \code{FALSE}/\code{TRUE}, or a table's row and column names), the
    variables' names, Pearson's correlation of the codes, whether every
    parameter passes the rule, the notes (codes mapped to categories) and
    warnings of the run, and the text
    \code{polychoric-cli} prints, which \code{print} shows.}
  \code{coef} gives the posterior medians.
}
\seealso{\code{\link{polychoric_matrix}}, \code{\link{ml_table}}.}
\examples{
p <- polychoric_pair(items25$A1, items25$A2)
p
p$summary["rho", ]
polychoric_pair(items25[c("E1", "E2")], ml = FALSE)$summary["rho", "median"]
polychoric_pair(table(items25$E1, items25$E2), ml = FALSE)$summary["rho", "median"]
}
