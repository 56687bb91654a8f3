# polychoric_matrix: what it returns, how it reads codes, factors and NA,
# its random streams, and what it refuses.
d5 <- items25[1:5]
m <- polychoric_matrix(d5, threads = 2L)

expect_inherits(m, "polychoric_matrix")
expect_identical(dimnames(m$rho), list(names(d5), names(d5)))
expect_identical(unname(diag(m$rho)), rep(1, 5))
expect_identical(m$rho, t(m$rho))
for (what in c("median", "mean", "ml")) expect_true(all(abs(as.matrix(m, what)) <= 1), info = what)
expect_identical(as.matrix(m), m$rho)
expect_identical(coef(m), m$rho)
expect_identical(as.matrix(m, "mean"), m$mean)
expect_true(all(m$lower <= m$rho & m$rho <= m$upper))
# Pairwise deletion: n counts the respondents who answered both items.
answered <- !is.na(as.matrix(d5))
both <- crossprod(answered)
storage.mode(both) <- "integer"
expect_identical(unname(m$n), unname(both))
# The pairs table has the columns of the program's pairs.csv, pair by pair.
header <- strsplit(sub("^\ufeff", "", strsplit(m$files[["pairs.csv"]], "\n")[[1]][1]), ",")[[1]]
expect_identical(names(m$pairs), header)
expect_identical(m$pairs$pair, 1:10)  # numbered from 1, as R numbers things
at <- cbind(m$pairs$item_x, m$pairs$item_y)
expect_identical(m$pairs$median, m$rho[at])
expect_identical(m$pairs$ml_rho, m$ml[at])
expect_identical(m$pairs$N, m$n[at])
expect_identical(length(m$eigenvalues), 5L)
expect_true(m$positive_definite)
expect_identical(nrow(summary(m)), 10L)
expect_true(startsWith(m$report, "5 items, 2800 respondents, 10 pairs: 10 estimated, 0 skipped, 0 refused."))
expect_identical(m$counts$done, 10L)
# print shows the lower triangle and the one-line note.
shown <- capture.output(print(m))
expect_true(any(grepl("^A5 +-0\\.36 +0\\.45 +0\\.48 +0\\.39 +1\\.00$", shown)))
expect_true(any(grepl("all 10 estimated pairs pass", shown)))
expect_true(any(grepl("positive definite", capture.output(print(summary(m))))))

# Codes are categories by their order only: shifted codes, codes from 0, a
# matrix instead of a data frame, and ordered factors give the same bits.
d3 <- items25[c("A1", "C2", "E3")]
m3 <- polychoric_matrix(d3)
same <- function(x, info) expect_identical(unname(x$rho), unname(m3$rho), info = info)
same(polychoric_matrix(d3 + 10L), "codes + 10")
same(polychoric_matrix(d3 - 1L), "codes from 0")
same(polychoric_matrix(as.matrix(d3)), "matrix")
same(polychoric_matrix(as.matrix(d3) * 1.0), "whole doubles")
labels <- c("never", "rarely", "sometimes", "often", "mostly", "always")
f3 <- d3
f3$A1 <- factor(labels[d3$A1], levels = labels, ordered = TRUE)
same(polychoric_matrix(f3), "ordered factor")
# An unused level is no category, as an unused code.
f3$A1 <- factor(labels[d3$A1], levels = c("none", labels), ordered = TRUE)
same(polychoric_matrix(f3), "ordered factor with an unused level")
# items picks columns by name or position, in the order given (the pairs and
# their random streams follow it); unnamed columns of a matrix get V1, V2, ...
same(polychoric_matrix(items25, items = c("A1", "C2", "E3")), "items by name")
same(polychoric_matrix(items25, items = match(c("A1", "C2", "E3"), names(items25))), "items by position")
back <- polychoric_matrix(items25, items = c("E3", "A1"))
expect_identical(colnames(back$rho), c("E3", "A1"))
expect_identical(back$rho["E3", "A1"], polychoric_matrix(items25[c("E3", "A1")])$rho["E3", "A1"])
# Logicals are items of two categories, FALSE below TRUE: the codes 0 and 1.
lg <- d3
lg$A1 <- d3$A1 > 3
expect_identical(polychoric_matrix(lg)$rho, polychoric_matrix(transform(lg, A1 = as.integer(A1)))$rho)
expect_identical(colnames(polychoric_matrix(unname(as.matrix(d3)))$rho), c("V1", "V2", "V3"))

# Streams: seed = NULL is the programs' (pair 0 of a matrix is the pair
# alone, see test_pair.R); a seed gives other draws, the same every time
# and on any number of threads.
s7 <- polychoric_matrix(d3, seed = 7, threads = 1L)
expect_false(identical(s7$rho, m3$rho))
expect_identical(polychoric_matrix(d3, seed = 7, threads = 3L)$rho, s7$rho)
expect_true(max(abs(s7$rho - m3$rho)) < 0.01)
expect_identical(polychoric_matrix(d3, threads = 1L)$rho, m3$rho)

# A pair with fewer than 10 joint answers is not estimated: NA and a warning.
set.seed(3)
z <- rnorm(80)
dz <- data.frame(a = cut(z + rnorm(80), 4, labels = FALSE), b = cut(z + rnorm(80), 3, labels = FALSE),
                 c = cut(z + rnorm(80), 3, labels = FALSE))
dz$b[1:20] <- NA
dz$c[-(1:27)] <- NA
expect_warning(mz <- polychoric_matrix(dz), "too few|fewer|10")
expect_true(is.na(mz$rho["b", "c"]))
expect_identical(mz$n["b", "c"], 7L)
expect_false(is.na(mz$rho["a", "c"]))
expect_true(any(grepl("1 pair\\(s\\) not estimated", capture.output(print(mz)))))
# Pairs are numbered from 1 in R's messages: (b, c) is the third pair.
expect_true(any(startsWith(mz$warnings, "pair 3 (b, c): skipped: only 7 respondents answered both")))

# An item that cannot be used (an age, a constant, no answers) is left out
# with a warning naming it and keeps its place; the rest of the matrix goes on.
aged <- cbind(d3, age = rep(18:75, length.out = nrow(d3)), none = NA_integer_)
expect_warning(ma <- polychoric_matrix(aged), "age: skipped: more than 50 different codes")
expect_identical(colnames(ma$rho), names(aged))
expect_true(all(is.na(ma$rho["age", ])) && all(is.na(ma$rho[, "none"])))
# Pairs are numbered over every item asked for: those before the first
# skipped item's pairs keep their numbers, their streams and their bits.
expect_identical(ma$rho["A1", c("C2", "E3")], m3$rho["A1", c("C2", "E3")])
expect_false(is.na(ma$rho["C2", "E3"]))
# A negative code is a category; one apart below the rest gets a warning.
neg <- d3
neg$A1[is.na(neg$A1)] <- -9L
expect_warning(mn <- polychoric_matrix(neg), "the negative code -9 is a category")
expect_identical(polychoric_matrix(neg, missing = -9)$rho, m3$rho)

# Threads: every core unless set, by threads or getOption("mc.cores").
expect_null(m3$settings$threads)
old <- options(mc.cores = 1L)
expect_identical(polychoric_matrix(d3)$settings$threads, 1L)
options(old)

# Progress away from a terminal (as here): lines with the count, the share
# and the seconds, one per tenth of the pairs.
said <- capture.output(polychoric_matrix(d3, progress = TRUE), type = "message")
expect_true(length(said) >= 1L && all(grepl("^polychoric_matrix: [0-9]+ of 3 pairs \\([0-9]+%\\), [0-9]+ s$", said)))
expect_true(grepl("^polychoric_matrix: 3 of 3 pairs \\(100%\\), [0-9]+ s$", tail(said, 1L)))

# ml = FALSE leaves the ML out.
nm <- polychoric_matrix(d3[1:2], ml = FALSE)
expect_null(nm$ml)
expect_error(as.matrix(nm, "ml"), "ml = FALSE")
expect_identical(nm$rho["A1", "C2"], m3$rho["A1", "C2"])

# mcmc = FALSE: the full ML (the same bits as beside the chains) and no
# chains; every posterior figure NULL, not a matrix of NA that could pass
# for one, and the outputs say no posterior was computed.
mo <- polychoric_matrix(d5, mcmc = FALSE, threads = 2L)
for (f in c("rho", "mean", "se", "lower", "upper", "converged", "repaired")) expect_null(mo[[f]], info = f)
expect_identical(mo$ml, m$ml)
expect_identical(mo$n, m$n)
expect_identical(coef(mo), mo$ml)
expect_identical(as.matrix(mo, "ml"), m$ml)
expect_error(as.matrix(mo), "no posterior computed \\(mcmc = FALSE\\)")
expect_error(as.matrix(mo, repaired = TRUE), "no posterior computed")
expect_identical(names(mo$pairs), c("pair", "item_x", "item_y", "status", "N", "Kx", "Ky", "ml_rho", "ml_se", "G2",
                                    "df", "p", "warnings"))
for (f in c("ml_rho", "ml_se", "G2", "df", "p")) expect_identical(mo$pairs[[f]], m$pairs[[f]], info = f)
expect_false(any(c("matrix.csv", "matrix_mean.csv") %in% names(mo$files)))
expect_true(grepl("\"posterior\": \"none computed", mo$files[["results.json"]], fixed = TRUE))
expect_true(grepl("\"mcmc\": false", mo$files[["results.json"]], fixed = TRUE))
expect_true(any(grepl("No posterior computed", mo$report)))
expect_identical(length(mo$eigenvalues), 5L)
shown <- capture.output(print(mo))
expect_true(any(grepl("no posterior computed", shown)))
expect_false(any(grepl("convergence rule", shown)))
expect_false(mo$settings$mcmc)
expect_true(m$settings$mcmc)
expect_error(polychoric_matrix(d3, mcmc = FALSE, ml = FALSE), "mcmc = FALSE needs ml = TRUE")
expect_error(polychoric_matrix(d3, mcmc = NA), "mcmc")

# Bad input: a clear R error naming the column, never a crash.
n <- 200L
good <- data.frame(a = rep(1:4, 50), b = rep(c(1L, 2L, 2L, 3L), 50))
with_b <- function(b) { d <- good; d$b <- b; d }
bad <- list(
  list(with_b(rep(c("low", "high"), 100)), "column 2 \\(\"b\"\\) is text \\(\"low\" in row 1\\)"),
  # Fewer than two usable items: the same refusal as the program's.
  list(with_b(rep(3L, n)), "found 1 \\(a\\); b: skipped: only one observed code \\(3\\)"),
  list(with_b(rep(NA_integer_, n)), "b: skipped: no observed code \\(every answer is missing\\)"),
  list(with_b(rep(NA, n)), "b: skipped: no observed code"),
  list(with_b(1:n), "b: skipped: more than 50 different codes"),
  list(good["a"], "expected at least 2 items, found 1"),
  list(good[0, ], "expected at least one respondent, found 0"),
  list(with_b(c(Inf, rep(1, n - 1L))), "column 2 \\(\"b\"\\), row 1: Inf is not a code"),
  list(with_b(factor(rep(c("m", "f"), 100))), "column 2 \\(\"b\"\\) has levels without an order \\(\"f\", \"m\"\\).*ordered = TRUE"),
  list(with_b(factor(rep(c(2, 5), 100))), "its levels are numbers: as.integer\\(as.character\\(x\\)\\) gives them as codes"),
  list(with_b(rep(c(1, 2.5), 100)), "column 2 \\(\"b\"\\), row 2: 2.5 is not a whole number"),
  list(with_b(rep(c(1, 2), 100) * 1e10), "the code 10000000000 is beyond the codes' range"),
  list(with_b(as.list(rep(1:2, 100))), "column 2 \\(\"b\"\\) holds values of type list"),
  list(with_b(Sys.Date() + rep(1:2, 100)), "holds values of type Date"),
  list(setNames(good, c("a", "a")), "another item has this name"),
  list(setNames(good, c("a", "b ")), "blanks at its ends"),
  list(list(a = 1:3), "data frame or a matrix"))
for (case in bad) {
  expect_error(polychoric_matrix(case[[1]]), case[[2]], info = case[[2]])
}
expect_error(polychoric_matrix(good, seed = 0), "seed.*1 to 1073741824")
expect_error(polychoric_matrix(good, seed = 1.5), "seed")
expect_error(polychoric_matrix(good, threads = 0), "threads")
expect_error(polychoric_matrix(good, missing = "NA"), "'missing' must be NULL or numeric")
expect_error(polychoric_matrix(good, items = c("a", "x")), "\"x\"")
expect_error(polychoric_matrix(good, cells = "exact"), "should be one of")
# Nothing above left the session in a state that cannot run the next one.
expect_identical(polychoric_matrix(d3)$rho, m3$rho)
