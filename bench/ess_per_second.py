#!/usr/bin/env python3
"""Bulk effective sample size of rho per wall second of a whole polychoric-cli
process, for both cell methods, on the benchmark file (6x6, N = 2000) and on a
5x4 table of 200 observations.

    bench/ess_per_second.py [--runs R] [--cli PATH]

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
    ap.add_argument("--methods", default="quadrature,closed-form")
    a = ap.parse_args()
    print(f"{'table':<15} {'cells':<12} {'wall s (median)':>16} {'ess_bulk':>9} {'ESS/s':>9} {'rhat':>6}")
    with tempfile.TemporaryDirectory() as tmp:
        for label, path in FILES:
            for method in a.methods.split(","):
                walls = []
                for _ in range(a.runs):
                    out = os.path.join(tmp, "results.json")
                    t0 = time.perf_counter()
                    subprocess.run([a.cli, path, "-o", os.path.join(tmp, "report.txt"), "--cells", method,
                                    "--json", out, "--quiet"], check=True, stdout=subprocess.DEVNULL)
                    walls.append(time.perf_counter() - t0)
                rho = json.load(open(out))["parameters"][0]
                wall = statistics.median(walls)
                print(f"{label:<15} {method:<12} {wall:16.3f} {rho['ess_bulk']:9.0f} "
                      f"{rho['ess_bulk'] / wall:9.0f} {rho['rhat']:6.3f}")
                sys.stdout.flush()


if __name__ == "__main__":
    main()
