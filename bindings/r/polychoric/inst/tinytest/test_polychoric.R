# The bivariate normal distribution function: the closed form at the origin,
# the exact limits, and what it refuses.
for (rho in c(-0.99, -0.5, 0, 0.3, 0.8, 0.95)) {
  expect_equal(bvn_cdf(0, 0, rho), 0.25 + asin(rho) / (2 * pi), tolerance = 1e-15, scale = 1, info = rho)
}
expect_identical(bvn_cdf(-Inf, 1, 0.4), 0)
expect_equal(bvn_cdf(Inf, 0.7, 0.4), pnorm(0.7), tolerance = 1e-15, scale = 1)
expect_equal(bvn_cdf(c(-1, 0, 1), 0.5, 1), pnorm(pmin(c(-1, 0, 1), 0.5)), tolerance = 1e-15, scale = 1)
expect_true(is.nan(bvn_cdf(0, 0, 1.5)))
expect_identical(length(bvn_cdf(c(0, 1), 0, c(0.1, 0.2, 0.3))), 3L)
expect_error(bvn_cdf("0", 0, 0), "numeric")

# The reference tables: full ML, two-step and the normality test against the
# independent computation in ml_expected.json (the C++ tests' yardstick).
expected <- NULL
if (requireNamespace("jsonlite", quietly = TRUE)) {
  expected <- jsonlite::fromJSON("ml_expected.json", simplifyVector = TRUE, simplifyMatrix = TRUE)$cases
  for (i in seq_len(nrow(expected))) {
    e <- expected[i, ]
    tab <- e$table[[1]]
    fit <- ml_table(tab)
    f <- e$file
    expect_identical(fit$status, "converged", info = f)
    expect_equal(fit$rho, e$ml$rho, tolerance = 1e-6, scale = 1, info = f)
    expect_equal(fit$thresholds_x, e$ml$thresholds_x[[1]], tolerance = 1e-6, scale = 1, info = f)
    expect_equal(fit$thresholds_y, e$ml$thresholds_y[[1]], tolerance = 1e-6, scale = 1, info = f)
    expect_equal(fit$se, e$ml$se_rho, tolerance = 1e-4, info = f)
    expect_equal(fit$se_x, e$ml$se_thresholds_x[[1]], tolerance = 1e-4, info = f)
    expect_equal(fit$se_y, e$ml$se_thresholds_y[[1]], tolerance = 1e-4, info = f)
    expect_equal(fit$loglik, e$ml$loglik, tolerance = 1e-6, scale = 1, info = f)
    expect_true(fit$gradient_norm < 1e-8, info = f)
    expect_equal(fit$twostep$rho, e$twostep$rho, tolerance = 1e-6, scale = 1, info = f)
    expect_equal(fit$twostep$se, e$twostep$se_rho, tolerance = 1e-4, info = f)
    expect_equal(fit$twostep$thresholds_x, e$twostep$thresholds_x[[1]], tolerance = 1e-12, scale = 1, info = f)
    expect_identical(fit$test$df, e$normality_test$df, info = f)
    expect_equal(fit$test$G2, e$normality_test$G2, tolerance = 1e-4, info = f)
    expect_equal(fit$test$X2, e$normality_test$X2, tolerance = 1e-4, info = f)
    expect_equal(fit$test$p_G2, e$normality_test$p_G2, tolerance = 1e-2, info = f)
  }
}

# A two-way table() and a data frame are tables too; their answer is the matrix's.
x <- rep(1:3, times = c(30, 40, 30))
y <- c(rep(1:2, times = c(20, 10)), rep(1:3, times = c(10, 20, 10)), rep(2:3, times = c(10, 20)))
m <- unclass(table(x, y))
expect_identical(ml_table(table(x, y)), ml_table(m))
expect_identical(ml_table(as.data.frame.matrix(m)), ml_table(m))

# A 2x2 table has no test; a staircase puts the supremum at rho = 1, which is
# said, not given as a number.
two <- ml_table(matrix(c(20, 10, 5, 15), 2, 2))
expect_identical(two$status, "converged")
expect_null(two$test)
stair <- ml_table(matrix(c(10, 0, 5, 7), 2, 2))
expect_identical(stair$status, "boundary")
expect_true(is.na(stair$rho))
expect_true(nchar(stair$message) > 0)

# What is not a table is refused with the reason.
expect_error(ml_table(matrix(1:3, 1, 3)), "1 row")
expect_error(ml_table(matrix(c(1, -1, 2, 3), 2, 2)), "row 2, column 1 is -1")
expect_error(ml_table(matrix(c(1, 2.5, 2, 3), 2, 2)), "row 2, column 1 is 2.5")
expect_error(ml_table(matrix(c(1, NA, 2, 3), 2, 2)), "row 2, column 1 is NA")
expect_error(ml_table(matrix(0, 2, 2)), "observ")
expect_error(ml_table("a"), "numeric matrix")

# The same bits as the program: scripts/test-bindings runs polychoric-cli on
# the reference data files and names the folder of its JSON documents here.
program_json <- Sys.getenv("POLYCHORIC_PROGRAM_JSON")
if (nzchar(program_json) && !is.null(expected)) {
  same_bits <- function(got, want, path) {
    if (is.list(want)) {
      expect_identical(sort(names(got)), sort(names(want)), info = path)
      for (n in names(want)) same_bits(got[[n]], want[[n]], paste0(path, "$", n))
    } else if (is.numeric(want)) {
      expect_identical(as.double(got), as.double(want), info = path)
    } else {
      expect_identical(got, want, info = path)
    }
  }
  for (i in seq_len(nrow(expected))) {
    f <- expected$file[i]
    doc <- jsonlite::fromJSON(file.path(program_json, sub("[.]txt$", ".json", f)), simplifyVector = TRUE)
    same_bits(ml_table(expected$table[[i]]), doc$ml, f)
  }
}
