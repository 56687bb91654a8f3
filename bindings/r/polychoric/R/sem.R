# --- polychoric_sem, lavaan_args, read_sem ----------------------------------
#
# What lavaan's WLSMV/DWLS estimators for ordinal items start from (the
# thresholds, the two-step polychoric correlations and their asymptotic
# covariance NACOV), computed by the C++ core, and handed to lavaan in the
# order of a model's observed variables: lavaan neither reorders nor subsets a
# NACOV it is given, and takes one in another order without a word.

# The respondents x items codes of a data frame or matrix (NA for no
# answer) under the data rule of polychoric_matrix, the items in the order
# given, named.
sem_codes <- function(data, items, missing, who) {
  d <- data_columns(data, items, who)
  .items_codes(d$columns, d$names, d$items, missing_of(missing, who), who)
}

# Thresholds as lavaan keeps them: named, with th.idx (each threshold's
# item) named alike; lavaan finds no starting values for thresholds whose
# th.idx has no names.
sem_th <- function(values, names, item) {
  th <- stats::setNames(as.numeric(values), names)
  attr(th, "th.idx") <- stats::setNames(as.integer(item), names)
  th
}

polychoric_sem <- function(data, items = NULL, threads = NULL, missing = NULL) {
  call <- match.call()
  threads <- threads_of(threads, "polychoric_sem")$n
  codes <- sem_codes(data, items, missing, "polychoric_sem")
  nm <- colnames(codes)
  r <- .sem_run(nm, as.vector(codes), nrow(codes), threads)
  th <- sem_th(r$thresholds, r$threshold_names, r$threshold_item)
  cov <- r$correlations
  dimnames(cov) <- list(nm, nm)
  nacov <- r$gamma
  dimnames(nacov) <- list(r$names, r$names)
  wls_v <- diag(r$wls_v, nrow = length(r$wls_v))
  dimnames(wls_v) <- dimnames(nacov)
  out <- list(cov = cov, th = th, NACOV = nacov, WLS.V = wls_v, N = r$N, items = nm,
              n = stats::setNames(r$joint, r$names[-seq_along(th)]), answered = !is.na(codes), notes = r$notes,
              call = call)
  class(out) <- "polychoric_sem"
  for (n in out$notes) message("polychoric_sem: ", n)
  out
}

print.polychoric_sem <- function(x, digits = 3L, ...) {
  cat("Call: ")
  print(x$call)
  d <- nrow(x$NACOV)
  r <- x$cov[lower.tri(x$cov)]
  cat(sprintf("Two-step polychoric statistics of %d items, N = %d: %d thresholds, %d correlations (%s to %s);\nNACOV %d x %d in lavaan's order (thresholds item by item, then the correlations column by column).\n",
              length(x$items), x$N, length(x$th), length(r), format(min(r), digits = digits),
              format(max(r), digits = digits), d, d))
  cat("lavaan_args(x, model) gives the arguments of lavaan's cfa or sem for a model's observed variables.\n")
  invisible(x)
}

# Position in x$NACOV of pair (i, j), i < j, of x$items: lavaan's order runs
# column by column down the lower triangle.
sem_pair_index <- function(i, j, p, thresholds) {
  thresholds + (i - 1L) * p - ((i - 1L) * i) %/% 2L + (j - i)
}

lavaan_args <- function(s, model) {
  if (!inherits(s, "polychoric_sem")) {
    stop("lavaan_args: 's' must be the result of polychoric_sem or read_sem", call. = FALSE)
  }
  if (!requireNamespace("lavaan", quietly = TRUE)) {
    stop("lavaan_args: needs the lavaan package (install.packages(\"lavaan\"), or Debian's r-cran-lavaan)",
         call. = FALSE)
  }
  partable <- if (is.character(model)) lavaan::lavaanify(model) else model
  ov <- lavaan::lavNames(partable, "ov")
  unknown <- setdiff(ov, s$items)
  if (length(unknown) > 0L) {
    stop(sprintf("lavaan_args: the model's observed variables %s are not among the items of 's' (%s)",
                 levels_text(unknown), levels_text(s$items)), call. = FALSE)
  }
  p <- length(s$items)
  pos <- match(ov, s$items)
  th_item <- attr(s$th, "th.idx")
  th_at <- unlist(lapply(pos, function(k) which(th_item == k)), use.names = FALSE)
  th <- sem_th(s$th[th_at], names(s$th)[th_at], rep(seq_along(ov), times = tabulate(th_item, p)[pos]))
  cor_at <- integer(0)
  cor_names <- character(0)
  q <- length(ov)
  for (c in seq_len(q - 1L)) {
    for (r in (c + 1L):q) {
      i <- min(pos[c], pos[r])
      j <- max(pos[c], pos[r])
      cor_at <- c(cor_at, sem_pair_index(i, j, p, length(s$th)))
      cor_names <- c(cor_names, paste0(ov[c], "~~", ov[r]))
    }
  }
  at <- c(th_at, cor_at)
  # lavaan leaves out respondents who answered none of the model's items; they
  # add nothing to the sums, so Gamma scales with the respondents left.
  nobs <- if (is.null(s$answered)) s$N else sum(rowSums(s$answered[, ov, drop = FALSE]) > 0)
  nacov <- s$NACOV[at, at, drop = FALSE] * (nobs / s$N)
  dimnames(nacov) <- list(c(names(th), cor_names), c(names(th), cor_names))
  wls_v <- diag(1 / diag(nacov), nrow = nrow(nacov))
  dimnames(wls_v) <- dimnames(nacov)
  list(sample.cov = s$cov[ov, ov, drop = FALSE], sample.th = th, sample.nobs = nobs,
       sample.mean = stats::setNames(numeric(q), ov), NACOV = nacov, WLS.V = wls_v)
}

# NumPy's NPY format (version 1 or 2): a text header, then the doubles.
read_npy <- function(path) {
  con <- file(path, "rb")
  on.exit(close(con))
  magic <- readBin(con, "raw", 8L)
  if (length(magic) < 8L || !identical(magic[1:6], as.raw(c(0x93, 0x4e, 0x55, 0x4d, 0x50, 0x59)))) {
    stop(sprintf("read_sem: %s is not an NPY file", path), call. = FALSE)
  }
  size <- if (as.integer(magic[7L]) == 1L) 2L else 4L
  length <- sum(as.integer(readBin(con, "raw", size)) * 256^(seq_len(size) - 1L))
  header <- rawToChar(readBin(con, "raw", length))
  if (!grepl("'descr': '<f8'", header, fixed = TRUE)) {
    stop(sprintf("read_sem: %s does not hold little-endian doubles ('<f8')", path), call. = FALSE)
  }
  shape <- as.integer(strsplit(sub(".*'shape': \\(([0-9, ]*)\\).*", "\\1", header), ",")[[1L]])
  values <- readBin(con, "double", prod(shape), size = 8L, endian = "little")
  if (length(values) != prod(shape)) stop(sprintf("read_sem: %s is cut short", path), call. = FALSE)
  fortran <- grepl("'fortran_order': True", header, fixed = TRUE)
  matrix(values, shape[1L], shape[2L], byrow = !fortran)
}

read_sem <- function(folder) {
  if (!requireNamespace("jsonlite", quietly = TRUE)) {
    stop("read_sem: needs the jsonlite package to read sem.json", call. = FALSE)
  }
  file <- function(name) {
    f <- base::file.path(folder, name)
    if (!base::file.exists(f)) {
      stop(sprintf("read_sem: %s is missing: the folder must be one polychoric-matrix --sem wrote", f), call. = FALSE)
    }
    f
  }
  j <- jsonlite::fromJSON(file("sem.json"), simplifyVector = TRUE)
  items <- j$items$name
  t <- length(j$th_idx)
  th <- sem_th(j$estimates[seq_len(t)], j$names[seq_len(t)], j$th_idx)
  cov <- as.matrix(utils::read.csv(file("sem_correlations.csv"), row.names = 1L, check.names = FALSE,
                                   fileEncoding = "UTF-8-BOM"))
  dimnames(cov) <- list(items, items)
  nacov <- read_npy(file("sem_gamma.npy"))
  dimnames(nacov) <- list(j$names, j$names)
  wls_v <- diag(1 / diag(nacov), nrow = nrow(nacov))
  dimnames(wls_v) <- dimnames(nacov)
  out <- list(cov = cov, th = th, NACOV = nacov, WLS.V = wls_v, N = j$N, items = items,
              n = stats::setNames(j$pairs$N, j$names[-seq_len(t)]), answered = NULL,
              notes = as.character(unlist(j$problems)), call = match.call())
  class(out) <- "polychoric_sem"
  if (length(out$notes) > 0L) warning(paste(out$notes, collapse = "\n"), call. = FALSE)
  out
}
