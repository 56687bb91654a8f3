#!/usr/bin/env bash
# The R package's polychoric_matrix beside polychoric-matrix on the 25-item
# example (25 items, 2800 respondents, 300 pairs, closed-form cells), in
# interleaved repetitions so that the machine's load falls on both alike;
# prints every time, both medians and their ratio (the goal is at most 1.1).
# When installed, psych::polychoric and lavaan::lavCor (ordered) time the
# same data (maximum likelihood only, no posterior: a frame of reference).
#
#   bench/r_matrix.sh [--reps N] [--threads T] [--lib DIR]
#
# Needs the default preset built and the package installed
# (R CMD INSTALL bindings/r/polychoric, or into DIR with -l DIR and --lib DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
reps=3
threads=2
lib=""
while [ $# -gt 0 ]; do
  case "$1" in
    --reps) reps=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --lib) lib=$2; shift 2 ;;
    *) echo "usage: bench/r_matrix.sh [--reps N] [--threads T] [--lib DIR]" >&2; exit 2 ;;
  esac
done
program=$PWD/build/default/src/polychoric-matrix
if [ ! -x "$program" ]; then
  echo "bench/r_matrix.sh: $program is not built; run: cmake --build --preset default" >&2
  exit 1
fi
exec Rscript - "$program" "$PWD/examples/items_25.csv" "$reps" "$threads" "$lib" <<'RCODE'
args <- commandArgs(TRUE)
program <- args[1]; items <- args[2]; reps <- as.integer(args[3]); threads <- as.integer(args[4]); lib <- args[5]
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(polychoric))
d <- utils::read.csv(items, fileEncoding = "UTF-8", check.names = FALSE)[-1]
out <- tempfile("r_matrix_bench")
options(mc.cores = threads)
wall <- function(expr) unname(system.time(expr, gcFirst = TRUE)["elapsed"])
cat(sprintf("25 items, %d respondents, %d pairs, closed-form cells, %d threads, %d repetitions\n",
            nrow(d), ncol(d) * (ncol(d) - 1L) / 2L, threads, reps))
t_program <- t_r <- numeric(reps)
for (i in seq_len(reps)) {
  t_program[i] <- wall(status <- system2(program, c(shQuote(items), "-o", shQuote(out), "--id-column", "id",
                                                    "--threads", threads, "--replace", "-q")))
  if (status != 0L) stop("polychoric-matrix failed with exit status ", status)
  t_r[i] <- wall(m <- polychoric_matrix(d, threads = threads, progress = FALSE))
  cat(sprintf("  repetition %d: polychoric-matrix %6.2f s   polychoric_matrix (R) %6.2f s\n", i, t_program[i], t_r[i]))
}
same <- identical(m$files[["matrix.csv"]],
                  readChar(file.path(out, "matrix.csv"), file.size(file.path(out, "matrix.csv")), useBytes = TRUE))
cat(sprintf("median: polychoric-matrix %.2f s, polychoric_matrix %.2f s, ratio R/program %.3f; matrix.csv %s\n",
            median(t_program), median(t_r), median(t_r) / median(t_program),
            if (same) "the same bytes" else "DIFFERS"))
others <- list(
  `psych::polychoric` = list("psych", function() psych::polychoric(d, global = FALSE)),
  `lavaan::lavCor (ordered)` = list("lavaan", function() lavaan::lavCor(d, ordered = names(d), missing = "pairwise")))
for (name in names(others)) {
  o <- others[[name]]
  if (!requireNamespace(o[[1]], quietly = TRUE)) {
    cat(sprintf("%s: not installed, skipped\n", name))
    next
  }
  t <- vapply(seq_len(reps), function(i) wall(suppressWarnings(suppressMessages(o[[2]]()))), 0)
  cat(sprintf("%s: median %.2f s (%s)\n", name, median(t), paste(sprintf("%.2f", t), collapse = ", ")))
}
unlink(out, recursive = TRUE)
RCODE
