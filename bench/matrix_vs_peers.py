#!/usr/bin/env python3
"""polychoric-matrix beside the tools users time it against, in one run on the
same cores: the Bayesian + ML matrix, the ML-only matrix (--ml-only), R's
psych::polychoric (its defaults) and lavaan::lavCor (every item ordered), on
the 25-item example and on a simulated questionnaire of 60 items x 5000
respondents (make_items_example --items 60 --respondents 5000).

    bench/matrix_vs_peers.py [--cores 0,1] [--reps N] [--build DIR] [--only 25|60]

Every tool runs pinned to the same cores (taskset -c, 2 by default; ours with
one pair per core). Ours is timed as the whole process (start, read, every pair,
every output file written); the peers as their function call alone inside R
(system.time; R's start, loading the package and reading the CSV are left out),
which favours them. The repetitions are interleaved (each runs every tool once,
one after the other, so that a neighbour's load falls on all alike); the
figures are medians. Printed per data set: each tool's seconds, the ratios
ours / psych and ML-only / lavCor, the pairs that fail the convergence rule
(results.json's summary.not_converged) and how long the chains ran (the kept
draws per chain from pairs.csv: median and largest).
"""

import argparse
import csv
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

R_CODE = r"""
args <- commandArgs(TRUE)
d <- utils::read.csv(args[1], fileEncoding = "UTF-8", check.names = FALSE)
if (args[2] != "") d <- d[names(d) != args[2]]
options(mc.cores = as.integer(args[4]))
wall <- function(expr) unname(system.time(expr, gcFirst = TRUE)["elapsed"])
if (args[3] == "psych") {
  s <- wall(suppressWarnings(suppressMessages(psych::polychoric(d))))
} else {
  s <- wall(suppressWarnings(lavaan::lavCor(d, ordered = names(d))))
}
cat(sprintf("%.6f\n", s))
"""


def pinned(cores, argv):
    return ["taskset", "-c", cores] + argv


def run_ours(program, items, id_column, cores, out, extra):
    argv = [str(program), str(items), "-o", str(out), "--quiet", "--replace", "--threads",
            str(len(cores.split(",")))] + extra
    if id_column:
        argv += ["--id-column", id_column]
    start = time.perf_counter()
    subprocess.run(pinned(cores, argv), check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def run_peer(which, items, id_column, cores, r_script):
    r = subprocess.run(pinned(cores, ["Rscript", str(r_script), str(items), id_column, which,
                                      str(len(cores.split(",")))]),
                       check=True, capture_output=True, text=True)
    return float(r.stdout.strip().splitlines()[-1])


def chain_figures(out):
    with open(out / "pairs.csv", encoding="utf-8-sig") as f:
        rows = [r for r in csv.DictReader(f) if r["status"] == "done"]
    lengths = [int(r["chain_length"]) for r in rows]
    doc = json.loads((out / "results.json").read_text(encoding="utf-8"))
    return len(doc["summary"]["not_converged"]), statistics.median(lengths), max(lengths), len(rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cores", default="0,1")
    ap.add_argument("--reps", type=int, default=1)
    ap.add_argument("--build", default=str(ROOT / "build" / "default"))
    ap.add_argument("--only", choices=["25", "60"])
    a = ap.parse_args()
    build = Path(a.build)
    program = build / "src" / "polychoric-matrix"
    maker = build / "bench" / "make_items_example"
    for p in (program, maker):
        if not os.access(p, os.X_OK):
            sys.exit(f"bench/matrix_vs_peers.py: {p} is not built; run: cmake --build --preset default")

    with tempfile.TemporaryDirectory(prefix="matrix_vs_peers") as tmp:
        tmp = Path(tmp)
        subprocess.run([str(maker), str(tmp), "--items", "60", "--respondents", "5000"], check=True,
                       stdout=subprocess.DEVNULL)
        r_script = tmp / "peer.R"
        r_script.write_text(R_CODE, encoding="utf-8")
        sets = [("25 items x 2800 (300 pairs)", ROOT / "examples" / "items_25.csv", "id"),
                ("60 items x 5000 (1770 pairs)", tmp / "items_60x5000.csv", "id")]
        if a.only:
            sets = [s for s in sets if s[0].startswith(a.only)]
        print(f"cores {a.cores} (taskset), {a.reps} repetition(s), medians; ours: whole process; peers: the call")
        for name, items, id_column in sets:
            times = {k: [] for k in ("bayes", "ml_only", "psych", "lavCor")}
            for _ in range(a.reps):
                times["bayes"].append(run_ours(program, items, id_column, a.cores, tmp / "bayes", []))
                times["ml_only"].append(run_ours(program, items, id_column, a.cores, tmp / "ml", ["--ml-only"]))
                times["psych"].append(run_peer("psych", items, id_column, a.cores, r_script))
                times["lavCor"].append(run_peer("lavCor", items, id_column, a.cores, r_script))
            m = {k: statistics.median(v) for k, v in times.items()}
            failing, median_length, longest, done = chain_figures(tmp / "bayes")
            print(f"\n{name}")
            print(f"  polychoric-matrix (Bayesian + ML) {m['bayes']:8.2f} s   {m['bayes'] / m['psych']:5.2f} x psych"
                  f"   {m['bayes'] / m['lavCor']:6.2f} x lavCor")
            print(f"  polychoric-matrix --ml-only       {m['ml_only']:8.2f} s   "
                  f"{m['ml_only'] / m['psych']:5.2f} x psych   {m['ml_only'] / m['lavCor']:6.2f} x lavCor")
            print(f"  psych::polychoric                 {m['psych']:8.2f} s")
            print(f"  lavaan::lavCor                    {m['lavCor']:8.2f} s")
            print(f"  pairs failing the rule: {failing} of {done}; draws per chain: median {median_length:g}, "
                  f"longest {longest}")


if __name__ == "__main__":
    main()
