\name{polychoric_sem}
\alias{polychoric_sem}
\alias{print.polychoric_sem}
\alias{lavaan_args}
\alias{read_sem}
\title{Thresholds, two-step polychoric correlations and their asymptotic
  covariance for lavaan's WLSMV and DWLS}
\description{
  Computes what a structural equation model's weighted least squares fit of
  ordinal items starts from, as lavaan's
  \code{lavCor(data, ordered = names(data), missing = "pairwise", se = "standard")}
  does, in lavaan's order; \code{lavaan_args} hands it to
  \code{lavaan::cfa} or \code{lavaan::sem} for a model, reordered and subset
  to the model's observed variables. \code{read_sem} reads the files of
  \code{polychoric-matrix --sem}.
}
\usage{
polychoric_sem(data, items = NULL, threads = NULL, missing = NULL)
lavaan_args(s, model)
read_sem(folder)

\method{print}{polychoric_sem}(x, digits = 3L, ...)
}
\arguments{
  \item{data}{a data frame or matrix, respondents in rows and items in
    columns, under the data rule of \code{\link{polychoric_matrix}}
    (whole-number codes, logicals, ordered factors; \code{NA} for no answer).}
  \item{items}{\code{NULL} (every column), or the items' column names or
    positions, in the order wanted.}
  \item{threads}{threads computing: \code{NULL} is \code{getOption("mc.cores")}
    when set, else every core. The results do not depend on it.}
  \item{missing}{codes that mean no answer besides \code{NA}.}
  \item{s}{a \code{polychoric_sem} result (or \code{read_sem}'s).}
  \item{model}{the model in lavaan's syntax, or its parameter table.}
  \item{folder}{the output folder of \code{polychoric-matrix --sem}.}
  \item{x}{a \code{polychoric_sem} result.}
  \item{digits}{significant digits shown.}
  \item{...}{not used.}
}
\details{
  Pairwise deletion: each item's thresholds are the normal quantiles of its
  cumulative answer proportions among everyone who answered it; each pair's
  correlation is the maximum-likelihood estimate with both items' thresholds
  held at those values, from the respondents who answered both (the two-step
  estimate shared across pairs, not the per-pair estimates of
  \code{polychoric_matrix}). \code{NACOV} is
  \eqn{\Gamma = N B^{-1} S'S B^{-T}}{Gamma = N B^-1 (S'S) B^-T} from every
  respondent's scores (zero where one did not answer), without an n - 1
  correction; \code{N} counts the respondents who answered at least one
  item (lavaan leaves empty cases out too). Its rows and columns are the
  thresholds item by item (\code{"A1|t1"}, \code{"A1|t2"}, ...), then the
  correlations column by column of the lower triangle (\code{"A1~~A2"},
  \code{"A1~~A3"}, ..., \code{"A2~~A3"}, ...).

  lavaan takes a \code{NACOV} as it is given: it does not reorder it to the
  model's variables, nor subset it, and correlations laid out row by row
  instead of column by column fit without an error, to a wrong answer.
  \code{lavaan_args} orders everything by
  \code{lavaan::lavNames(lavaan::lavaanify(model), "ov")}, renumbers
  \code{th.idx}, and counts as \code{sample.nobs} the respondents who answered
  at least one of the model's items (scaling \code{NACOV} to them, as lavaan
  does from the raw data). From \code{read_sem} that count is not known and
  \code{N} is taken. Hand \code{do.call} lavaan's function by its name
  (\code{do.call("cfa", ...)} with lavaan attached): lavaan 0.6-14 reads the
  name from its own call and fails when given the function itself.

  An item with one category (or more than 50), a pair that no respondent
  answered both items of, or a correlation on the boundary (+-1) is an error
  that names the item or the pair: there would be no value there.
}
\value{\code{polychoric_sem} and \code{read_sem}: an object of class
  \code{"polychoric_sem"}, a list:
  \item{cov}{the two-step correlations, items by items.}
  \item{th}{the thresholds, named, with lavaan's attribute \code{th.idx}
    (each threshold's item, by position).}
  \item{NACOV}{Gamma, labelled as above.}
  \item{WLS.V}{the diagonal weight matrix \code{diag(1 / diag(NACOV))}.}
  \item{N}{the respondents counted.}
  \item{items, n, answered}{the items; the respondents who answered both
    items of each pair; which respondent answered which item
    (\code{NULL} from \code{read_sem}).}

  \code{lavaan_args}: a list of \code{sample.cov}, \code{sample.th},
  \code{sample.nobs}, \code{sample.mean} (zeros), \code{NACOV} and
  \code{WLS.V} for the model's observed variables.
}
\examples{
s <- polychoric_sem(items25[, c("A1", "A2", "A3", "C1", "C2", "C3")])
s$th[1:3]
if (requireNamespace("lavaan", quietly = TRUE)) {
  m <- "F1 =~ C2 + C1 + C3
        F2 =~ A2 + A1 + A3"
  # By name: lavaan's cfa reads its own name from its call.
  fit <- do.call("cfa", c(list(model = m, estimator = "WLSMV"), lavaan_args(s, m)),
                 envir = asNamespace("lavaan"))
  lavaan::fitMeasures(fit, "chisq.scaled")
}
}
