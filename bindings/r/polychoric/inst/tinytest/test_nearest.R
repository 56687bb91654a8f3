# nearest_correlation: Higham's published answers, the certificate checked
# from what it returns, the refusals; and the repair of a real matrix that is
# not positive definite (50 respondents of the 25-item example), which
# factanal takes where it refuses the raw one.
certified <- function(a, h, r, delta, tol = 1e-9) {
  x <- r$matrix
  z <- r$dual
  off <- row(a) != col(a) & !is.na(a)
  w <- if (is.null(h)) matrix(1, nrow(a), ncol(a)) else h
  expect_identical(unname(diag(x)), rep(1, nrow(x)))
  expect_identical(unname(diag(z)), r$d)
  expect_true(max(abs(z[off] - (w^2 * (x - a))[off])) <= 1e-12 * max(1, max(w[off]^2)))
  scale <- max(w[off]^2)
  expect_true(min(eigen(x, symmetric = TRUE, only.values = TRUE)$values) >= delta - 1e-12)
  expect_true(min(eigen(z, symmetric = TRUE, only.values = TRUE)$values) >= -tol * scale)
  expect_true(max(abs(z %*% (x - delta * diag(nrow(x))))) <= tol * scale)
  expect_true(r$converged)
}

a3 <- matrix(c(1, 1, 0, 1, 1, 1, 0, 1, 1), 3)
r3 <- nearest_correlation(a3)
expect_inherits(r3, "nearest_correlation")
expect_equal(r3$matrix[lower.tri(a3)], c(0.7606899, 0.1572981, 0.7606899), tolerance = 1e-6, scale = 1)
expect_identical(r3$method, "dykstra")
certified(a3, NULL, r3, 0)
a4 <- diag(2, 4)
a4[abs(row(a4) - col(a4)) == 1] <- -1
r4 <- nearest_correlation(a4)
expect_equal(r4$matrix[lower.tri(a4)], c(-0.8084125, 0.1915875, 0.1067750, -0.6562327, 0.1915875, -0.8084125),
             tolerance = 1e-6, scale = 1)
expect_identical(as.matrix(r4), r4$matrix)
expect_true(any(grepl("Alternating projections", capture.output(print(r4)))))

# Random weights, a floor, pairs missing; names kept.
set.seed(7)
n <- 12
a <- matrix(runif(n * n, -1, 1), n)
a <- (a + t(a)) / 2
diag(a) <- 1
h <- matrix(runif(n * n), n)
h <- (h + t(h)) / 2
a[3, 7] <- a[7, 3] <- NA
dimnames(a) <- list(paste0("q", 1:n), paste0("q", 1:n))
r <- nearest_correlation(a, weights = h, min_eigenvalue = 0.05)
expect_identical(r$method, "admm")
expect_identical(dimnames(r$matrix), dimnames(a))
expect_false(is.na(r$matrix[3, 7]))
certified(a, h, r, 0.05)

# The refusals name what is wrong.
refused <- function(expr, says) {
  e <- tryCatch({ expr; NULL }, error = function(e) conditionMessage(e))
  expect_false(is.null(e), info = says)
  expect_true(grepl(says, e, fixed = TRUE), info = paste(says, "/", e))
}
refused(nearest_correlation(matrix(c(1, 0.5, 0.4, 1), 2)),
        "nearest_correlation: the matrix is not symmetric: row 1, column 2 is 0.4 but row 2, column 1 is 0.5")
refused(nearest_correlation(matrix(c(1, 0.5, 0.5, NA), 2)), "the diagonal of row 2 is NaN")
refused(nearest_correlation(matrix(1, 2, 3)), "the matrix has 2 rows and 3 columns; expected a square matrix")
refused(nearest_correlation(matrix(c(1, 1.5, 1.5, 1), 2)), "row 1, column 2 is 1.5, beyond [-1, 1]")
refused(nearest_correlation(diag(2), weights = matrix(c(1, -1, -1, 1), 2)),
        "the weight in row 1, column 2 is -1; expected a finite number of 0 or more")
refused(nearest_correlation(diag(2), weights = diag(3)), "the weights are 3 x 3; expected 2 x 2")
refused(nearest_correlation(diag(2), min_eigenvalue = 1), "expected a number from 0 up to (not including) 1")
refused(nearest_correlation("a"), "'x' must be a numeric matrix")

# A real matrix that is not positive definite: respondents 121 to 170.
m <- polychoric_matrix(items25[121:170, ], threads = 2L)
expect_false(m$positive_definite)
expect_true(min(m$eigenvalues) < -0.005)  # -0.010 with these draws
fa <- function(x) factanal(covmat = x, factors = 5, n.obs = 50)
expect_true(inherits(try(fa(as.matrix(m)), silent = TRUE), "try-error"))
expect_true(inherits(try(chol(as.matrix(m)), silent = TRUE), "try-error"))
fixed <- as.matrix(m, "median", repaired = TRUE)
expect_identical(dimnames(fixed), dimnames(m$rho))
expect_inherits(fa(fixed), "factanal")
expect_true(is.matrix(chol(fixed)))
expect_true(min(eigen(fixed, symmetric = TRUE, only.values = TRUE)$values) >= 0.01 - 1e-12)
# The program's repair is this routine with the weights 1 / sd and the floor 0.01.
own <- nearest_correlation(m$rho, weights = 1 / m$se, min_eigenvalue = 0.01)
expect_identical(own$matrix, fixed)
certified(m$rho, 1 / m$se, own, 0.01)
expect_true(m$repair$made)
expect_identical(m$repair$min_eigenvalue, 0.01)
expect_true(grepl("matrix_repaired.csv is its repair", m$report, fixed = TRUE))
expect_true(startsWith(m$files[["matrix_repaired.csv"]], "\ufeff,A1,A2"))
expect_true(any(grepl("as.matrix(x, repaired = TRUE) is its repair", capture.output(print(m)), fixed = TRUE)))
expect_error(as.matrix(m, "mean", repaired = TRUE), "only the posterior-median matrix is repaired")
# Weighted by what each pair knows: the best-measured quarter moves less than
# under equal weights.
plain <- nearest_correlation(m$rho, min_eigenvalue = 0.01)$matrix
best <- lower.tri(m$se) & m$se <= quantile(m$se[lower.tri(m$se)], 0.25)
expect_true(sum(abs(fixed - m$rho)[best]) < sum(abs(plain - m$rho)[best]))
# A positive definite matrix needs no repair: it is its own.
m5 <- polychoric_matrix(items25[1:5], threads = 2L)
expect_true(m5$positive_definite)
expect_null(m5$repaired)
expect_identical(as.matrix(m5, repaired = TRUE), m5$rho)
expect_null(m5$files[["matrix_repaired.csv"]])
