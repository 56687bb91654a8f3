\name{nearest_correlation}
\alias{nearest_correlation}
\alias{print.nearest_correlation}
\alias{as.matrix.nearest_correlation}
\title{The nearest correlation matrix, weighted, with a floor on its eigenvalues}
\description{
  Finds the correlation matrix \eqn{X} (unit diagonal, every eigenvalue at
  least \code{min_eigenvalue}) that minimises the weighted Frobenius distance
  \eqn{\|H \circ (X - A)\|_F} to a symmetric matrix \eqn{A}, such as a matrix
  of pairwise correlations that is not positive definite, with an
  optimality certificate. The routine the \code{polychoric-matrix} program
  repairs its matrices with.
}
\usage{
nearest_correlation(x, weights = NULL, min_eigenvalue = 0, tolerance = 1e-10,
                    max_iterations = 10000L)

\method{print}{nearest_correlation}(x, digits = 3L, ...)
\method{as.matrix}{nearest_correlation}(x, ...)
}
\arguments{
  \item{x}{a symmetric numeric matrix (or data frame) with off-diagonal
    entries in [-1, 1]; \code{NA} for a pair without a value (its weight is
    0). Its diagonal is taken as 1 but must be numbers. For \code{print} and
    \code{as.matrix}: a result.}
  \item{weights}{\code{NULL} (every pair weighs 1) or a symmetric matrix of
    the same size of weights 0 or more; its diagonal is not used, nor its
    entries at pairs without a value, so \code{1 / m$se} of a
    \code{\link{polychoric_matrix}} result will do.}
  \item{min_eigenvalue}{the floor of the eigenvalues, from 0 up to (not
    including) 1. At 0 the answer is singular when \code{x} is not positive
    semidefinite, which \code{factanal} and a Cholesky factorisation refuse;
    0.01 is the matrix program's default.}
  \item{tolerance}{of the certificate's residuals, relative to the largest
    squared weight.}
  \item{max_iterations}{eigendecompositions at most.}
  \item{digits}{decimals shown.}
  \item{...}{not used.}
}
\details{
  With all weights 1, or weights of rank one off the diagonal
  (\eqn{H_{ij} = h_i h_j}), the method is Higham's alternating projections
  with Dykstra's correction; with any other weights, ADMM with Anderson
  acceleration. Both converge to the weighted optimum. The certificate:
  \eqn{Z = offdiag(H \circ H \circ (X - A)) + diag(d)} is positive
  semidefinite and \eqn{Z (X - \delta I) = 0}, the optimality conditions of
  the problem; \code{complementarity} and \code{dual_infeasibility} are its
  residuals (largest entry of \eqn{Z (X - \delta I)}, negative part of the
  smallest eigenvalue of \eqn{Z}), relative to the largest squared weight.
  The answer is a correlation matrix above the floor even when the
  iterations run out (\code{converged} is then \code{FALSE}).

  Input that is not a square symmetric matrix (within 1e-12), a diagonal
  that is not a number, an entry beyond [-1, 1], a weight of a pair with a
  value that is negative, infinite or \code{NA}, or a floor out of range is an
  error naming the row and column. Ctrl-C stops it between iterations.

  Higham, N. J. (2002). Computing the nearest correlation matrix - a problem
  from finance. \emph{IMA Journal of Numerical Analysis} 22(3), 329--343.
}
\value{An object of class \code{"nearest_correlation"}, a list:
  \item{matrix}{\eqn{X}, with the dimnames of \code{x}.}
  \item{dual, d}{the certificate's \eqn{Z} and its diagonal.}
  \item{method}{\code{"none"} (\code{x} already qualified, or no pair had
    weight), \code{"dykstra"} or \code{"admm"}.}
  \item{iterations, converged}{the eigendecompositions, and whether the
    certificate met the tolerance.}
  \item{complementarity, dual_infeasibility, weight_scale}{the certificate's
    residuals and the largest squared weight they are relative to.}
  \item{primal_residual, dual_residual}{where the iteration stopped.}
  \item{smallest_eigenvalue, distance}{of \eqn{X}, and \eqn{\|H \circ (X -
    A)\|_F}.}
  \item{min_eigenvalue, call}{as asked.}
  \code{as.matrix} gives \code{matrix}.
}
\seealso{\code{\link{polychoric_matrix}}, whose \code{as.matrix(m, repaired =
  TRUE)} is this with the weights \code{1 / m$se} and the floor 0.01.}
\examples{
# Higham's example: off-diagonal 0.7607, 0.1573, 0.7607
r <- nearest_correlation(matrix(c(1, 1, 0, 1, 1, 1, 0, 1, 1), 3))
r
min(eigen(r$dual, only.values = TRUE)$values)   # >= 0: the certificate
nearest_correlation(matrix(c(1, 0.9, 0.9, 0.9, 1, -0.9, 0.9, -0.9, 1), 3),
                    weights = matrix(c(1, 10, 1, 10, 1, 1, 1, 1, 1), 3),
                    min_eigenvalue = 0.01)$matrix
}
