#!/usr/bin/env python3
"""polychoric.matrix from Python against the polychoric-matrix program on the
25-item example (examples/items_25.csv: 2800 respondents, 300 pairs), side
by side.

    build/bindings/venv/bin/python bench/python_matrix.py [--reps N] [--program PATH] [--threads T]

Run it with the interpreter the package is installed in (scripts/test-bindings
installs it into build/bindings/venv). Each repetition runs the program, then
Python, one after the other, so that a neighbour's load falls on both alike.
The program's time is its whole process (start, reading the CSV, the pairs,
writing matrix.csv, pairs.csv, results.json and the heatmap) into a new
folder each time (a folder holding a finished journal would be resumed, not
run); Python's is pandas.read_csv and polychoric.matrix, in a process that
has imported the package already. Printed: each repetition's two wall times
and their ratio (Python / program) and the processor seconds (user + system,
every thread) of both with their ratio, which a loaded machine disturbs
less; then the medians, the ratio of the medians and the machine's load
average before and after. The two median
matrices are checked to be the same bits.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import pandas as pd

import polychoric

ROOT = Path(__file__).resolve().parents[1]


def children_cpu() -> float:
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--reps", type=int, default=3, help="repetitions (default 3)")
    ap.add_argument("--program", default=str(ROOT / "build/default/src/polychoric-matrix"))
    ap.add_argument("--data", default=str(ROOT / "examples/items_25.csv"))
    ap.add_argument("--threads", type=int, default=None, help="threads for both (default: every core)")
    args = ap.parse_args()
    if not os.access(args.program, os.X_OK):
        print(f"python_matrix: {args.program} is not built; run: cmake --build --preset default", file=sys.stderr)
        return 2

    print(f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print(f"{'rep':>3}  {'program s':>10}  {'python s':>10}  {'python/program':>14}  {'program cpu':>11}  "
          f"{'python cpu':>10}  {'cpu ratio':>9}")
    prog_times, py_times, prog_cpus, py_cpus = [], [], [], []
    with tempfile.TemporaryDirectory(prefix="python_matrix.") as scratch:
        for rep in range(args.reps):
            folder = Path(scratch) / f"run{rep}"
            cmd = [args.program, args.data, "-o", str(folder), "--id-column", "id", "-q"]
            if args.threads:
                cmd += ["--threads", str(args.threads)]
            c0 = children_cpu()
            t0 = time.perf_counter()
            subprocess.run(cmd, check=True)
            prog = time.perf_counter() - t0
            prog_cpu = children_cpu() - c0

            c0 = time.process_time()
            t0 = time.perf_counter()
            df = pd.read_csv(args.data).drop(columns="id")
            m = polychoric.matrix(df, threads=args.threads)
            py = time.perf_counter() - t0
            py_cpu = time.process_time() - c0

            want = pd.read_csv(folder / "matrix.csv", encoding="utf-8-sig", index_col=0, float_precision="round_trip")
            same = np.array_equal(want.to_numpy().view(np.uint64), m.median.to_numpy().view(np.uint64))
            if not same:
                print("python_matrix: the two median matrices differ", file=sys.stderr)
                return 1
            prog_times.append(prog)
            py_times.append(py)
            prog_cpus.append(prog_cpu)
            py_cpus.append(py_cpu)
            print(f"{rep + 1:>3}  {prog:>10.2f}  {py:>10.2f}  {py / prog:>14.3f}  {prog_cpu:>11.2f}  {py_cpu:>10.2f}  "
                  f"{py_cpu / prog_cpu:>9.3f}")
    mp, my = statistics.median(prog_times), statistics.median(py_times)
    cp, cy = statistics.median(prog_cpus), statistics.median(py_cpus)
    print(f"median {mp:>9.2f}  {my:>10.2f}  {my / mp:>14.3f}  {cp:>11.2f}  {cy:>10.2f}  {cy / cp:>9.3f}")
    print(f"wall ratios {min(y / p for p, y in zip(prog_times, py_times)):.3f} .. "
          f"{max(y / p for p, y in zip(prog_times, py_times)):.3f}; the median matrices are the same bits")
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
