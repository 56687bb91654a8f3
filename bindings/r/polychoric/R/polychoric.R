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
