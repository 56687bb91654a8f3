bvn_cdf <- function(h, k, rho) {
  if (!is.numeric(h) || !is.numeric(k) || !is.numeric(rho)) {
    stop("bvn_cdf: h, k and rho must be numeric vectors")
  }
  n <- max(length(h), length(k), length(rho))
  if (length(h) == 0L || length(k) == 0L || length(rho) == 0L) {
    return(numeric(0))
  }
  .bvn_cdf(rep_len(as.double(h), n), rep_len(as.double(k), n), rep_len(as.double(rho), n))
}

ml_table <- function(table) {
  if (is.data.frame(table)) table <- as.matrix(table)
  if (!is.matrix(table) && inherits(table, "table") && length(dim(table)) == 2L) {
    table <- unclass(table)
  }
  if (!is.matrix(table) || !is.numeric(table)) {
    stop("ml_table: 'table' must be a numeric matrix of counts (rows: categories of X, columns: categories of Y)")
  }
  if (nrow(table) < 2L || ncol(table) < 2L) {
    stop(sprintf("ml_table: the table has %d row(s) and %d column(s); it needs at least 2 of each",
                 nrow(table), ncol(table)))
  }
  bad <- which(is.na(table) | table < 0 | table != round(table) | table > .Machine$integer.max,
               arr.ind = TRUE)
  if (nrow(bad) > 0L) {
    stop(sprintf("ml_table: the count in row %d, column %d is %s; counts must be whole numbers 0 or more",
                 bad[1L, 1L], bad[1L, 2L], format(table[bad[1L, 1L], bad[1L, 2L]])))
  }
  storage.mode(table) <- "integer"
  .ml_table(table)
}

# --- Checks shared by polychoric_matrix and polychoric_pair -----------------

# The most different codes an item may have, as the programs allow: more are
# an identifier, an age or a sum score left in by mistake, not a rating.
max_categories <- 50L

# One variable as whole-number codes (NA for no answer), or an error naming
# it. Ordered factors are coded by their level order, 1..nlevels; anything
# else that is not whole numbers is refused rather than guessed at.
item_codes <- function(v, what) {
  if (is.factor(v)) {
    if (!is.ordered(v)) {
      stop(sprintf("%s is a factor that is not ordered (levels %s); expected integer codes or an ordered factor: make it one with factor(..., levels = <in order>, ordered = TRUE) if its levels have an order",
                   what, levels_text(levels(v))), call. = FALSE)
    }
    return(as.integer(v))
  }
  if (is.character(v)) {
    stop(sprintf("%s is text (for example \"%s\"); expected integer codes or an ordered factor",
                 what, if (all(is.na(v))) "NA" else v[!is.na(v)][1L]), call. = FALSE)
  }
  if (is.logical(v) && !all(is.na(v))) {
    stop(sprintf("%s is logical (TRUE/FALSE); expected integer codes or an ordered factor", what), call. = FALSE)
  }
  if (!is.numeric(v) && !is.logical(v)) {
    stop(sprintf("%s is of class %s; expected integer codes or an ordered factor",
                 what, paste(class(v), collapse = "/")), call. = FALSE)
  }
  v <- as.vector(v)
  if (is.integer(v) || is.logical(v)) return(as.integer(v))
  bad <- which(is.infinite(v))
  if (length(bad) > 0L) {
    stop(sprintf("%s has %s in row %d; expected integer codes (NA for no answer)", what, format(v[bad[1L]]), bad[1L]),
         call. = FALSE)
  }
  bad <- which(!is.na(v) & (v != round(v) | abs(v) > .Machine$integer.max))
  if (length(bad) > 0L) {
    stop(sprintf("%s has %s in row %d; expected integer codes (NA for no answer)",
                 what, format(v[bad[1L]], digits = 15L), bad[1L]), call. = FALSE)
  }
  as.integer(v)
}

levels_text <- function(l) {
  shown <- paste0("\"", utils::head(l, 4L), "\"", collapse = ", ")
  if (length(l) > 4L) paste0(shown, ", ...") else shown
}

# The checks every analysed variable passes: no negative codes (a missing
# value code such as -9 left in would become the lowest category), answers,
# and from 2 to max_categories different codes.
check_codes <- function(codes, what) {
  answered <- codes[!is.na(codes)]
  if (length(answered) == 0L) {
    stop(sprintf("%s has no answers (every value is NA)", what), call. = FALSE)
  }
  neg <- which(!is.na(codes) & codes < 0L)
  if (length(neg) > 0L) {
    stop(sprintf("%s has the negative code %d in row %d; expected codes 0 or more: if it means no answer, make it NA first (x[x < 0] <- NA)",
                 what, codes[neg[1L]], neg[1L]), call. = FALSE)
  }
  k <- length(unique(answered))
  if (k < 2L) {
    stop(sprintf("%s has one category only (every answer is %d); expected at least two different codes, else its correlation is undefined",
                 what, answered[1L]), call. = FALSE)
  }
  if (k > max_categories) {
    stop(sprintf("%s has %d different codes; expected at most %d categories (is it an identifier, an age or a sum score rather than an ordinal item?)",
                 what, k, max_categories), call. = FALSE)
  }
  invisible(codes)
}

check_flag <- function(x, name, who) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("%s: '%s' must be TRUE or FALSE", who, name), call. = FALSE)
  }
  x
}

# NA (the programs' own random streams) or a whole number from 1 to 2^30.
check_seed <- function(seed, who) {
  if (is.null(seed)) return(NA_real_)
  if (!is.numeric(seed) || length(seed) != 1L || is.na(seed) || seed != round(seed) || seed < 1 || seed > 2^30) {
    stop(sprintf("%s: 'seed' is %s; expected NULL or a whole number from 1 to %.0f",
                 who, paste(format(seed), collapse = " "), 2^30), call. = FALSE)
  }
  as.double(seed)
}

# --- polychoric_matrix -------------------------------------------------------

polychoric_matrix <- function(data, items = NULL, cells = c("closed-form", "quadrature"), ml = TRUE,
                              threads = NULL, seed = NULL, progress = interactive()) {
  call <- match.call()
  cells <- match.arg(cells)
  check_flag(ml, "ml", "polychoric_matrix")
  check_flag(progress, "progress", "polychoric_matrix")
  if (is.null(threads)) threads <- getOption("mc.cores", 2L)
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) || threads < 1 || threads != round(threads)) {
    stop(sprintf("polychoric_matrix: 'threads' is %s; expected a whole number 1 or more", paste(format(threads), collapse = " ")),
         call. = FALSE)
  }
  seed <- check_seed(seed, "polychoric_matrix")
  if (is.matrix(data)) {
    if (is.null(colnames(data))) colnames(data) <- paste0("V", seq_len(ncol(data)))
    data <- as.data.frame(data, stringsAsFactors = FALSE, optional = TRUE)
  }
  if (!is.data.frame(data)) {
    stop("polychoric_matrix: 'data' must be a data frame or a matrix (respondents in rows, items in columns)", call. = FALSE)
  }
  if (!is.null(items)) {
    if (is.character(items)) {
      unknown <- setdiff(items, names(data))
      if (length(unknown) > 0L) {
        stop(sprintf("polychoric_matrix: 'items' names %s, which 'data' has no column of", levels_text(unknown)), call. = FALSE)
      }
    } else if (!is.numeric(items) || anyNA(items) || any(items < 1 | items > ncol(data) | items != round(items))) {
      stop(sprintf("polychoric_matrix: 'items' must be column names or positions from 1 to %d", ncol(data)), call. = FALSE)
    }
    data <- data[, items, drop = FALSE]
  }
  if (ncol(data) < 2L) {
    stop(sprintf("polychoric_matrix: 'data' has %d column(s); expected at least 2 items", ncol(data)), call. = FALSE)
  }
  if (nrow(data) < 1L) {
    stop("polychoric_matrix: 'data' has no rows; expected one row per respondent", call. = FALSE)
  }
  nm <- names(data)
  if (is.null(nm)) nm <- rep("", ncol(data))
  unnamed <- is.na(nm) | nm == ""
  nm[unnamed] <- paste0("V", which(unnamed))
  nm <- enc2utf8(nm)
  dup <- nm[duplicated(nm)]
  if (length(dup) > 0L) {
    stop(sprintf("polychoric_matrix: 'data' has two columns named \"%s\"; expected different item names", dup[1L]), call. = FALSE)
  }
  codes <- matrix(NA_integer_, nrow(data), ncol(data))
  for (j in seq_along(data)) {
    what <- sprintf("polychoric_matrix: column %d (\"%s\")", j, nm[j])
    codes[, j] <- check_codes(item_codes(data[[j]], what), what)
  }
  r <- .matrix_run(nm, codes, nrow(data), cells, ml, as.integer(threads), seed, progress)
  dn <- list(nm, nm)
  for (f in c("median", "mean", "ml", "se", "lower", "upper", "n", "converged")) dimnames(r[[f]]) <- dn
  eigenvalues <- r$eigenvalues
  pairs_text <- sub("^\ufeff", "", r$files[["pairs.csv"]])
  pairs <- utils::read.csv(text = pairs_text, check.names = FALSE, stringsAsFactors = FALSE, encoding = "UTF-8",
                           na.strings = "", colClasses = c(item_x = "character", item_y = "character",
                                                            warnings = "character"))
  out <- list(rho = r$median, mean = r$mean, ml = if (ml) r$ml else NULL, se = r$se, lower = r$lower,
              upper = r$upper, n = r$n, pairs = pairs, converged = r$converged, eigenvalues = eigenvalues,
              eigen_items = nm[r$eigen_items], positive_definite = r$positive_definite,
              counts = r$summary[names(r$summary) != "text"], report = r$summary$text,
              warnings = r$warnings, notes = r$notes, files = as.list(r$files),
              repaired = if (!is.null(r$repair) && r$repair$made) `dimnames<-`(r$repair$matrix, dn) else NULL,
              repair = if (is.null(r$repair)) NULL else r$repair[names(r$repair) != "matrix"],
              settings = list(cells = cells, ml = ml, threads = as.integer(threads),
                              seed = if (is.na(seed)) NULL else seed),
              call = call)
  class(out) <- "polychoric_matrix"
  if (length(out$warnings) > 0L) {
    shown <- utils::head(out$warnings, 3L)
    more <- length(out$warnings) - length(shown)
    warning(paste(c(shown, if (more > 0L) sprintf("... and %d more: see $warnings", more)), collapse = "\n"),
            call. = FALSE)
  }
  out
}

matrix_note <- function(x) {
  s <- x$counts
  conv <- if (s$not_converged == 0L) {
    sprintf("%s the convergence rule (R-hat < 1.01, ESS >= 400)",
            if (s$done == 1L) "the estimated pair passes" else sprintf("all %d estimated pairs pass", s$done))
  } else {
    sprintf("%d of %d estimated pairs fail the convergence rule (R-hat < 1.01, ESS >= 400): see $pairs",
            s$not_converged, s$done)
  }
  ev <- x$eigenvalues
  # The check leaves out items whose pairs lack a value rather than guess them.
  over <- if (length(x$eigen_items) < ncol(x$rho)) {
    sprintf(" over the %d items whose pairs all have a value", length(x$eigen_items))
  } else {
    ""
  }
  eig <- if (length(ev) == 0L) {
    "no eigenvalue check"
  } else if (x$positive_definite) {
    sprintf("positive definite%s (smallest eigenvalue %s)", over, format(min(ev), digits = 3L))
  } else {
    sprintf("NOT positive definite%s (smallest eigenvalue %s): %s",
            over, format(min(ev), digits = 3L),
            if (is.null(x$repaired)) "smooth it before a factor analysis"
            else sprintf("as.matrix(x, repaired = TRUE) is its repair (eigenvalues at least %s)",
                         format(x$repair$min_eigenvalue)))
  }
  left <- if (s$skipped + s$refused > 0L) sprintf("; %d pair(s) not estimated", s$skipped + s$refused) else ""
  paste0(conv, left, "; ", eig, ".")
}

print.polychoric_matrix <- function(x, digits = 2L, ...) {
  cat("Call: ")
  print(x$call)
  cat("Polychoric correlations (posterior medians)\n")
  m <- round(x$rho, digits)
  shown <- format(m, nsmall = digits)
  shown[is.na(m)] <- "NA"
  shown[upper.tri(shown)] <- ""
  # In blocks of columns as wide as the console, each block from its first
  # column's row down, so that a wide matrix shows no empty rows.
  n <- ncol(shown)
  per_block <- max(1L, (getOption("width") - max(nchar(rownames(shown)), 0L) - 2L) %/%
                     (max(nchar(shown), nchar(colnames(shown)), 4L) + 1L))
  for (first in seq(1L, n, by = per_block)) {
    cols <- first:min(n, first + per_block - 1L)
    print(noquote(shown[first:n, cols, drop = FALSE]), right = TRUE)
  }
  cat("\n", matrix_note(x), "\n", sep = "")
  invisible(x)
}

summary.polychoric_matrix <- function(object, ...) {
  p <- object$pairs
  keep <- c("item_x", "item_y", "status", "N", "median", "mean", "sd", "q2.5", "q97.5", "rhat", "ess_bulk",
            "ess_tail", "converged", "ml_rho", "ml_se")
  out <- p[, intersect(keep, names(p)), drop = FALSE]
  class(out) <- c("summary.polychoric_matrix", class(out))
  attr(out, "note") <- matrix_note(object)
  out
}

print.summary.polychoric_matrix <- function(x, digits = 3L, ...) {
  note <- attr(x, "note")
  df <- x
  class(df) <- "data.frame"
  attr(df, "note") <- NULL
  print(df, digits = digits, row.names = FALSE, ...)
  cat("\n", note, "\n", sep = "")
  invisible(x)
}

as.matrix.polychoric_matrix <- function(x, what = c("median", "mean", "ml"), repaired = FALSE, ...) {
  what <- match.arg(what)
  check_flag(repaired, "repaired", "as.matrix")
  if (repaired) {
    if (what != "median") {
      stop("as.matrix: only the posterior-median matrix is repaired; use what = \"median\"", call. = FALSE)
    }
    # A positive definite median matrix needs no repair: it is its own.
    return(if (is.null(x$repaired)) x$rho else x$repaired)
  }
  switch(what,
    median = x$rho,
    mean = x$mean,
    ml = if (is.null(x$ml)) stop("the ML estimates were not computed (ml = FALSE)", call. = FALSE) else x$ml)
}

coef.polychoric_matrix <- function(object, ...) object$rho

# --- polychoric_pair ---------------------------------------------------------

polychoric_pair <- function(x, y = NULL, cells = c("closed-form", "quadrature"), ml = TRUE, seed = NULL,
                            progress = interactive()) {
  call <- match.call()
  cells <- match.arg(cells)
  check_flag(ml, "ml", "polychoric_pair")
  check_flag(progress, "progress", "polychoric_pair")
  seed <- check_seed(seed, "polychoric_pair")
  if (is.null(y)) {
    if (is.data.frame(x)) x <- as.matrix(x)
    if (!(is.matrix(x) || (inherits(x, "table") && length(dim(x)) == 2L)) || !is.numeric(x)) {
      stop("polychoric_pair: give two variables (x and y), or a contingency table of counts in x", call. = FALSE)
    }
    counts <- unclass(x)
    if (nrow(counts) < 2L || ncol(counts) < 2L) {
      stop(sprintf("polychoric_pair: the table has %d row(s) and %d column(s); expected at least 2 of each",
                   nrow(counts), ncol(counts)), call. = FALSE)
    }
    bad <- which(is.na(counts) | !is.finite(counts) | counts < 0 | counts != round(counts), arr.ind = TRUE)
    if (nrow(bad) > 0L) {
      stop(sprintf("polychoric_pair: the count in row %d, column %d is %s; expected whole numbers 0 or more",
                   bad[1L, 1L], bad[1L, 2L], format(counts[bad[1L, 1L], bad[1L, 2L]])), call. = FALSE)
    }
    if (sum(counts) > .Machine$integer.max) {
      stop("polychoric_pair: the table holds more than 2147483647 observations", call. = FALSE)
    }
    # Observations row after row, cell (1, 1)'s first, as polychoric-cli
    # reads a data file written in that order.
    cell <- as.vector(t(counts))
    xi <- rep(rep(seq_len(nrow(counts)), each = ncol(counts)), cell)
    yi <- rep(rep(seq_len(ncol(counts)), times = nrow(counts)), cell)
    lx <- if (is.null(rownames(counts))) as.character(seq_len(nrow(counts))) else rownames(counts)
    ly <- if (is.null(colnames(counts))) as.character(seq_len(ncol(counts))) else colnames(counts)
    names_xy <- names(dimnames(x))
    if (is.null(names_xy) || any(names_xy == "")) names_xy <- c("x", "y")
    x <- xi
    y <- yi
  } else {
    labels_of <- function(v) if (is.factor(v)) levels(v) else NULL
    lx <- labels_of(x)
    ly <- labels_of(y)
    names_xy <- c(deparse1(substitute(x)), deparse1(substitute(y)))
    if (length(x) != length(y)) {
      stop(sprintf("polychoric_pair: x has %d values and y %d; expected as many of each", length(x), length(y)),
           call. = FALSE)
    }
  }
  cx <- item_codes(x, "polychoric_pair: x")
  cy <- item_codes(y, "polychoric_pair: y")
  # Pairwise deletion: the observations with both answers.
  for (v in list(list(cx, "x"), list(cy, "y"))) {
    if (all(is.na(v[[1L]]))) stop(sprintf("polychoric_pair: %s has no answers (every value is NA)", v[[2L]]), call. = FALSE)
  }
  both <- !is.na(cx) & !is.na(cy)
  if (!any(both)) stop("polychoric_pair: no observation has answers to both x and y", call. = FALSE)
  cx <- check_codes(cx[both], "polychoric_pair: x (where y is answered too)")
  cy <- check_codes(cy[both], "polychoric_pair: y (where x is answered too)")
  # The categories of a variable are its observed codes (or levels) in
  # increasing order, numbered 1..K: the rule of polychoric_matrix, so that a
  # pair alone and the same pair in a matrix see the same data.
  ux <- sort(unique(cx))
  uy <- sort(unique(cy))
  r <- .pair_run(length(ux), length(uy), match(cx, ux), match(cy, uy), cells, ml, seed, progress)
  summary <- as.data.frame(r$summary[-1L], check.names = FALSE, stringsAsFactors = FALSE)
  rownames(summary) <- r$summary$parameter
  categories <- list(x = if (is.null(lx)) ux else lx[ux], y = if (is.null(ly)) uy else ly[uy])
  out <- list(summary = summary, ml = r$ml, draws = r$draws, settings = c(r$settings, list(seed = if (is.na(seed)) NULL else seed)),
              n = r$n, categories = categories, names = names_xy, correlation = r$correlation,
              converged = r$converged, warnings = r$warnings, text = r$text, call = call)
  class(out) <- "polychoric_pair"
  for (w in out$warnings) warning(w, call. = FALSE)
  out
}

print.polychoric_pair <- function(x, ...) {
  cat(x$text)
  invisible(x)
}

coef.polychoric_pair <- function(object, ...) {
  stats::setNames(object$summary$median, rownames(object$summary))
}
