#!/usr/bin/env python3
"""Bulk effective sample size per wall second of a whole polychoric-cli
process, on the benchmark file (6x6, N = 2000) and on a 5x4 table of 200
observations, for the quadrature's walk and for both samplers of the closed
form (walk and independence). Per run: the smallest bulk ESS over all
parameters (and which), that ESS per kept draw and per second.

    bench/ess_per_second.py [--runs R] [--cli PATH] [--methods quadrature:walk,closed-form:walk,...]

Each figure is the median wall time of R runs of the whole process (start,
read, adaptive stage, chains, report, one density drawing, JSON); the ESS is
the JSON's ess_bulk of rho, the same in every run (runs are reproducible).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FILES = [("6x6, N = 2000", os.path.join(ROOT, "examples", "benchmark_6x6.txt")),
         ("5x4, N = 200", os.path.join(ROOT, "bench", "data", "table_5x4_n200.txt"))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--cli", default=os.path.join(ROOT, "build", "default", "src", "polychoric-cli"))
    ap.add_argument("--methods", default="quadrature:walk,closed-form:walk,closed-form:independence")
    a = ap.parse_args()
    print(f"{'table':<15} {'cells:sampler':<25} {'wall s':>7} {'min bulk':>9} {'param':>7} {'per draw':>9} "
          f"{'per s':>8} {'rho ESS/s':>10} {'max rhat':>8}")
    with tempfile.TemporaryDirectory() as tmp:
        for label, path in FILES:
            for pair in a.methods.split(","):
                method, sampler = pair.split(":")
                walls = []
                for _ in range(a.runs):
                    out = os.path.join(tmp, "results.json")
                    t0 = time.perf_counter()
                    subprocess.run([a.cli, path, "-o", os.path.join(tmp, "report.txt"), "--cells", method,
                                    "--json", out, "--quiet"] + (["--sampler", sampler] if method == "closed-form" else []), check=True, stdout=subprocess.DEVNULL)
                    walls.append(time.perf_counter() - t0)
                doc = json.load(open(out))
                params = doc["parameters"]
                draws = sum(len_ for len_ in [doc["settings"].get("chain_length", doc["settings"]["iterations"])]) \
                    * doc["settings"]["chains"]
                worst = min(params, key=lambda p: p["ess_bulk"])
                wall = statistics.median(walls)
                print(f"{label:<15} {pair:<25} {wall:7.3f} {worst['ess_bulk']:9.0f} {worst['name']:>7} "
                      f"{worst['ess_bulk'] / draws:9.3f} {worst['ess_bulk'] / wall:8.0f} "
                      f"{params[0]['ess_bulk'] / wall:10.0f} {max(p['rhat'] for p in params):8.3f}")
                sys.stdout.flush()


if __name__ == "__main__":
    main()
