# polychoric_pair: codes, factors and tables; its result; the same bits as
# the same pair of a matrix; and what it refuses.
a1 <- items25$A1
a2 <- items25$A2
p <- polychoric_pair(a1, a2)

expect_inherits(p, "polychoric_pair")
# Thresholds numbered from 1, as R numbers things.
params <- c("rho", sprintf("Cx[%d]", 1:5), sprintf("Cy[%d]", 1:5))
expect_identical(rownames(p$summary), params)
expect_identical(names(p$summary), c("mean", "median", "sd", "q2.5", "q25", "q75", "q97.5", "rhat", "ess_bulk",
                                     "ess_tail", "mcse_mean", "converged"))
expect_true(p$converged)
expect_identical(p$n, sum(!is.na(a1) & !is.na(a2)))
expect_identical(p$names, c("a1", "a2"))
expect_identical(p$categories, list(x = 1:6, y = 1:6))
expect_identical(coef(p), setNames(p$summary$median, params))
# The draws in the posterior package's format: .chain, .iteration and .draw,
# then every parameter; their pooled mean is the summary's.
s <- p$settings
expect_identical(dim(p$draws), c(s$chains * s$chain_length, 3L + length(params)))
expect_identical(names(p$draws), c(".chain", ".iteration", ".draw", params))
expect_identical(as.vector(table(p$draws$.chain)), rep(s$chain_length, s$chains))
expect_identical(p$draws$.draw, seq_len(nrow(p$draws)))
expect_equal(colMeans(p$draws[params]), setNames(p$summary$mean, params), tolerance = 1e-12)
expect_null(s$threads)
expect_identical(s$cells, "closed-form")
expect_null(s$seed)
# ML beside the posterior; print shows the program's text.
expect_identical(p$ml$status, "converged")
expect_true(abs(p$ml$rho - p$summary["rho", "median"]) < 0.01)
expect_identical(length(p$ml$thresholds_x), 5L)
expect_identical(p$ml$test$df, 24L)
expect_identical(capture.output(print(p)), strsplit(p$text, "\n")[[1]])
expect_true(grepl("ML rho = ", p$text))
expect_true(grepl("Cx[1]", p$text, fixed = TRUE) && !grepl("Cx[0]", p$text, fixed = TRUE))

# posterior reads the draws as they are, and its summary is ours: the same
# mean, sd, R-hat, ESS and MCSE; our quantiles are order statistics of the
# pooled draws (x_(floor(n p) + 1), the report's), where posterior's median
# lies between two of them.
if (requireNamespace("posterior", quietly = TRUE)) {
  d <- posterior::as_draws_df(p$draws)
  expect_identical(posterior::variables(d), params)
  expect_identical(posterior::nchains(d), s$chains)
  ps <- posterior::summarise_draws(d, "mean", "median", "sd", "rhat", "ess_bulk", "ess_tail", "mcse_mean")
  for (f in c("mean", "sd", "rhat", "ess_bulk", "ess_tail", "mcse_mean")) {
    expect_equal(as.numeric(ps[[f]]), p$summary[[f]], tolerance = 1e-12, info = f)
  }
  n <- nrow(p$draws)
  for (k in params) {
    x <- sort(p$draws[[k]])
    expect_identical(p$summary[k, "median"], x[floor(n * 0.5) + 1], info = k)
    expect_true(abs(as.numeric(ps$median[ps$variable == k]) - p$summary[k, "median"]) <= x[n / 2 + 1] - x[n / 2],
                info = k)
  }
}

# The same pair in a matrix (pair 0, the programs' streams): the same ML
# bits, and a posterior whose chains stopped once rho's median was precise,
# where the pair's ran until every median was.
m <- polychoric_matrix(items25[c("A1", "A2")])
expect_identical(p$ml$rho, m$ml["A1", "A2"])
expect_true(abs(p$summary["rho", "median"] - m$rho["A1", "A2"]) < 0.1 * p$summary["rho", "sd"])
expect_true(abs(p$summary["rho", "sd"] / m$se["A1", "A2"] - 1) < 0.1)

# A table is its observations row after row: the same bits as the codes in
# that order. Ordered factors count by level order, unused levels dropped.
o <- order(a1, a2)
sorted <- polychoric_pair(a1[o], a2[o])
tab <- table(a1, a2)
pt <- polychoric_pair(tab)
expect_identical(pt$summary, sorted$summary)
expect_identical(pt$draws, sorted$draws)
expect_identical(pt$names, c("a1", "a2"))
expect_identical(pt$categories, list(x = as.character(1:6), y = as.character(1:6)))
expect_identical(polychoric_pair(counts = unclass(tab))$summary, sorted$summary)
expect_identical(polychoric_pair(xtabs(~ a1 + a2))$summary, sorted$summary)
# A data frame of two columns is two variables, never a table of counts.
x30 <- na.omit(items25[c("A1", "A2")])[1:30, ]
p30 <- polychoric_pair(x30)
expect_identical(p30$n, 30L)
expect_identical(p30$names, c("A1", "A2"))
expect_identical(p30$summary, polychoric_pair(x30$A1, x30$A2)$summary)
# Logicals are two categories, FALSE below TRUE.
pl <- polychoric_pair(a1 > 3, a2, ml = FALSE)
expect_identical(pl$categories$x, c(FALSE, TRUE))
expect_identical(pl$summary, polychoric_pair(as.integer(a1 > 3), a2, ml = FALSE)$summary)
# One thread: the chains one after another, the same bits.
expect_identical(polychoric_pair(x30, threads = 1)$draws, p30$draws)
labels <- c("never", "rarely", "sometimes", "often", "mostly", "always")
fx <- factor(labels[a1], levels = c(labels, "unused"), ordered = TRUE)
pf <- polychoric_pair(fx, a2 + 10L)
expect_identical(pf$summary, p$summary)
expect_identical(pf$categories, list(x = labels, y = 11:16))
# A table's empty row is no category.
padded <- rbind(unclass(tab), `7` = 0L)
expect_identical(polychoric_pair(counts = padded)$summary, sorted$summary)

# NA: the pairs answered on both.
x <- a1[1:300]
y <- a2[1:300]
x[1:10] <- NA
y[5:20] <- NA
both <- !is.na(x) & !is.na(y)
pn <- polychoric_pair(x, y, ml = FALSE)
expect_identical(pn$n, sum(both))
expect_identical(pn$summary, polychoric_pair(x[both], y[both], ml = FALSE)$summary)
expect_null(pn$ml)
expect_false(grepl("ML rho", pn$text))

# A seed: other streams, the same every time.
p7 <- polychoric_pair(x, y, ml = FALSE, seed = 7)
expect_false(identical(p7$summary, pn$summary))
expect_identical(polychoric_pair(x, y, ml = FALSE, seed = 7)$summary, p7$summary)
expect_identical(p7$settings$seed, 7)

# Bad input: a clear R error, never a crash.
k <- rep(1:3, 20)
answers <- items25[c("A1", "A2")]
bad <- list(
  list(list(1:3, 1:4), "x has 3 observations and y 4"),
  list(list(k, rep(2L, 60)), "y cannot be used: only one observed code \\(2\\)"),
  list(list(k, rep(NA_integer_, 60)), "y cannot be used: no observed code"),
  list(list(c(k, rep(NA, 60)), c(rep(NA, 60), k)), "only 0 observations have both x and y; expected at least 10"),
  list(list(k[1:9], k[1:9]), "only 9 observations have both x and y"),
  list(list(k, rep(c("a", "b"), 30)), "polychoric_pair: y is text \\(\"a\" in row 1\\)"),
  list(list(k, factor(rep(c("a", "b"), 30))), "polychoric_pair: y has levels without an order"),
  list(list(k, rep(c(1, 1.5), 30)), "polychoric_pair: y, row 2: 1.5 is not a whole number"),
  list(list(k, c(Inf, rep(1, 59))), "y, row 1: Inf is not a code"),
  list(list(c(1:60, 1:60), c(k, k)), "x cannot be used: more than 50 different codes"),
  list(list(k, k, missing = "a"), "'missing' must be NULL or numeric"),
  list(list(k, k, missing = 2.5), "the missing codes hold 2.5"),
  # A matrix could be two variables or a table: said, not guessed.
  list(list(matrix(1:4, 2, 2)), "x is a matrix, which could be two variables or a table of counts"),
  list(list(items25[1:3]), "x is a data frame of 3 column\\(s\\)"),
  list(list(counts = answers), "counts is a data frame, and a data frame holds variables"),
  list(list(counts = as.matrix(answers)), "2800 rows and 2 columns.*looks like two variables' answers"),
  list(list(k, k, counts = matrix(1:4, 2, 2)), "not both"),
  list(list(counts = matrix(1:3, 1, 3)), "1 row\\(s\\) and 3 column\\(s\\)"),
  list(list(counts = matrix(c(5, -1, 2, 3), 2, 2)), "row 2, column 1 of the table is -1"),
  list(list(counts = matrix(c(5, 1, Inf, 3), 2, 2)), "row 1, column 2 of the table is Inf"),
  list(list(counts = matrix(c(5, 0, 20, 0), 2, 2)), "x cannot be used: only one observed code \\(1\\)"),
  list(list("a"), "give two variables \\(x and y\\), a data frame of two columns, or a table of counts"),
  list(list(k, k, seed = -1), "'seed' is -1"),
  list(list(k, k, threads = 0), "'threads' is 0"))
for (case in bad) {
  expect_error(do.call(polychoric_pair, case[[1]]), case[[2]], info = case[[2]])
}

# The ML block against the independent computation of the reference tables
# (ml_expected.json, the C++ tests' yardstick), with the tolerances of
# test_polychoric.R.
if (requireNamespace("jsonlite", quietly = TRUE)) {
  expected <- jsonlite::fromJSON("ml_expected.json", simplifyVector = TRUE, simplifyMatrix = TRUE)$cases
  for (i in seq_len(nrow(expected))) {
    e <- expected[i, ]
    f <- e$file
    fit <- polychoric_pair(counts = e$table[[1]])$ml
    expect_identical(fit$status, "converged", info = f)
    expect_equal(fit$rho, e$ml$rho, tolerance = 1e-6, scale = 1, info = f)
    expect_equal(fit$thresholds_x, e$ml$thresholds_x[[1]], tolerance = 1e-6, scale = 1, info = f)
    expect_equal(fit$thresholds_y, e$ml$thresholds_y[[1]], tolerance = 1e-6, scale = 1, info = f)
    expect_equal(fit$se, e$ml$se_rho, tolerance = 1e-4, info = f)
    expect_equal(fit$loglik, e$ml$loglik, tolerance = 1e-6, scale = 1, info = f)
    expect_equal(fit$twostep$rho, e$twostep$rho, tolerance = 1e-6, scale = 1, info = f)
    expect_identical(fit$test$df, e$normality_test$df, info = f)
    expect_equal(fit$test$G2, e$normality_test$G2, tolerance = 1e-4, info = f)
  }
}
