#!/usr/bin/env python3
"""How far each pair's posterior median moves from a reference run's, in
posterior sds: the draws sized by the stopping rule against a run of fixed,
longer chains (the matrix of an earlier build: 4 x 3000 draws per pair).

    bench/medians_vs_reference.py --reference PROGRAM_OR_PAIRS_CSV [--items FILE] [--id-column id]
                                  [--precision P,...] [--program PATH]

--reference is a polychoric-matrix program to run on the items (an earlier
build's), or the pairs.csv of a run already made. For each --precision (the
default one when none is given) this build runs the matrix and prints, over
the pairs done in both: the largest |median - reference median| / reference
posterior sd and its pair, the root mean square of the same, the pairs beyond
0.1, the pairs failing the rule, and the draws per chain (median, largest).
"""

import argparse
import csv
import math
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def pairs_of(path):
    with open(path, encoding="utf-8-sig") as f:
        return {r["pair"]: r for r in csv.DictReader(f) if r["status"] == "done"}


def run(program, items, id_column, out, extra):
    argv = [str(program), str(items), "-o", str(out), "--quiet", "--replace"] + extra
    if id_column:
        argv += ["--id-column", id_column]
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    return pairs_of(Path(out) / "pairs.csv")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--reference", required=True)
    ap.add_argument("--items", default=str(ROOT / "examples" / "items_25.csv"))
    ap.add_argument("--id-column", default="id")
    ap.add_argument("--precision", default="")
    ap.add_argument("--program", default=str(ROOT / "build" / "default" / "src" / "polychoric-matrix"))
    a = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="medians_vs_reference") as tmp:
        ref_path = Path(a.reference)
        if ref_path.name == "pairs.csv":
            ref = pairs_of(ref_path)
        else:
            ref = run(ref_path, a.items, a.id_column, Path(tmp) / "reference", [])
        lengths = sorted({int(r["chain_length"]) for r in ref.values()})
        print(f"reference: {len(ref)} pairs, draws per chain {lengths[0]}..{lengths[-1]}")
        for p in a.precision.split(",") if a.precision else [""]:
            ours = run(a.program, a.items, a.id_column, Path(tmp) / "ours", ["--precision", p] if p else [])
            common = sorted(set(ref) & set(ours), key=int)
            if not common:
                sys.exit("no pair done in both runs")
            z = {k: (float(ours[k]["median"]) - float(ref[k]["median"])) / float(ref[k]["sd"]) for k in common}
            worst = max(common, key=lambda k: abs(z[k]))
            rms = math.sqrt(sum(v * v for v in z.values()) / len(z))
            draws = [int(ours[k]["chain_length"]) for k in common]
            failing = sum(ours[k]["converged"] != "TRUE" for k in common)
            print(f"precision {p or 'default'}: worst {abs(z[worst]):.3f} sd (pair {worst}, "
                  f"{ours[worst]['item_x']}-{ours[worst]['item_y']}), rms {rms:.3f} sd, "
                  f"beyond 0.1: {sum(abs(v) > 0.1 for v in z.values())} of {len(z)}, failing the rule: {failing}, "
                  f"draws per chain median {statistics.median(draws):g}, longest {max(draws)}")


if __name__ == "__main__":
    main()
