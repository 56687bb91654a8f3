# --- nearest_correlation -----------------------------------------------------

nearest_correlation <- function(x, weights = NULL, min_eigenvalue = 0, tolerance = 1e-10,
                                max_iterations = 10000L) {
  as_numeric_matrix <- function(m, what) {
    if (is.data.frame(m)) m <- as.matrix(m)
    if (!is.matrix(m) || !(is.numeric(m) || is.logical(m) && all(is.na(m)))) {
      stop(sprintf("nearest_correlation: '%s' must be a numeric matrix (or a data frame of numbers)", what),
           call. = FALSE)
    }
    storage.mode(m) <- "double"
    m
  }
  x <- as_numeric_matrix(x, "x")
  if (!is.null(weights)) weights <- as_numeric_matrix(weights, "weights")
  number <- function(v, what) {
    if (!is.numeric(v) || length(v) != 1L || is.na(v)) {
      stop(sprintf("nearest_correlation: '%s' must be one number", what), call. = FALSE)
    }
    as.double(v)
  }
  min_eigenvalue <- number(min_eigenvalue, "min_eigenvalue")
  tolerance <- number(tolerance, "tolerance")
  max_iterations <- number(max_iterations, "max_iterations")
  if (max_iterations != round(max_iterations) || max_iterations < 1 || max_iterations > .Machine$integer.max) {
    stop("nearest_correlation: 'max_iterations' must be a whole number 1 or more", call. = FALSE)
  }
  r <- .nearest_correlation(x, weights, min_eigenvalue, tolerance, as.integer(max_iterations))
  dimnames(r$matrix) <- dimnames(x)
  dimnames(r$dual) <- dimnames(x)
  r$min_eigenvalue <- min_eigenvalue
  r$call <- match.call()
  class(r) <- "nearest_correlation"
  r
}

print.nearest_correlation <- function(x, digits = 3L, ...) {
  cat("Nearest correlation matrix (smallest eigenvalue at least ", format(x$min_eigenvalue), ")\n", sep = "")
  print(round(x$matrix, digits))
  cat(sprintf("\n%s after %d iteration(s)%s; smallest eigenvalue %s, weighted distance %s; certificate residuals %s and %s.\n",
              switch(x$method, none = "Nothing to change", dykstra = "Alternating projections (Higham 2002)",
                     admm = "ADMM"),
              x$iterations, if (x$converged) "" else ", NOT converged to the tolerance",
              format(x$smallest_eigenvalue, digits = 6L), format(x$distance, digits = 6L),
              format(x$complementarity, digits = 2L), format(x$dual_infeasibility, digits = 2L)))
  invisible(x)
}

as.matrix.nearest_correlation <- function(x, ...) x$matrix
