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
# What is a code and what is refused is decided by the library (its data
# rule, the same for R, Python and the programs); here only the R values are
# handed over and the options checked.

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

# The thread count the library takes (0: one per core) and the one the result
# shows (NULL: every core). NULL honours getOption("mc.cores").
threads_of <- function(threads, who) {
  if (is.null(threads)) threads <- getOption("mc.cores")
  if (is.null(threads)) return(list(n = 0L, shown = NULL))
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) || threads < 1 || threads > 4096 ||
      threads != round(threads)) {
    stop(sprintf("%s: 'threads' is %s; expected NULL (every core) or a whole number from 1 to 4096",
                 who, paste(format(threads), collapse = " ")), call. = FALSE)
  }
  list(n = as.integer(threads), shown = as.integer(threads))
}

missing_of <- function(missing, who) {
  if (is.null(missing)) return(numeric(0))
  if (!is.numeric(missing) || anyNA(missing)) {
    stop(sprintf("%s: 'missing' must be NULL or numeric codes that mean no answer (such as -9 or c(-9, 99))", who),
         call. = FALSE)
  }
  as.double(missing)
}

# The options both functions take, checked: the threads for the library and
# for the result, the seed (NA: the programs' streams), the missing codes.
run_options <- function(who, ml, threads, seed, missing, progress) {
  check_flag(ml, "ml", who)
  check_flag(progress, "progress", who)
  list(threads = threads_of(threads, who), seed = check_seed(seed, who), missing = missing_of(missing, who))
}

# A line written over in place on a terminal or in an interactive session,
# whole lines elsewhere (a log, knitr).
live_console <- function() interactive() || isatty(stderr())

# The library numbers thresholds and pairs from 0, as the programs print
# them; R's results number them from 1: "Cx[0]" is "Cx[1]", "pair 0 (A1, A2)"
# is "pair 1 (A1, A2)".
one_based <- function(text) {
  for (pattern in c("(C[xy]\\[)([0-9]+)(\\])", "(\\bpair )([0-9]+)( \\()")) {
    at <- gregexpr(pattern, text, perl = TRUE)
    regmatches(text, at) <- lapply(regmatches(text, at), function(found) {
      if (length(found) == 0L) return(found)
      paste0(sub(pattern, "\\1", found, perl = TRUE), as.integer(sub(pattern, "\\2", found, perl = TRUE)) + 1L,
             sub(pattern, "\\3", found, perl = TRUE))
    })
  }
  text
}

levels_text <- function(l) {
  shown <- paste0("\"", utils::head(l, 4L), "\"", collapse = ", ")
  if (length(l) > 4L) paste0(shown, ", ...") else shown
}

warn_lines <- function(lines) {
  if (length(lines) == 0L) return(invisible())
  shown <- utils::head(lines, 3L)
  more <- length(lines) - length(shown)
  warning(paste(c(shown, if (more > 0L) sprintf("... and %d more: see $warnings", more)), collapse = "\n"),
          call. = FALSE)
}

# Columns named, or given by position, as names (NULL stays NULL).
column_names <- function(x, names, what, who) {
  if (is.null(x)) return(NULL)
  if (is.numeric(x)) {
    if (anyNA(x) || any(x < 1 | x > length(names) | x != round(x))) {
      stop(sprintf("%s: '%s' must be column names or positions from 1 to %d", who, what, length(names)),
           call. = FALSE)
    }
    return(names[x])
  }
  if (!is.character(x) || anyNA(x)) {
    stop(sprintf("%s: '%s' must be column names or positions", who, what), call. = FALSE)
  }
  enc2utf8(x)
}

# A data frame's (or matrix's) columns as the library takes them, with their
# names (V1, V2, ... for the unnamed) and the items wanted by name (NULL:
# every column), in the order given.
data_columns <- function(data, items, who) {
  if (is.matrix(data)) {
    if (is.null(colnames(data))) colnames(data) <- paste0("V", seq_len(ncol(data)))
    data <- as.data.frame(data, stringsAsFactors = FALSE, optional = TRUE)
  }
  if (!is.data.frame(data)) {
    stop(sprintf("%s: 'data' must be a data frame or a matrix (respondents in rows, items in columns)", who),
         call. = FALSE)
  }
  nm <- names(data)
  if (is.null(nm)) nm <- rep("", ncol(data))
  unnamed <- is.na(nm) | nm == ""
  nm[unnamed] <- paste0("V", which(unnamed))
  nm <- enc2utf8(nm)
  list(columns = as.list(data), names = nm, items = column_names(items, nm, "items", who))
}

# --- polychoric_matrix -------------------------------------------------------

polychoric_matrix <- function(data, items = NULL, missing = NULL, cells = c("closed-form", "quadrature"),
                              sampler = c("independence", "walk"), ml = TRUE, mcmc = TRUE, threads = NULL,
                              seed = NULL, progress = interactive(), continuous = NULL) {
  call <- match.call()
  cells <- match.arg(cells)
  sampler <- match.arg(sampler)
  o <- run_options("polychoric_matrix", ml, threads, seed, missing, progress)
  check_flag(mcmc, "mcmc", "polychoric_matrix")
  if (!mcmc && !ml) {
    stop("polychoric_matrix: mcmc = FALSE and ml = FALSE: nothing would be estimated; mcmc = FALSE needs ml = TRUE",
         call. = FALSE)
  }
  d <- data_columns(data, items, "polychoric_matrix")
  continuous <- column_names(continuous, d$names, "continuous", "polychoric_matrix")
  r <- .matrix_run(d$columns, d$names, d$items, o$missing, cells, sampler, ml, mcmc, o$threads$n, o$seed, progress,
                   live_console(), continuous)
  it <- r$items
  dn <- list(it, it)
  for (f in c("median", "mean", "ml", "se", "lower", "upper", "n", "converged")) dimnames(r[[f]]) <- dn
  pairs_text <- sub("^\ufeff", "", r$files[["pairs.csv"]])
  pairs <- utils::read.csv(text = pairs_text, check.names = FALSE, stringsAsFactors = FALSE, encoding = "UTF-8",
                           na.strings = "", colClasses = c(item_x = "character", item_y = "character",
                                                            warnings = "character"))
  pairs$pair <- pairs$pair + 1L
  pairs$warnings <- one_based(pairs$warnings)
  # Without the chains every posterior figure is NULL, not a matrix of NA
  # that could pass for one.
  posterior <- function(m) if (mcmc) m else NULL
  out <- list(rho = posterior(r$median), mean = posterior(r$mean), ml = if (ml) r$ml else NULL,
              se = posterior(r$se), lower = posterior(r$lower), upper = posterior(r$upper), n = r$n, pairs = pairs,
              converged = posterior(r$converged), eigenvalues = r$eigenvalues,
              eigen_items = it[r$eigen_items], positive_definite = r$positive_definite,
              counts = r$summary[names(r$summary) != "text"], report = one_based(r$summary$text),
              warnings = one_based(r$warnings), notes = r$notes, files = as.list(r$files),
              repaired = if (!is.null(r$repair) && r$repair$made) `dimnames<-`(r$repair$matrix, dn) else NULL,
              repair = if (is.null(r$repair)) NULL else r$repair[names(r$repair) != "matrix"],
              settings = list(cells = cells, sampler = sampler, ml = ml, mcmc = mcmc, threads = o$threads$shown,
                              seed = if (is.na(o$seed)) NULL else o$seed, missing = o$missing,
                              continuous = continuous),
              call = call)
  class(out) <- "polychoric_matrix"
  warn_lines(out$warnings)
  out
}

matrix_note <- function(x) {
  s <- x$counts
  conv <- if (is.null(x$rho)) {
    "no posterior computed (mcmc = FALSE): maximum-likelihood estimates only"
  } else if (s$not_converged == 0L) {
    sprintf("%s the convergence rule (R-hat < 1.01, ESS >= 400)",
            if (s$done == 1L) "the estimated pair passes" else sprintf("all %d estimated pairs pass", s$done))
  } else {
    sprintf("%d of %d estimated pairs fail the convergence rule (R-hat < 1.01, ESS >= 400): see $pairs",
            s$not_converged, s$done)
  }
  ev <- x$eigenvalues
  # The check leaves out items whose pairs lack a value rather than guess them.
  over <- if (length(x$eigen_items) < nrow(x$n)) {
    sprintf(" over the %d items whose pairs all have a value", length(x$eigen_items))
  } else {
    ""
  }
  eig <- if (length(ev) == 0L) {
    "no eigenvalue check"
  } else if (x$positive_definite) {
    sprintf("%spositive definite%s (smallest eigenvalue %s)", if (is.null(x$rho)) "the ML matrix is " else "",
            over, format(min(ev), digits = 3L))
  } else {
    sprintf("%sNOT positive definite%s (smallest eigenvalue %s): %s",
            if (is.null(x$rho)) "the ML matrix is " else "", over, format(min(ev), digits = 3L),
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
  if (is.null(x$rho)) {
    cat("Polychoric correlations (maximum likelihood; no posterior computed)\n")
  } else {
    cat("Polychoric correlations (posterior medians)\n")
  }
  m <- round(if (is.null(x$rho)) x$ml else x$rho, digits)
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
  if (what != "ml" && is.null(x$rho)) {
    stop(sprintf("as.matrix: no posterior computed (mcmc = FALSE): no %s matrix; what = \"ml\" is the ML one", what),
         call. = FALSE)
  }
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

coef.polychoric_matrix <- function(object, ...) if (is.null(object$rho)) object$ml else object$rho

# --- polychoric_pair ---------------------------------------------------------

# A table of counts as a numeric matrix, with its labels: only what is
# unmistakably one (a table, xtabs, a matrix given as counts).
table_counts <- function(t, what) {
  if (is.data.frame(t)) {
    stop(sprintf("polychoric_pair: %s is a data frame, and a data frame holds variables, one row per observation: polychoric_pair(d) takes its two columns as two variables; a table of counts is a table (table(x, y), xtabs) or a matrix (as.matrix(d))",
                 what), call. = FALSE)
  }
  if (!(is.matrix(t) || inherits(t, "table")) || length(dim(t)) != 2L || !(is.numeric(t) || is.logical(t))) {
    stop(sprintf("polychoric_pair: %s must be a two-way table of counts (table(x, y), xtabs or a numeric matrix: rows the categories of x, columns those of y)",
                 what), call. = FALSE)
  }
  counts <- unclass(t)
  storage.mode(counts) <- "double"
  names_xy <- names(dimnames(t))
  if (is.null(names_xy) || any(is.na(names_xy) | names_xy == "")) names_xy <- c("x", "y")
  list(counts = counts, names = names_xy,
       x = if (is.null(rownames(counts))) NULL else rownames(counts),
       y = if (is.null(colnames(counts))) NULL else colnames(counts))
}

# How a variable's categories are shown: its levels, TRUE/FALSE, or its codes.
category_labels <- function(v, codes) {
  if (is.factor(v)) return(levels(v)[codes])
  if (is.logical(v)) return(as.logical(codes))
  codes
}

polychoric_pair <- function(x = NULL, y = NULL, counts = NULL, missing = NULL, cells = c("closed-form", "quadrature"),
                            sampler = c("independence", "walk"), ml = TRUE, threads = NULL, seed = NULL,
                            progress = interactive()) {
  call <- match.call()
  cells <- match.arg(cells)
  sampler <- match.arg(sampler)
  o <- run_options("polychoric_pair", ml, threads, seed, missing, progress)
  names_xy <- c(deparse1(substitute(x)), deparse1(substitute(y)))
  tab <- NULL
  if (!is.null(counts)) {
    if (!is.null(x) || !is.null(y)) {
      stop("polychoric_pair: give two variables (x and y) or a table of counts (counts), not both", call. = FALSE)
    }
    tab <- table_counts(counts, "counts")
  } else if (is.null(y)) {
    if (inherits(x, "table")) {
      tab <- table_counts(x, "x")
    } else if (is.data.frame(x)) {
      if (ncol(x) != 2L) {
        stop(sprintf("polychoric_pair: x is a data frame of %d column(s); a pair is two variables: give a data frame of two columns, or x and y (for more items, polychoric_matrix)",
                     ncol(x)), call. = FALSE)
      }
      names_xy <- names(x)
      y <- x[[2L]]
      x <- x[[1L]]
    } else if (is.matrix(x)) {
      stop("polychoric_pair: x is a matrix, which could be two variables or a table of counts: for a table of counts write polychoric_pair(counts = x) (or give as.table(x)); for two variables' answers, polychoric_pair(x[, 1], x[, 2])",
           call. = FALSE)
    } else {
      stop("polychoric_pair: give two variables (x and y), a data frame of two columns, or a table of counts (a table, or counts = )",
           call. = FALSE)
    }
  }
  if (is.null(tab)) {
    r <- .pair_run(x, y, NULL, o$missing, cells, sampler, ml, o$threads$n, o$seed, progress, live_console())
    categories <- list(x = category_labels(x, r$x_codes), y = category_labels(y, r$y_codes))
  } else {
    r <- .pair_run(NULL, NULL, tab$counts, numeric(0), cells, sampler, ml, o$threads$n, o$seed, progress,
                   live_console())
    names_xy <- tab$names
    categories <- list(x = if (is.null(tab$x)) r$x_codes else tab$x[r$x_codes],
                       y = if (is.null(tab$y)) r$y_codes else tab$y[r$y_codes])
  }
  parameters <- one_based(r$summary$parameter)
  summary <- as.data.frame(r$summary[-1L], check.names = FALSE, stringsAsFactors = FALSE)
  rownames(summary) <- parameters
  # The posterior package's draws format: .chain, .iteration and .draw first.
  draws <- data.frame(.chain = rep(seq_len(r$chains), each = r$iterations),
                      .iteration = rep(seq_len(r$iterations), times = r$chains),
                      .draw = seq_len(r$chains * r$iterations))
  for (k in seq_along(parameters)) draws[[parameters[k]]] <- r$draws[, k]
  out <- list(summary = summary, ml = r$ml, draws = draws,
              settings = c(r$settings, list(threads = o$threads$shown, seed = if (is.na(o$seed)) NULL else o$seed,
                                            missing = o$missing)),
              n = r$n, categories = categories, names = names_xy, correlation = r$correlation,
              converged = r$converged, notes = r$notes, warnings = one_based(r$warnings),
              text = one_based(r$text), call = call)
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
