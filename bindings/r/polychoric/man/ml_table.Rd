\name{ml_table}
\alias{ml_table}
\title{Maximum-likelihood polychoric correlation of a contingency table}
\description{
  The full maximum-likelihood estimate (Olsson 1979) of the correlation and both
  threshold vectors of a table of counts, with standard errors, the two-step
  estimate, and the tests of bivariate normality; the numbers the polychoric
  programs report, bit for bit.
}
\usage{ml_table(table)}
\arguments{
  \item{table}{a matrix (or a two-way \code{table} or data frame) of whole
    non-negative counts: rows are the categories of X in order, columns those of
    Y; at least 2 of each.}
}
\value{A list with the names of the \code{"ml"} object of the programs' JSON
  file: \code{rho}, \code{se}, \code{thresholds_x}, \code{se_x},
  \code{thresholds_y}, \code{se_y}, \code{loglik}, \code{gradient_norm},
  \code{iterations}, \code{status} (\code{"converged"}, \code{"boundary"} or
  \code{"not converged"}), \code{message} (why, when not converged),
  \code{twostep} (a list: \code{rho}, \code{se}, \code{thresholds_x},
  \code{thresholds_y}, \code{status}, \code{message}) and \code{test} (a list:
  \code{G2}, \code{X2}, \code{df}, \code{p_G2}, \code{p_X2}; \code{NULL} for a
  2 by 2 table or without a converged estimate). Numbers that are not
  available (an estimate on the edge of the parameter space) are \code{NA}.
  A table that is not one (no observations, fewer than 2 rows or columns,
  counts that are not whole numbers 0 or more) is an error.}
\references{Olsson, U. (1979). Maximum likelihood estimation of the polychoric
  correlation coefficient. Psychometrika 44, 443-460.}
\examples{
fit <- ml_table(matrix(c(20, 10, 5, 15), 2, 2))
fit$rho
fit$se
}
