\name{bvn_cdf}
\alias{bvn_cdf}
\title{The standard bivariate normal distribution function}
\description{
  \eqn{F(h, k; \rho) = P(X \le h, Y \le k)} for a standard bivariate normal pair
  with correlation \eqn{\rho} (Genz 2004), computed by the code of the polychoric
  programs, to an absolute error of about 2e-16.
}
\usage{bvn_cdf(h, k, rho)}
\arguments{
  \item{h, k}{numeric vectors of upper limits; \code{-Inf} and \code{Inf} are exact.}
  \item{rho}{numeric vector of correlations in [-1, 1].}
}
\value{A numeric vector, the arguments recycled to the longest; \code{NaN}
  where an argument is \code{NaN} or \eqn{|\rho| > 1}.}
\references{Genz, A. (2004). Numerical computation of rectangular bivariate and
  trivariate normal and t probabilities. Statistics and Computing 14, 251-260.}
\examples{
bvn_cdf(0, 0, 0.5)   # 1/3
bvn_cdf(c(-1, 0, 1), 0.5, -0.3)
}
