#!/usr/bin/env python3
"""Bulk effective sample size per wall second of a whole polychoric-cli
process, for each sampler, and optionally side by side with a Stan (NUTS)
model of the same posterior on the same tables.

    bench/ess_per_second.py [--runs R] [--cli PATH] [--methods CELLS:SAMPLER,...]
                            [--stan DIR] [--tables FILE,...]

Per table and sampler: the median wall time of R runs, the smallest bulk ESS
over all parameters (rho and every threshold) and which parameter, that ESS per
kept draw and per wall second, and the largest rhat. The tool's wall time is
the whole process (start, read, ML fit, adaptive stage, chains, report, one
density drawing, JSON); its ESS is the JSON's ess_bulk, the same in every run
(runs are reproducible).

--stan DIR runs the Stan model of the posterior (a separate folder with
compile.R, run_stan.R and runs/model.rds made once by `Rscript compile.R`):
4 chains x (1000 warm-up + 3000), run one after another (CORES = 1), seed r
in repetition r. Its wall time is run_stan.R's wall_s, the sampling alone
(compilation, R's start, loading rstan and the model, and writing the draws
are left out; the whole Rscript process is shown beside it); its ESS is
posterior::ess_bulk of the draws, per parameter. The runs are interleaved:
each repetition runs every table with every sampler and Stan, one after the
other, so that a neighbour's load falls on all of them alike; the figures are
medians over repetitions, and each tool sampler's ESS per second is divided by
Stan's (the ratio of the medians, and the range of the per-repetition ratios).
The processor seconds (user + system) are the tool's whole process and, for
Stan, its R process over the sampling (run_stan.R's r_process_cpu_s); "x
Stan/cpu" is the ratio of ESS per processor second: the tool runs its chains on
one thread each, Stan here one chain after another. With --stan, the tool's draws are also run once through posterior::ess_bulk,
so both sides are measured with the same estimator (column "posterior").

The machine's load average (1, 5, 15 min) is printed at the start and end.
"""
import argparse
import json
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH_TABLES = [os.path.join(ROOT, "examples", "benchmark_6x6.txt"),
                os.path.join(ROOT, "bench", "data", "table_5x4_n200.txt")]

# Reads a draws file of run_stan.R (iterations x chains x parameters) or a
# CSV of the tool's --draws, and prints {parameter: [ess_bulk, rhat]} as JSON.
R_ESS = r"""
suppressMessages(library(posterior))
a <- commandArgs(trailingOnly = TRUE)
if (grepl("\\.rds$", a[1])) {
  arr <- readRDS(a[1])
  res <- lapply(dimnames(arr)[[3]], function(p) c(ess_bulk(arr[, , p]), rhat(arr[, , p])))
  names(res) <- dimnames(arr)[[3]]
} else {
  d <- read.csv(a[1])
  chains <- sort(unique(d$chain))
  pars <- setdiff(names(d), c("chain", "iteration"))
  res <- lapply(pars, function(p) {
    m <- sapply(chains, function(k) d[d$chain == k, p])
    c(ess_bulk(m), rhat(m))
  })
  names(res) <- pars
}
cat(jsonlite::toJSON(res, digits = 10))
"""


def loadavg():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def cpu_of_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def tool_name(stan_name):
    """cx[1] (Stan, from 1) -> Cx[0] (the tool's JSON and report, from 0)."""
    m = re.fullmatch(r"c([xy])\[(\d+)\]", stan_name)
    return f"C{m.group(1)}[{int(m.group(2)) - 1}]" if m else stan_name


def run_tool(cli, path, method, sampler, tmp, extra=()):
    out = os.path.join(tmp, "results.json")
    cmd = [cli, path, "-o", os.path.join(tmp, "report.txt"), "--cells", method, "--json", out, "--quiet"]
    if method == "closed-form":
        cmd += ["--sampler", sampler]
    c0 = cpu_of_children()
    t0 = time.perf_counter()
    subprocess.run(cmd + list(extra), check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - t0
    cpu = cpu_of_children() - c0
    doc = json.load(open(out))
    s = doc["settings"]
    draws = s.get("chain_length", s["iterations"]) * s["chains"]
    ess = {p["name"]: (p["ess_bulk"], p["rhat"]) for p in doc["parameters"]}
    return {"wall": wall, "process": wall, "cpu": cpu, "ess": ess, "draws": draws}


def r_ess(rscript, helper, path):
    res = subprocess.run([rscript, helper, path], check=True, capture_output=True, text=True)
    return {tool_name(k): (v[0], v[1]) for k, v in json.loads(res.stdout).items()}


def run_stan(rscript, stan_dir, helper, path, tag, seed):
    t0 = time.perf_counter()
    done = subprocess.run([rscript, "run_stan.R", path, tag, str(seed), "1"], cwd=stan_dir,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    process = time.perf_counter() - t0
    if done.returncode != 0:
        sys.exit(f"run_stan.R failed on {path} (exit status {done.returncode}):\n{done.stderr[-2000:]}")
    tsv = os.path.join(stan_dir, "runs", f"stan_{tag}.tsv")
    rds = os.path.join(stan_dir, "runs", f"stan_{tag}_draws.rds")
    kv = dict(line.rstrip("\n").split("\t") for line in open(tsv))
    ess = r_ess(rscript, helper, rds)
    for f in (tsv, rds):
        os.remove(f)
    return {"wall": float(kv["wall_s"]), "process": process, "cpu": float(kv["r_process_cpu_s"]), "ess": ess,
            "draws": 4 * 3000,
            "divergent": int(float(kv["divergent"]))}


def worst(run):
    name = min(run["ess"], key=lambda p: run["ess"][p][0])
    return name, run["ess"][name][0]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--runs", type=int, default=3, help="repetitions (default 3); medians are reported")
    ap.add_argument("--cli", default=os.path.join(ROOT, "build", "default", "src", "polychoric-cli"))
    ap.add_argument("--methods", default="closed-form:independence,closed-form:walk",
                    help="the tool's runs, CELLS:SAMPLER, comma-separated (default "
                         "closed-form:independence,closed-form:walk; quadrature:walk adds the slow default)")
    ap.add_argument("--stan", metavar="DIR", help="folder of the Stan model (compiled once by compile.R)")
    ap.add_argument("--rscript", default="Rscript")
    ap.add_argument("--tables", help="data files, comma-separated (default: the two benchmark tables)")
    a = ap.parse_args()
    tables = a.tables.split(",") if a.tables else BENCH_TABLES
    methods = a.methods.split(",")
    samplers = methods + (["stan:nuts"] if a.stan else [])
    for t in tables:
        if not os.path.isfile(t):
            sys.exit(f"{t}: no such data file")
    if a.stan and not os.path.exists(os.path.join(a.stan, "runs", "model.rds")):
        sys.exit(f"{a.stan}/runs/model.rds is missing: compile the model once with `Rscript compile.R` there")

    print(f"load average at start: {loadavg()}  ({os.cpu_count()} cores)")
    runs = {(t, s): [] for t in tables for s in samplers}
    with tempfile.TemporaryDirectory() as tmp:
        helper = os.path.join(tmp, "ess.R")
        with open(helper, "w") as f:
            f.write(R_ESS)
        for rep in range(a.runs):
            for t in tables:
                for s in samplers:
                    method, sampler = s.split(":")
                    if method == "stan":
                        r = run_stan(a.rscript, a.stan, helper, os.path.abspath(t), f"essbench_{os.getpid()}", rep + 1)
                    else:
                        r = run_tool(a.cli, t, method, sampler, tmp)
                    runs[(t, s)].append(r)
                    print(f"  repetition {rep + 1}: {os.path.basename(t)} {s}: {r['wall']:.3f} s, "
                          f"smallest bulk ESS {worst(r)[1]:.0f} ({worst(r)[0]}); load {loadavg()}",
                          file=sys.stderr, flush=True)
        # The tool's runs are reproducible: one run with --draws gives its
        # draws to R's posterior package, the estimator Stan's side uses.
        posterior = {}
        if a.stan:
            for t in tables:
                for s in methods:
                    method, sampler = s.split(":")
                    draws = os.path.join(tmp, "draws.csv")
                    run_tool(a.cli, t, method, sampler, tmp, ["--draws", draws])
                    posterior[(t, s)] = min(e for e, _ in r_ess(a.rscript, helper, draws).values())

    print(f"load average at end:   {loadavg()}")
    print(f"medians of {a.runs} interleaved repetitions; ESS = smallest bulk ESS over all parameters")
    head = (f"{'table':<22} {'sampler':<25} {'wall s':>7} {'process s':>9} {'min bulk':>9} {'param':>7} "
            f"{'per draw':>8} {'per s':>7} {'cpu s':>7} {'max rhat':>8}")
    if a.stan:
        head += f" {'posterior':>9} {'x Stan':>6} {'(range)':>12} {'x Stan/cpu':>10}"
    print(head)
    for t in tables:
        stan_eps = [worst(r)[1] / r["wall"] for r in runs[(t, "stan:nuts")]] if a.stan else None
        stan_epc = [worst(r)[1] / r["cpu"] for r in runs[(t, "stan:nuts")]] if a.stan else None
        for s in samplers:
            rs = runs[(t, s)]
            eps = [worst(r)[1] / r["wall"] for r in rs]
            # Stan's worst parameter may change between seeds: name the most frequent.
            name = statistics.mode(worst(r)[0] for r in rs)
            ess = statistics.median(worst(r)[1] for r in rs)
            line = (f"{os.path.basename(t):<22} {s:<25} {statistics.median(r['wall'] for r in rs):7.3f} "
                    f"{statistics.median(r['process'] for r in rs):9.3f} {ess:9.0f} {name:>7} "
                    f"{ess / rs[0]['draws']:8.3f} {statistics.median(eps):7.0f} "
                    f"{statistics.median(r['cpu'] for r in rs):7.3f} "
                    f"{max(max(v[1] for v in r['ess'].values()) for r in rs):8.3f}")
            if a.stan:
                if s == "stan:nuts":
                    div = sum(r["divergent"] for r in rs)
                    line += f" {'':>9} {'1':>6} {f'{div} diverg.':>12}"
                else:
                    per_rep = [e / se for e, se in zip(eps, stan_eps)]
                    line += (f" {posterior[(t, s)]:9.0f} {statistics.median(eps) / statistics.median(stan_eps):6.1f}"
                             f" {f'{min(per_rep):.1f}-{max(per_rep):.1f}':>12}"
                             f" {statistics.median(worst(r)[1] / r['cpu'] for r in rs) / statistics.median(stan_epc):10.1f}")
            print(line)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
