\name{items25}
\alias{items25}
\docType{data}
\title{A simulated questionnaire of 25 ordinal items}
\description{
  The answers of 2800 simulated respondents to 25 items on a 6-point scale
  (codes 1 to 6, about 2\% missing as \code{NA}): five scales of five items,
  A1-A5, C1-C5, E1-E5, N1-N5 and O1-O5, the first item of every scale
  reverse-keyed. Each respondent's answers cut a latent multivariate normal
  vector into categories of equal probability. It is the example
  \file{items_25.csv} of the polychoric programs without its \code{id}
  column, and with ASCII names for its items 開放1-開放5 (openness), here
  O1-O5, as R packages keep their data sets ASCII; its latent correlation
  matrix is \file{items_25_latent.csv}.
}
\usage{items25}
\format{A data frame of 2800 rows and 25 integer columns.}
\examples{
table(items25$A1, useNA = "ifany")
}
