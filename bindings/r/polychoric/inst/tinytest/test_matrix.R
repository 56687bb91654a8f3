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
expect_identical(nrow(m$pairs), 10L)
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
# items picks columns by name or position; unnamed columns of a matrix get V1, V2, ...
same(polychoric_matrix(items25, items = c("A1", "C2", "E3")), "items by name")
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
expect_true(length(mz$warnings) >= 1L)

# ml = FALSE leaves the ML out.
nm <- polychoric_matrix(d3[1:2], ml = FALSE)
expect_null(nm$ml)
expect_error(as.matrix(nm, "ml"), "ml = FALSE")
expect_identical(nm$rho["A1", "C2"], m3$rho["A1", "C2"])

# Bad input: a clear R error naming the column, never a crash.
n <- 200L
good <- data.frame(a = rep(1:4, 50), b = rep(c(1L, 2L, 2L, 3L), 50))
with_b <- function(b) { d <- good; d$b <- b; d }
bad <- list(
  list(with_b(rep(c("low", "high"), 100)), "column 2 \\(\"b\"\\) is text \\(for example \"low\"\\)"),
  list(with_b(rep(3L, n)), "column 2 \\(\"b\"\\) has one category only \\(every answer is 3\\)"),
  list(with_b(rep(NA_integer_, n)), "column 2 \\(\"b\"\\) has no answers"),
  list(with_b(rep(NA, n)), "column 2 \\(\"b\"\\) has no answers"),
  list(good["a"], "1 column\\(s\\); expected at least 2 items"),
  list(good[0, ], "no rows"),
  list(with_b(c(Inf, rep(1, n - 1L))), "column 2 \\(\"b\"\\) has Inf in row 1"),
  list(with_b(c(1, 2, -9, rep(1:2, 98), 1)), "column 2 \\(\"b\"\\) has the negative code -9 in row 3.*NA"),
  list(with_b(1:n), "column 2 \\(\"b\"\\) has 200 different codes; expected at most 50"),
  list(with_b(factor(rep(c("m", "f"), 100))), "column 2 \\(\"b\"\\) is a factor that is not ordered"),
  list(with_b(rep(c(1, 2.5), 100)), "column 2 \\(\"b\"\\) has 2.5 in row 2"),
  list(with_b(rep(c(TRUE, FALSE), 100)), "column 2 \\(\"b\"\\) is logical"),
  list(with_b(as.list(rep(1:2, 100))), "column 2 \\(\"b\"\\) is of class list"),
  list(setNames(good, c("a", "a")), "two columns named \"a\""),
  list(setNames(good, c("a", "b ")), "blanks at its ends"),
  list(list(a = 1:3), "data frame or a matrix"))
for (case in bad) {
  expect_error(polychoric_matrix(case[[1]]), case[[2]], info = case[[2]])
}
expect_error(polychoric_matrix(good, seed = 0), "seed.*1 to 1073741824")
expect_error(polychoric_matrix(good, seed = 1.5), "seed")
expect_error(polychoric_matrix(good, threads = 0), "threads")
expect_error(polychoric_matrix(good, items = c("a", "x")), "\"x\"")
expect_error(polychoric_matrix(good, cells = "exact"), "should be one of")
# Nothing above left the session in a state that cannot run the next one.
expect_identical(polychoric_matrix(d3)$rho, m3$rho)
