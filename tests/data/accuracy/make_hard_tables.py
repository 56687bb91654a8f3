#!/usr/bin/python3
"""Writes hard_tables.json: tables with a few respondents far from a strong association, and the
log-likelihood sum n log P of each at a row of parameter points, computed in 50-digit arithmetic
(bvn_mp.py). Run with Debian's python3 (python3-mpmath); it takes some 20 minutes on 4 cores.

The tables: a 5x5 anti-diagonal table with one respondent in the far corner, a 7x7 near-diagonal table
(500 on the diagonal, 1 beside it, 1 in the far corner) and a 5x5 one (1000, 5, 1), each also mirrored
(columns reversed) and transposed; a 2x2 table with rho near 1 and one respondent off the diagonal; and
random tables drawn from the model (fixed seeds) with one respondent added in a far corner.

The points: thresholds from the margins (the inverse normal of the cumulative proportions, rounded to
doubles) and a row of correlations reaching far past each table's estimate, where the far cells fall to
1e-100 and below; the 2x2 table also at thresholds moved apart, where its off-diagonal cell is below
1e-1000. A mirrored table at the mirrored point (rho and the column thresholds negated and reversed) and
a transposed one at the transposed point have the same likelihood as the table they come from, so their
values are the original's; one point of each is computed afresh as a check of that.
"""
import json
import multiprocessing
import random
import sys

import mpmath as mp

import bvn_mp
from bvn_mp import log_rect

INF = float("inf")


def margins(counts, by_rows):
    K = len(counts) if by_rows else len(counts[0])
    m = [0] * K
    for k, row in enumerate(counts):
        for h, n in enumerate(row):
            m[k if by_rows else h] += n
    N = sum(m)
    out, cum = [], 0
    for c in m[:-1]:
        cum += c
        out.append(float(mp.sqrt(2) * mp.erfinv(2 * mp.mpf(cum) / N - 1)))
    return out


def loglik(counts, rho, x, y):
    mp.mp.dps = bvn_mp.mp.mp.dps
    A = [-INF] + list(x) + [INF]
    B = [-INF] + list(y) + [INF]
    total = mp.mpf(0)
    for k, row in enumerate(counts):
        for h, n in enumerate(row):
            if n:
                total += n * log_rect(A[k], A[k + 1], B[h], B[h + 1], rho)
    return total


def mirrored(counts):
    return [list(reversed(row)) for row in counts]


def transposed(counts):
    return [list(col) for col in zip(*counts)]


def near_diagonal(K, diagonal, beside):
    t = [[diagonal if k == h else beside if abs(k - h) == 1 else 0 for h in range(K)] for k in range(K)]
    t[0][K - 1] = 1
    return t


def random_table(seed, Kx, Ky, rho, N, far):
    """N draws of the model cut at thresholds of equal probability, and one in cell `far`."""
    rng = random.Random(seed)
    cx = [float(mp.sqrt(2) * mp.erfinv(2 * mp.mpf(i) / Kx - 1)) for i in range(1, Kx)]
    cy = [float(mp.sqrt(2) * mp.erfinv(2 * mp.mpf(i) / Ky - 1)) for i in range(1, Ky)]
    t = [[0] * Ky for _ in range(Kx)]
    s = (1 - rho * rho) ** 0.5
    for _ in range(N):
        x = rng.gauss(0, 1)
        y = rho * x + s * rng.gauss(0, 1)
        t[sum(x > c for c in cx)][sum(y > c for c in cy)] += 1
    t[far[0]][far[1]] += 1
    return t


POSITIVE = [0.0, 0.5, 0.8, 0.9, 0.95, 0.98, 0.99, 0.993, 0.995, 0.996, 0.997, 0.998, 0.999, 0.9995, 0.9999]


def base_tables():
    yield "antidiagonal_5x5", [[0, 0, 1, 0, 59], [0, 0, 0, 63, 0], [0, 0, 68, 0, 0], [0, 57, 0, 0, 0],
                                [51, 0, 0, 0, 1]], [-r for r in POSITIVE], True
    yield "near_diagonal_7x7", near_diagonal(7, 500, 1), POSITIVE, True
    yield "near_diagonal_5x5", near_diagonal(5, 1000, 5), POSITIVE, True
    yield "off_diagonal_2x2", [[1000, 0], [1, 1000]], [0.0, 0.9, 0.99, 0.999, 0.9999, 0.99999, 0.999999], False
    moderate = [-0.5, 0.0, 0.3, 0.5, 0.7, 0.8, 0.9, 0.95, 0.98, 0.99]
    yield "random_4x6_far", random_table(1, 4, 6, 0.7, 400, (0, 5)), moderate, False
    yield "random_6x4_far", random_table(2, 6, 4, -0.85, 800, (0, 0)), [-r for r in moderate], False
    yield "random_5x5_far", random_table(3, 5, 5, 0.95, 1500, (4, 0)), moderate, False
    yield "random_3x7_far", random_table(4, 3, 7, 0.6, 300, (2, 0)), moderate, False


def points(name, counts, rhos):
    x, y = margins(counts, True), margins(counts, False)
    pts = [(r, x, y) for r in rhos]
    if name == "off_diagonal_2x2":
        # cell (1, 0) is X > 0.5, Y < -0.5: at rho = 0.9999 its probability is about e^-2500
        pts += [(r, [0.5], [-0.5]) for r in (0.9, 0.99, 0.999, 0.9999)]
    return pts


def job(args):
    counts, rho, x, y = args
    return mp.nstr(loglik(counts, rho, x, y), 40)


def mirror_point(rho, x, y):
    return -rho, x, [-v for v in reversed(y)]


def transpose_point(rho, x, y):
    return rho, y, x


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else "hard_tables.json"
    tables = list(base_tables())
    work = []
    for name, counts, rhos, _ in tables:
        for rho, x, y in points(name, counts, rhos):
            work.append((counts, rho, x, y))
    checks = []
    for name, counts, rhos, forms in tables:
        if forms:
            rho, x, y = points(name, counts, rhos)[-3]
            checks.append((mirrored(counts),) + mirror_point(rho, x, y))
            checks.append((transposed(counts),) + transpose_point(rho, x, y))
    with multiprocessing.Pool(int(sys.argv[2]) if len(sys.argv) > 2 else 4) as pool:
        values = pool.map(job, work + checks)
    it = iter(values[:len(work)])
    doc = {"digits": bvn_mp.mp.mp.dps, "tables": []}
    check_values = iter(values[len(work):])
    for name, counts, rhos, forms in tables:
        pts = [{"rho": rho, "x": x, "y": y, "loglik": next(it)} for rho, x, y in points(name, counts, rhos)]
        doc["tables"].append({"name": name, "counts": counts, "points": pts})
        if not forms:
            continue
        for suffix, f, g in (("mirrored", mirrored, mirror_point), ("transposed", transposed, transpose_point)):
            moved = []
            for p in pts:
                rho, x, y = g(p["rho"], p["x"], p["y"])
                moved.append({"rho": rho, "x": x, "y": y, "loglik": p["loglik"]})
            fresh = mp.mpf(next(check_values))
            if abs(fresh - mp.mpf(pts[-3]["loglik"])) > mp.mpf(10) ** -30 * abs(fresh):
                raise SystemExit("%s %s: %s against %s" % (name, suffix, fresh, pts[-3]["loglik"]))
            doc["tables"].append({"name": name + "_" + suffix, "counts": f(counts), "points": moved})
    with open(out_path, "w") as out:
        json.dump(doc, out, indent=1)
        out.write("\n")


if __name__ == "__main__":
    main()
