\name{polychoric_matrix}
\alias{polychoric_matrix}
\alias{print.polychoric_matrix}
\alias{summary.polychoric_matrix}
\alias{print.summary.polychoric_matrix}
\alias{as.matrix.polychoric_matrix}
\alias{coef.polychoric_matrix}
\title{Bayesian polychoric correlation matrix of ordinal items}
\description{
  Estimates the polychoric correlation of every pair of items by MCMC, pairs
  in parallel, with the maximum-likelihood estimate beside it, as the program
  \code{polychoric-matrix} does, with the same bits: \code{as.matrix(x)} is
  its \file{matrix.csv}.
}
\usage{
polychoric_matrix(data, items = NULL, missing = NULL,
                  cells = c("closed-form", "quadrature"),
                  sampler = c("independence", "walk"), ml = TRUE, mcmc = TRUE,
                  threads = NULL, seed = NULL, progress = interactive(),
                  continuous = NULL)

\method{print}{polychoric_matrix}(x, digits = 2L, ...)
\method{summary}{polychoric_matrix}(object, ...)
\method{as.matrix}{polychoric_matrix}(x, what = c("median", "mean", "ml"), repaired = FALSE, ...)
\method{coef}{polychoric_matrix}(object, ...)
}
\arguments{
  \item{data}{a data frame or matrix, respondents in rows and items in
    columns: whole-number codes (any sign; \code{3.0} is 3), logicals
    (\code{FALSE} below \code{TRUE}) or ordered factors (by their level
    order; unused levels are no categories), \code{NA} for no answer. Each
    item's categories are its observed codes in increasing order. The rule
    is the one of the README's "The data rule", the same in Python and in
    the programs.}
  \item{items}{\code{NULL} (every column), or the items' column names or
    positions, in the order wanted: the matrix, the pairs and their random
    streams follow it (as \code{polychoric-matrix --items}).}
  \item{missing}{codes that mean no answer besides \code{NA}, such as
    \code{-9} or \code{c(-9, 99)} (numeric columns only).}
  \item{cells}{how the cell probabilities are computed: \code{"closed-form"}
    (the bivariate normal distribution function, the default) or
    \code{"quadrature"} (the reference computation, many times slower).}
  \item{sampler}{how closed-form chains move: \code{"independence"} (the
    programs' default, from the pair's ML fit) or \code{"walk"}.}
  \item{ml}{also the maximum-likelihood estimates.}
  \item{mcmc}{\code{FALSE} runs no chains: the maximum-likelihood estimates
    alone, with their standard errors and the test of bivariate normality,
    for a first look at a questionnaire (as \code{polychoric-matrix
    --ml-only}). No posterior is computed: \code{rho}, \code{mean},
    \code{se}, \code{lower}, \code{upper}, \code{converged} and
    \code{repaired} are \code{NULL}, \code{pairs} has the ML columns only,
    and the eigenvalues are the ML matrix's. Needs \code{ml = TRUE}.}
  \item{threads}{pairs run at once: \code{NULL} is \code{getOption("mc.cores")}
    when set, else every core. The results do not depend on it.}
  \item{seed}{\code{NULL}: the random streams of the programs, so that the
    results are theirs; or a whole number from 1 to 2^30 that selects other
    streams, the same ones on every call.}
  \item{progress}{show the progress on the console: a line written over in
    place in an interactive session or on a terminal, else a line per tenth
    of the pairs, each with the count, the share and the seconds.}
  \item{continuous}{\code{NULL}, or the names or positions of columns that
    hold measurements rather than codes (an age, a reaction time), each among
    the items; never guessed. Their values are any finite numbers
    (\code{NA} and the \code{missing} codes are no answer). Their pairs with
    items are polyserial, with each other Pearson, the rest polychoric, as
    \code{polychoric-matrix --continuous} makes them: the same bits, and
    \code{pairs$kind} says each pair's kind.}
  \item{x, object}{a \code{polychoric_matrix} result.}
  \item{digits}{decimals shown.}
  \item{what}{which matrix: the posterior medians, the posterior means or
    the maximum-likelihood estimates.}
  \item{repaired}{with \code{what = "median"}: the repaired matrix when the
    median matrix is not positive definite (the program's
    \file{matrix_repaired.csv}), else the median matrix itself.}
  \item{...}{not used.}
}
\details{
  Respondents who answered both items of a pair form its data (pairwise
  deletion); a pair with fewer than 10 of them is not estimated (\code{NA},
  with a warning). A pair's categories are those observed among its
  respondents.

  An item that cannot be used (no answers, one code only, or more than 50:
  an age or an identifier left in) is left out with a warning naming it and
  keeps its place: its row and column are \code{NA}. A negative code apart
  below the others (-9 beside 1..5) is a category, with a warning: give it
  in \code{missing} if it means no answer.

  Input that is no codes is an error naming the column and the row: text, a
  factor that is not ordered, numbers that are not whole, \code{Inf}, dates,
  lists; so are fewer than 2 usable items and no rows. Pairs are numbered
  from 1 in R's results and messages (the programs' files, in \code{files},
  number them from 0).

  Ctrl-C (Esc in the R GUIs) stops the run within a fraction of a second.
}
\value{An object of class \code{"polychoric_matrix"}, a list:
  \item{rho}{the posterior medians, items by items (\code{NA} for a pair not
    estimated).}
  \item{mean, ml}{the posterior means, and the maximum-likelihood estimates
    (\code{NULL} with \code{ml = FALSE}).}
  \item{se, lower, upper}{the posterior standard deviation and the central
    95\% interval.}
  \item{n}{the respondents who answered both items (the diagonal: the item).}
  \item{pairs}{a data frame with the columns of the program's \file{pairs.csv},
    one row per pair: status, sizes, posterior summary, R-hat, ESS, the ML
    estimate, its test of bivariate normality, the sampler.}
  \item{converged}{whether each pair passes the convergence rule (R-hat below
    1.01, bulk and tail ESS at least 400 for every parameter).}
  \item{eigenvalues, eigen_items, positive_definite}{the eigenvalues of the
    median matrix (increasing) over \code{eigen_items} (the items whose
    pairs all have a value), and whether they are all positive.}
  \item{counts, report}{the pairs estimated, skipped, refused and failing
    the convergence rule; and the summary \code{polychoric-matrix} prints.}
  \item{warnings, notes}{the warnings and notes of the run, one line each.}
  \item{files}{the texts of the files \code{polychoric-matrix} writes from
    these figures (\file{matrix.csv}, \file{pairs.csv}, \file{results.json},
    ...), UTF-8: \code{writeBin(charToRaw(x$files[["matrix.csv"]]), "matrix.csv")}.}
  \item{repaired, repair}{when the median matrix is not positive definite:
    its repair, the nearest correlation matrix whose eigenvalues are all at
    least 0.01, each pair's change weighted by 1 / (its posterior sd) (see
    \code{\link{nearest_correlation}}); a pair without an estimate is given
    the value that suits the others. \code{repair} says how: \code{made},
    \code{min_eigenvalue}, \code{method}, \code{iterations},
    \code{converged}, the \code{largest_change} and its items, the
    \code{change_in_sds} (root of the summed squared changes in posterior
    sds), the pairs \code{filled}. Both \code{NULL} for a positive definite
    matrix.}
  \item{settings, call}{how it was called.}
  \code{print} shows the lower triangle and a line on convergence and the
  eigenvalue check; \code{summary} gives the pairs as a long table;
  \code{as.matrix} and \code{coef} give a matrix (\code{coef} the ML one
  with \code{mcmc = FALSE});
  \code{as.matrix(x, repaired = TRUE)} one that a factor analysis takes.
}
\seealso{\code{\link{polychoric_pair}} for one pair's whole posterior.}
\examples{
m <- polychoric_matrix(items25[1:5], threads = 2)
m
as.matrix(m, "ml")
polychoric_matrix(items25[1:5], mcmc = FALSE, threads = 2)
summary(m)[, c("item_x", "item_y", "median", "q2.5", "q97.5", "rhat")]
}
