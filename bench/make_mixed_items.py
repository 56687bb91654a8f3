#!/usr/bin/env python3
"""A mixed questionnaire for the matrix's benchmarks: examples/items_25.csv
with five continuous columns added after its items (fixed seed, the same
bytes every time), each tied to one scale's answers and with about 2% of its
values missing:
  age     years, rises with the A items
  rt      a reaction time in seconds, falls with the C items
  score   the E items' sum plus a spread of its own
  height  centimetres, nearly unrelated to anything
  income  a skewed amount (log-normal), rises with the O items

usage: make_mixed_items.py OUT.csv [ITEMS.csv]
"""
import csv
import math
import random
import sys


def main():
    out = sys.argv[1]
    source = sys.argv[2] if len(sys.argv) > 2 else "examples/items_25.csv"
    rng = random.Random(30)
    with open(source, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    header, body = rows[0], rows[1:]

    def mean_of(row, prefix):
        values = [int(v) for name, v in zip(header, row) if name.startswith(prefix) and v != ""]
        return sum(values) / len(values) - 3.0 if values else 0.0

    header = header + ["age", "rt", "score", "height", "income"]
    lines = []
    for row in body:
        a, c, e, o = mean_of(row, "A"), mean_of(row, "C"), mean_of(row, "E"), mean_of(row, "開放")
        values = [
            round(35 + 4 * a + 9 * rng.gauss(0, 1)),
            0.6 - 0.05 * c + 0.08 * rng.gauss(0, 1),
            5 * e + 15 + 2 * rng.gauss(0, 1),
            round(165 + 9 * rng.gauss(0, 1), 1),
            round(math.exp(10 + 0.15 * o + 0.6 * rng.gauss(0, 1))),
        ]
        extra = ["" if rng.random() < 0.02 else repr(v) for v in values]
        lines.append(row + extra)
    with open(out, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        w.writerows(lines)


if __name__ == "__main__":
    main()
