#!/usr/bin/env python3
"""Writes the inputs of cases.json, the table of data forms that R, Python
and polychoric-matrix must answer alike (the same bits, or the same
refusal), from the bundled 25-item example. Its "results" (the programs'
bits) are written by tests/cli/data_rules_test.py --write, and kept here.
A pair call is held to its result's N and ML bits alone: its chains run
until every median is precise, a matrix pair's until rho's is, so their
posteriors differ in length though the table is the same.

    make_cases.py [SOURCE_DIR]

A case:
  name      what it shows
  call      "matrix" or "pair"
  form      pair only: "xy" (two variables), "frame" (a data frame of two
            columns), "table" (R's table(x, y), pandas' crosstab: the
            observations row after row), "counts" (counts = the data)
  columns   [{"name", "type", "values", "levels"}]: type integer (null for
            NA), double (numbers, "Inf"), logical, ordered or factor
            (values are labels, levels their order), text; values may name
            a list of the "values" section
  items     matrix only: the items asked for, in order
  missing   codes that mean no answer
  expect    {"result": key of "results"} with "labels" (the items of the
            matrix, in order), or {"error": a regular expression the R and
            Python errors match}; "warnings": fragments that some warning
            holds
  program   what polychoric-matrix does with the CSV file made of the case:
            {"same": true} (the result), {"exit": 2, "stderr": regex},
            {"pair": "skipped" | "refused", "reason": regex}, or {"none": why}
            where the programs have no such input
"""

import csv
import json
import sys
from pathlib import Path

OUT = Path(__file__).resolve().parent / "cases.json"
LABELS = ["never", "rarely", "sometimes", "often", "mostly", "always"]


def read_items(root):
    with open(root / "examples" / "items_25.csv", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    return {name: [None if r[name] in ("", "NA") else int(r[name]) for r in rows] for name in rows[0] if name != "id"}


def shifted(values, by):
    return [None if v is None else v + by for v in values]


def filled(values, code):
    return [code if v is None else v for v in values]


def col(name, values, type_="integer", levels=None):
    c = {"name": name, "type": type_, "values": values}
    if levels is not None:
        c["levels"] = levels
    return c


def build(root):
    """The values and the cases, from the 25-item example under root."""
    items = read_items(root)
    n = 200
    base = {k: items[k][:n] for k in ("A1", "A2", "A3", "C1")}
    # The first 30 respondents who answered both A1 and A2 (na.omit(d[c("A1", "A2")])[1:30, ]).
    both = [(a, b) for a, b in zip(items["A1"], items["A2"]) if a is not None and b is not None][:30]
    # The respondents whose A1 is not 3: an item without its middle code.
    no3 = [(a, b) for a, b in zip(items["A1"][:n], items["A2"][:n]) if a != 3]
    values = {
        "A1": base["A1"], "A2": base["A2"], "A3": base["A3"], "C1": base["C1"],
        "A1_30": [a for a, _ in both], "A2_30": [b for _, b in both],
        "A1_no3": [a for a, _ in no3], "A2_no3": [b for _, b in no3],
    }

    def a123(**changes):
        cols = [col("A1", "A1"), col("A2", "A2"), col("A3", "A3")]
        for c in cols:
            if c["name"] in changes:
                c.update(changes[c["name"]])
        return cols

    same = {"same": True}
    cases = [
        # -- fault 1: a data frame of two columns is two variables, never a table
        dict(name="pair of two vectors", call="pair", form="xy", columns=[col("A1", "A1_30"), col("A2", "A2_30")],
             expect={"result": "pair_30"}, program=same),
        dict(name="pair of a data frame of two columns: two variables", call="pair", form="frame",
             columns=[col("A1", "A1_30"), col("A2", "A2_30")], expect={"result": "pair_30"}, program=same),
        dict(name="pair of a table: its observations row after row", call="pair", form="table",
             columns=[col("A1", "A1_30"), col("A2", "A2_30")], expect={"result": "pair_30_by_cell"}, program=same),
        dict(name="counts that are answers, one row per observation, are refused", call="pair", form="counts",
             columns=[col("A1", "A1"), col("A2", "A2")],
             expect={"error": "looks like two variables' answers, one row per observation"},
             program={"none": "the programs read no table of counts"}),
        # -- fault 2: categories are the observed codes, in the pair as in the matrix
        dict(name="pair of an item without its code 3", call="pair", form="xy",
             columns=[col("A1", "A1_no3"), col("A2", "A2_no3")], expect={"result": "pair_no3"}, program=same),
        dict(name="matrix of an item without its code 3", call="matrix",
             columns=[col("A1", "A1_no3"), col("A2", "A2_no3")], expect={"result": "no3", "labels": ["A1", "A2"]},
             program=same),
        dict(name="pair of codes from 0", call="pair", form="xy",
             columns=[col("A1", shifted(values["A1_30"], -1)), col("A2", shifted(values["A2_30"], -1))],
             expect={"result": "pair_30"}, program=same),
        dict(name="pair of an ordered factor with unused levels", call="pair", form="xy",
             columns=[col("A1", [LABELS[v - 1] for v in values["A1_30"]], "ordered", ["none"] + LABELS + ["every time"]),
                      col("A2", "A2_30")],
             expect={"result": "pair_30"}, program=same),
        dict(name="pair of a factor without an order is refused", call="pair", form="xy",
             columns=[col("A1", [LABELS[v - 1] for v in values["A1_30"]], "factor", sorted(LABELS)),
                      col("A2", "A2_30")],
             expect={"error": "x has levels without an order"},
             program={"exit": 2, "stderr": "expected an integer code of A1"}),
        # -- the matrix: codes, factors, missing codes, types
        dict(name="matrix of codes", call="matrix", columns=a123(), expect={"result": "a123", "labels": ["A1", "A2", "A3"]},
             program=same),
        dict(name="matrix of codes from 0 and shifted codes", call="matrix",
             columns=a123(A1={"values": shifted(base["A1"], -1)}, A2={"values": shifted(base["A2"], 10)}),
             expect={"result": "a123", "labels": ["A1", "A2", "A3"]}, program=same),
        dict(name="matrix of whole doubles", call="matrix", columns=a123(A1={"type": "double"}),
             expect={"result": "a123", "labels": ["A1", "A2", "A3"]}, program=same),
        dict(name="matrix of a bipolar scale, -3 to 2", call="matrix", columns=a123(A2={"values": shifted(base["A2"], -4)}),
             expect={"result": "a123", "labels": ["A1", "A2", "A3"]}, program=same),
        dict(name="matrix with an ordered factor, unused levels at both ends", call="matrix",
             columns=a123(A3={"type": "ordered", "values": [None if v is None else LABELS[v - 1] for v in base["A3"]],
                              "levels": ["none"] + LABELS + ["every time"]}),
             expect={"result": "a123", "labels": ["A1", "A2", "A3"]}, program=same),
        dict(name="matrix with a negative missing code", call="matrix", missing=[-9],
             columns=a123(A1={"values": filled(base["A1"], -9)}), expect={"result": "a123", "labels": ["A1", "A2", "A3"]},
             program=same),
        dict(name="matrix with two missing codes", call="matrix", missing=[-9, 99],
             columns=a123(A1={"values": filled(base["A1"], -9)}, A2={"values": filled(base["A2"], 99)}),
             expect={"result": "a123", "labels": ["A1", "A2", "A3"]}, program=same),
        dict(name="matrix with a negative code left in: a category, and a warning", call="matrix",
             columns=a123(A1={"values": filled(base["A1"], -9)}),
             expect={"result": "a123_minus9", "labels": ["A1", "A2", "A3"],
                     "warnings": ["the negative code -9 is a category, below and apart from the codes 1 to 6"]},
             program=same),
        dict(name="matrix with integer names", call="matrix",
             columns=[col("1", "A1"), col("2", "A2"), col("3", "A3")],
             expect={"result": "a123", "labels": ["1", "2", "3"]}, program=same),
        dict(name="matrix with a logical item", call="matrix",
             columns=[col("A1", "A1"), col("high_A2", [None if v is None else v >= 4 for v in base["A2"]], "logical")],
             expect={"result": "logical", "labels": ["A1", "high_A2"]}, program=same),
        dict(name="matrix with the logical item as codes 0 and 1", call="matrix",
             columns=[col("A1", "A1"), col("high_A2", [None if v is None else int(v >= 4) for v in base["A2"]])],
             expect={"result": "logical", "labels": ["A1", "high_A2"]}, program=same),
        # -- fault 4: items in the order given
        dict(name="items in another order", call="matrix", columns=a123() + [col("C1", "C1")], items=["A3", "A1", "A2"],
             expect={"result": "a312", "labels": ["A3", "A1", "A2"]}, program=same),
        dict(name="items: a subset in any order, named twice", call="matrix", columns=a123() + [col("C1", "C1")],
             items=["C1", "A2", "C1"], expect={"result": "c1a2", "labels": ["C1", "A2"]}, program=same),
        # -- fault 3: an unusable item is skipped with a warning and keeps its place
        dict(name="matrix with unusable items: no answers, one code, an identifier", call="matrix",
             columns=[col("A1", "A1"), col("empty", [None] * n), col("A2", "A2"), col("constant", [3] * n),
                      col("id", list(range(1, n + 1))), col("A3", "A3")],
             expect={"result": "skipped", "labels": ["A1", "empty", "A2", "constant", "id", "A3"],
                     "warnings": ["empty: skipped: no observed code", "constant: skipped: only one observed code (3)",
                                  "id: skipped: more than 50 different codes"]},
             program=same),
        dict(name="a pair with fewer than 10 joint answers: skipped in the matrix", call="matrix",
             columns=[col("A1", "A1"), col("A2", base["A2"][:8] + [None] * (n - 8)), col("A3", "A3")],
             expect={"result": "few", "labels": ["A1", "A2", "A3"],
                     "warnings": ["(A1, A2): skipped: only 8 respondents answered both; expected at least 10"]},
             program=same),
        dict(name="a pair with fewer than 10 joint answers: refused alone", call="pair", form="xy",
             columns=[col("A1", "A1"), col("A2", base["A2"][:8] + [None] * (n - 8))],
             expect={"error": "only 8 observations have both x and y; expected at least 10"},
             program={"pair": "skipped", "reason": "only 8 respondents answered both"}),
        dict(name="fewer than 2 usable items are refused", call="matrix", columns=[col("A1", "A1"), col("c", [3] * n)],
             expect={"error": "expected at least 2 items with two or more different codes, found 1"},
             program={"exit": 2, "stderr": "expected at least 2 items with two or more different codes, found 1"}),
        dict(name="a pair of a constant variable is refused", call="pair", form="xy",
             columns=[col("A1", "A1"), col("c", [3] * n)], expect={"error": "y cannot be used: only one observed code \\(3\\)"},
             program={"exit": 2, "stderr": "c: skipped: only one observed code \\(3\\)"}),
        # -- what is no code: the same refusal everywhere
        dict(name="a code that is not whole", call="matrix", columns=a123(A2={"type": "double", "values": [2.5] + base["A2"][1:]}),
             expect={"error": "column 2 \\(\"A2\"\\), row 1: 2.5 is not a whole number"},
             program={"exit": 2, "stderr": "integer code of A2.*found \"2.5\""}),
        dict(name="an infinite code", call="matrix", columns=a123(A2={"type": "double", "values": ["Inf"] + base["A2"][1:]}),
             expect={"error": "column 2 \\(\"A2\"\\), row 1: [Ii]nf is not a code"},
             program={"exit": 2, "stderr": "integer code of A2.*found \"Inf\""}),
        dict(name="a text column", call="matrix",
             columns=a123(A2={"type": "text", "values": [None if v is None else ("low" if v < 4 else "high") for v in base["A2"]]}),
             expect={"error": "column 2 \\(\"A2\"\\) is text \\(\"(low|high)\" in row 1\\)"},
             program={"exit": 2, "stderr": "integer code of A2.*found \"(low|high)\""}),
        dict(name="a factor without an order in the matrix", call="matrix",
             columns=a123(A3={"type": "factor", "values": [None if v is None else LABELS[v - 1] for v in base["A3"]],
                              "levels": sorted(LABELS)}),
             expect={"error": "column 3 \\(\"A3\"\\) has levels without an order"},
             program={"exit": 2, "stderr": "integer code of A3"}),
        dict(name="an item named that the data lack", call="matrix", columns=a123(), items=["A1", "Q9"],
             expect={"error": "items names \"Q9\", which the data have no column of"},
             program={"exit": 2, "stderr": "not found: \"Q9\""}),
    ]
    return values, cases


def dumps(v, depth=0):
    """JSON with a list of plain values on one line, the rest indented."""
    pad = " " * depth
    if isinstance(v, dict):
        inner = ",\n".join(f"{pad} {json.dumps(k, ensure_ascii=False)}: {dumps(x, depth + 1)}" for k, x in v.items())
        return "{\n" + inner + "\n" + pad + "}" if v else "{}"
    if isinstance(v, list) and any(isinstance(x, (dict, list)) for x in v):
        return "[\n" + ",\n".join(f"{pad} {dumps(x, depth + 1)}" for x in v) + "\n" + pad + "]"
    return json.dumps(v, ensure_ascii=False)


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[3]
    values, cases = build(root)
    old = json.loads(OUT.read_text()) if OUT.exists() else {}
    doc = {
        "about": "Data forms that R, Python and polychoric-matrix must answer alike: the same bits, or the same "
                 "refusal (a pair call: the same N and ML bits). Made by make_cases.py (inputs) and "
                 "tests/cli/data_rules_test.py --write (results, the programs' bits as hexadecimal floats; null "
                 "where there is no value).",
        "values": values,
        "cases": cases,
        "results": old.get("results", {}),
    }
    OUT.write_text(dumps(doc) + "\n", encoding="utf-8")
    print(f"wrote {OUT}: {len(cases)} cases")


if __name__ == "__main__":
    main()
