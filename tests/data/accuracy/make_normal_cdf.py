#!/usr/bin/python3
"""Writes normal_cdf.csv: Phi(x) of the standard normal in 50-digit arithmetic (mpmath) at arguments from -40 to 9:
a fine grid, the ends of the erfc approximations' ranges and the doubles beside them, and random points. Quick."""
import random

import mpmath as mp

mp.mp.dps = 50
SQRT2 = mp.sqrt(2)

points = set()
x = -40.0
while x <= 9.0:
    points.add(round(x, 6))
    x += 0.01
# The ranges' ends for y = -x / sqrt 2 (0.46875 and 4) and the underflow, each with its neighbours.
for end in (0.46875, 4.0):
    for sign in (-1.0, 1.0):
        c = sign * end * float(SQRT2)
        for k in range(-3, 4):
            points.add(float(mp.mpf(c) + k * mp.mpf(2) ** -50 * abs(c)))
rng = random.Random(20270102)
for _ in range(4000):
    points.add(rng.uniform(-39.0, 9.0))
for _ in range(1000):
    points.add(rng.uniform(-1.0, 1.0))
points.update([0.0, -0.0, -1e-300, 1e-300, -5e-324, -37.5, -38.0, -38.5, 8.3, 8.5])

with open("normal_cdf.csv", "w") as out:
    out.write("x,phi\n")
    for x in sorted(points):
        out.write("%r,%s\n" % (x, mp.nstr(mp.erfc(-mp.mpf(x) / SQRT2) / 2, 30)))
