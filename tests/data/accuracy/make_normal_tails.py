#!/usr/bin/python3
"""Writes normal_tails.csv: log P(l < Z < u) of the standard normal in 50-digit arithmetic (mpmath), for
intervals in both tails, thin ones far out, ones about 0 and half-lines (an infinite end). Quick."""
import mpmath as mp

from bvn_mp import log_interval

mp.mp.dps = 50
INF = float("inf")

CASES = [(-INF, INF), (0.0, INF), (-INF, 0.0), (1.0, INF), (-1.0, INF), (4.999, INF), (5.0, INF), (5.001, INF),
         (10.0, INF), (26.0, INF), (37.5, INF), (40.0, INF), (100.0, INF), (1000.0, INF), (1e5, INF), (-INF, -40.0),
         (-INF, -8.5), (-40.0, INF), (0.5, 0.5000001), (3.0, 3.0001), (4.9, 5.1), (5.0, 5.000001), (40.0, 40.000001),
         (40.0, 41.0), (200.0, 200.5), (-1e-8, 1e-8), (-0.3, 0.2), (-3.0, 2.0), (-9.0, 9.0), (-41.0, -40.0),
         (-5.2, -4.8), (1e-5, 2e-5), (0.0, 1e-10)]

with open("normal_tails.csv", "w") as out:
    out.write("l,u,logP\n")
    for l, u in CASES:
        out.write("%r,%r,%s\n" % (l, u, mp.nstr(log_interval(mp.mpf(l), mp.mpf(u)), 30)))
