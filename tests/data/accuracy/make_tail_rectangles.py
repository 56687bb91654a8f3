#!/usr/bin/python3
"""Writes tail_rectangles.csv: random rectangles of the standard bivariate normal, many of them far in a
tail, with log P in 50-digit arithmetic (bvn_mp.py). Run with Debian's python3 (python3-mpmath); it takes
some 10 minutes. The same seeds give the same file.

Two draws: 480 rectangles of every kind (quadrants, half-strips and cells anywhere in [-7, 9], log P down
to -2000), and the rectangles of a second draw whose log P lies in [-35, -4], where the difference forms of
Genz's method give way to the integral, to pin that boundary down.
"""
import random
import sys

import mpmath as mp

from bvn_mp import log_rect

INF = float("inf")


def reflect(a1, a2, b1, b2, r):
    if random.random() < 0.5:
        a1, a2, r = -a2, -a1, -r
    if random.random() < 0.5:
        b1, b2, r = -b2, -b1, -r
    return a1, a2, b1, b2, r


def draw(rho_ranges, quadrant, a1_range, b1_range, edges, open_a1, open_b2):
    """A quadrant (share `quadrant`; a half-strip in 3 of 10) with corner in the ranges, or a cell with edges in
    `edges`, its lower X edge at -inf with probability open_a1 and its upper Y edge at +inf with open_b2."""
    r = random.choice([random.uniform(lo, hi) for lo, hi in rho_ranges])
    if random.random() < quadrant:
        a1, b1 = random.uniform(*a1_range), random.uniform(*b1_range)
        a2 = b2 = INF
        if random.random() < 0.3:
            a2 = a1 + random.uniform(0.05, 2)
    else:
        a1 = random.uniform(*edges)
        a2 = a1 + random.uniform(0.05, 2.5)
        b1 = random.uniform(*edges)
        b2 = b1 + random.uniform(0.05, 2.5)
        if open_a1 and random.random() < open_a1:
            a1 = -INF
        if random.random() < open_b2:
            b2 = INF
    return reflect(a1, a2, b1, b2, r)


def anywhere():
    return draw([(-0.999, 0.999), (-0.99, -0.3), (0.9, 0.9999)], 0.4, (-1, 9), (-1, 9), (-7, 6), 0.2, 0.2)


def boundary():
    return draw([(-0.999, 0.999), (-0.9, -0.2), (0.2, 0.9), (0.9, 0.9999)], 0.5, (1.5, 6.5), (-1, 6.5), (-3, 5), 0, 0.3)


def main():
    out = open(sys.argv[1] if len(sys.argv) > 1 else "tail_rectangles.csv", "w")
    out.write("a1,a2,b1,b2,rho,logP\n")
    for seed, draw, n, keep in [(s, anywhere, 120, None) for s in (1, 2, 3, 4)] + \
                               [(s, boundary, 250, (-35, -4)) for s in (11, 12, 13, 14)]:
        random.seed(seed)
        for _ in range(n):
            a1, a2, b1, b2, r = draw()
            lp = log_rect(a1, a2, b1, b2, r)
            if keep and not keep[0] <= lp <= keep[1]:
                continue
            out.write("%r,%r,%r,%r,%r,%s\n" % (a1, a2, b1, b2, r, mp.nstr(lp, 30)))
            out.flush()


if __name__ == "__main__":
    main()
