#!/usr/bin/env bash
# The SEM export of the 25-item example (thresholds, two-step correlations and
# their NACOV, pairwise deletion) by the R package's polychoric_sem, beside
# lavaan's own computation of the same with listwise and with pairwise
# deletion (lavCor(..., se = "standard", output = "fit"), then lavInspect's
# "sampstat" and "gamma"), in interleaved repetitions of one R session, so
# that the machine's load falls on all alike. Prints every time (processor
# and wall seconds), the medians and their ratios, and how far our figures
# lie from lavaan's pairwise ones. The goals: polychoric_sem within lavaan's
# listwise time, and at least 20 times faster than its pairwise run.
#
#   bench/sem_lavaan.sh [--reps N] [--threads T] [--lib DIR]
#
# Needs lavaan and the package installed (R CMD INSTALL bindings/r/polychoric,
# or into DIR with -l DIR and --lib DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
reps=5
threads=1
lib=""
while [ $# -gt 0 ]; do
  case "$1" in
    --reps) reps=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --lib) lib=$2; shift 2 ;;
    *) echo "usage: bench/sem_lavaan.sh [--reps N] [--threads T] [--lib DIR]" >&2; exit 2 ;;
  esac
done
exec Rscript - "$PWD/examples/items_25.csv" "$reps" "$threads" "$lib" <<'RCODE'
args <- commandArgs(TRUE)
items <- args[1]; reps <- as.integer(args[2]); threads <- as.integer(args[3]); lib <- args[4]
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({library(polychoric); library(lavaan)})
d <- utils::read.csv(items, fileEncoding = "UTF-8", check.names = FALSE)[-1]
# Processor (user + system, every thread) and wall seconds of one call.
timed <- function(expr) {
  gc()
  t0 <- proc.time()
  force(expr)
  t <- proc.time() - t0
  c(cpu = unname(t[["user.self"]] + t[["sys.self"]]), wall = unname(t[["elapsed"]]))
}
lavaan_export <- function(missing) {
  fit <- lavCor(d, ordered = names(d), missing = missing, se = "standard", output = "fit")
  list(ss = lavInspect(fit, "sampstat"), gamma = lavInspect(fit, "gamma"))
}
runs <- list(
  polychoric_sem = function() polychoric_sem(d, threads = threads),
  `lavaan listwise` = function() lavaan_export("listwise"),
  `lavaan pairwise` = function() lavaan_export("pairwise"))
cat(sprintf("25 items, %d respondents, pairwise deletion; polychoric_sem on %d thread(s); %d repetitions\n",
            nrow(d), threads, reps))
times <- array(NA_real_, c(reps, length(runs), 2L), list(NULL, names(runs), c("cpu", "wall")))
results <- list()
for (i in seq_len(reps)) {
  for (name in names(runs)) {
    t <- timed(results[[name]] <- suppressWarnings(runs[[name]]()))
    times[i, name, ] <- t
  }
  cat(sprintf("  repetition %d: %s\n", i, paste(sprintf("%s %.3f s (wall %.3f s)", names(runs), times[i, , "cpu"],
                                                        times[i, , "wall"]), collapse = ", ")))
}
med <- apply(times, c(2L, 3L), median)
for (name in names(runs)) {
  cat(sprintf("median %-16s processor %.3f s, wall %.3f s\n", name, med[name, "cpu"], med[name, "wall"]))
}
ours <- med["polychoric_sem", ]
cat(sprintf("polychoric_sem / lavaan listwise: processor %.3f, wall %.3f (goal: at most 1)\n",
            ours[["cpu"]] / med["lavaan listwise", "cpu"], ours[["wall"]] / med["lavaan listwise", "wall"]))
cat(sprintf("lavaan pairwise / polychoric_sem: processor %.1fx, wall %.1fx (goal: at least 20x)\n",
            med["lavaan pairwise", "cpu"] / ours[["cpu"]], med["lavaan pairwise", "wall"] / ours[["wall"]]))
s <- results$polychoric_sem
l <- results$`lavaan pairwise`
cat(sprintf("against lavaan pairwise: thresholds %.2g, correlations %.2g (largest differences), Gamma %.2g (largest difference / largest entry); labels %s\n",
            max(abs(s$th - l$ss$th)), max(abs(s$cov - l$ss$cov)), max(abs(s$NACOV - l$gamma)) / max(abs(l$gamma)),
            if (identical(dimnames(s$NACOV), dimnames(l$gamma))) "the same" else "DIFFER"))
RCODE
