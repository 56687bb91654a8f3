#!/usr/bin/env python3
"""polychoric-matrix on the table of data forms (tests/data/data_rules/
cases.json), each case written as the CSV file a user would hand the program:
the same bits as the case's result (which R's and Python's tests check too),
or the same refusal.

    data_rules_test.py POLYCHORIC_MATRIX CASES_JSON [--write]

--write stores the program's bits as the cases' results (hexadecimal
floats), refusing when two cases that share a result disagree.
"""

import concurrent.futures
import csv
import io
import json
import re
import subprocess
import sys
import tempfile
from pathlib import Path

# How the program reads each kind of column: what R's write.csv and pandas'
# to_csv write, except for ordered levels, whose order a CSV file cannot
# carry: their positions, as.integer(f) in R, the Categorical's codes + 1.
def field(column, v):
    if v is None:
        return ""
    t = column["type"]
    if t == "logical":
        return "TRUE" if v else "FALSE"
    if t == "ordered":
        return str(column["levels"].index(v) + 1)
    if t == "double":
        return repr(float(v)).replace("inf", "Inf")
    return str(v)


def values_of(doc, column):
    v = column["values"]
    return doc["values"][v] if isinstance(v, str) else v


def csv_of(doc, case):
    columns = [(c, values_of(doc, c)) for c in case["columns"]]
    rows = list(zip(*(v for _, v in columns)))
    if case.get("form") == "table":
        # A table's observations come row after row: the answered pairs in
        # the order of their codes.
        rows = sorted(r for r in rows if all(v is not None for v in r))
    out = io.StringIO()
    w = csv.writer(out, lineterminator="\n")
    w.writerow([c["name"] for c, _ in columns])
    for r in rows:
        w.writerow([field(c, v) for (c, _), v in zip(columns, r)])
    return out.getvalue()


def number(text):
    return None if text == "" else float(text)


def hexed(x):
    return None if x is None or x != x else float.hex(x)


def read_matrix(path):
    with open(path, encoding="utf-8-sig") as f:
        rows = list(csv.reader(f))
    return rows[0][1:], [[number(x) for x in r[1:]] for r in rows[1:]]


def run(program, doc, case, work):
    folder = work / re.sub(r"[^a-z0-9]+", "_", case["name"].lower())
    folder.mkdir()
    data = folder / "items.csv"
    data.write_text(csv_of(doc, case), encoding="utf-8")
    args = [program, str(data), "-o", str(folder / "out"), "--quiet", "--threads", "2"]
    if case.get("items"):
        args += ["--items", ",".join(case["items"])]
    if case.get("missing"):
        args += ["--missing", ",".join(str(m) for m in case["missing"])]
    p = subprocess.run(args, capture_output=True, text=True)
    return p, folder / "out"


def outcome(out):
    """The program's bits, as the cases' results hold them."""
    labels, median = read_matrix(out / "matrix.csv")
    _, mean = read_matrix(out / "matrix_mean.csv")
    _, ml = read_matrix(out / "matrix_ml.csv")
    with open(out / "pairs.csv", encoding="utf-8-sig") as f:
        pairs = list(csv.DictReader(f))
    square = lambda m: [[hexed(x) for x in r] for r in m]  # noqa: E731
    result = {"median": square(median), "mean": square(mean), "ml": square(ml), "N": [int(p["N"]) for p in pairs],
              "sd": [hexed(number(p["sd"])) for p in pairs]}
    return labels, result, pairs, (out / "results.json").read_text(encoding="utf-8")


def as_pair(result):
    """A pair's result is the matrix of its two items."""
    return {"N": result["N"][0], "median": result["median"][0][1], "mean": result["mean"][0][1],
            "sd": result["sd"][0], "ml": result["ml"][0][1]}


def check(p, out, doc, case, found):
    expect, prog = case["expect"], case["program"]
    if "none" in prog:
        return []
    if "exit" in prog:
        problems = []
        if p.returncode != prog["exit"]:
            problems.append(f"exit status {p.returncode}, expected {prog['exit']}")
        if not re.search(prog["stderr"], p.stderr):
            problems.append(f"stderr {p.stderr.strip()!r} does not match {prog['stderr']!r}")
        return problems
    if p.returncode != 0:
        return [f"exit status {p.returncode}: {p.stderr.strip()}"]
    labels, result, pairs, results_json = outcome(out)
    if "pair" in prog:
        if pairs[0]["status"] != prog["pair"] or not re.search(prog["reason"], pairs[0]["warnings"]):
            return [f"pair 0 is {pairs[0]['status']} ({pairs[0]['warnings']!r}), expected {prog['pair']} "
                    f"({prog['reason']!r})"]
        return []
    problems = []
    if case["call"] == "pair":
        result = as_pair(result)
    elif labels != expect["labels"]:
        problems.append(f"items {labels}, expected {expect['labels']}")
    for fragment in expect.get("warnings", []):
        if fragment not in results_json:
            problems.append(f"no warning holds {fragment!r}")
    key = expect["result"]
    if key in found and found[key][1] != result:
        problems.append(f"result {key} differs from that of {found[key][0]!r}")
    found.setdefault(key, (case["name"], result))
    if key not in doc["results"]:
        problems.append(f"result {key} is not in the table (run with --write)")
    elif doc["results"][key] != result:
        problems.append(f"result {key} differs from the table's")
    return problems


def main():
    program, cases_path = sys.argv[1], Path(sys.argv[2])
    write = "--write" in sys.argv[3:]
    doc = json.loads(cases_path.read_text(encoding="utf-8"))
    found = {}
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        # The runs two at a time (the test holds two cores, and a run is mostly
        # starting and writing its files), the checks in the table's order.
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            runs = list(pool.map(lambda case: run(program, doc, case, Path(tmp)), doc["cases"]))
        for case, (p, out) in zip(doc["cases"], runs):
            problems = check(p, out, doc, case, found)
            if write:
                problems = [q for q in problems if "table" not in q]
            status = "ok" if not problems else "FAILED"
            print(f"{status}: {case['name']}")
            for q in problems:
                print(f"    {q}")
            failures += bool(problems)
    if write and not failures:
        doc["results"] = {k: r for k, (_, r) in sorted(found.items())}
        sys.path.insert(0, str(cases_path.parent))
        from make_cases import dumps  # the table's own layout
        cases_path.write_text(dumps(doc) + "\n", encoding="utf-8")
        print(f"wrote {len(found)} results to {cases_path}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
