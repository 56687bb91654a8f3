"""The table of data forms (tests/data/data_rules/cases.json), which R's
tests and polychoric-matrix's (ctest data_rules) read too: every form gives
the programs' bits, stored in the table, or the same refusal."""

import json
import math
import warnings
from pathlib import Path

import numpy as np
import pytest

pd = pytest.importorskip("pandas")

import polychoric  # noqa: E402

ROOT = Path(__file__).resolve().parents[3]
DOC = json.loads((ROOT / "tests" / "data" / "data_rules" / "cases.json").read_text(encoding="utf-8"))


def bits(x):
    """Doubles as their bit patterns, NaN included, for exact comparison."""
    return np.ascontiguousarray(np.asarray(x, dtype=float)).view(np.uint64)


def stored(x):
    return math.nan if x is None else float.fromhex(x)


def label(name):
    """A column called "1" is the column 1 in pandas, as read_csv(header=None) gives."""
    return int(name) if name.isdigit() else name


def column(described):
    """A column of the table as a pandas user has it: read_csv's float64 with
    NaN for integer codes with missing answers, pandas' boolean with NA, a
    Categorical for levels."""
    v = described["values"]
    v = DOC["values"][v] if isinstance(v, str) else v
    t = described["type"]
    if t == "integer":
        return pd.Series(v, dtype=float if None in v else int)
    if t == "double":
        return pd.Series([np.nan if x is None else float(x) for x in v], dtype=float)
    if t == "logical":
        return pd.Series(pd.array(v, dtype="boolean")) if None in v else pd.Series(v, dtype=bool)
    if t in ("ordered", "factor"):
        return pd.Series(pd.Categorical(v, categories=described["levels"], ordered=t == "ordered"))
    return pd.Series(v, dtype=object)


def run(case, df):
    missing = case.get("missing")
    if case["call"] == "matrix":
        items = case.get("items")
        return polychoric.matrix(df, items=None if items is None else [label(i) for i in items], missing=missing,
                                 progress=False)
    x, y = df.iloc[:, 0], df.iloc[:, 1]
    return {
        "xy": lambda: polychoric.pair(x, y, missing=missing, progress=False),
        "frame": lambda: polychoric.pair(df, missing=missing, progress=False),
        "table": lambda: polychoric.pair(counts=pd.crosstab(x, y), progress=False),
        "counts": lambda: polychoric.pair(counts=df, progress=False),
    }[case["form"]]()


@pytest.mark.parametrize("case", DOC["cases"], ids=[c["name"] for c in DOC["cases"]])
def test_every_form_gives_the_programs_bits_or_the_same_refusal(case):
    df = pd.DataFrame({label(c["name"]): column(c) for c in case["columns"]})
    expect = case["expect"]
    if "error" in expect:
        with pytest.raises(ValueError, match=expect["error"]):
            run(case, df)
        return
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        r = run(case, df)
    want = DOC["results"][expect["result"]]
    if case["call"] == "pair":
        # The same table: its N and its ML to the bit. The posteriors differ in
        # length: a pair's chains run until every median is precise, a matrix
        # pair's until rho's is.
        assert r.N == want["N"]
        assert bits([r.ml["rho"]]).tolist() == bits([stored(want["ml"])]).tolist()
    else:
        assert r.items == [label(n) for n in expect["labels"]] == list(r.median.columns)
        for attr in ("median", "mean", "ml"):
            assert (bits(getattr(r, attr)) == bits([[stored(x) for x in row] for row in want[attr]])).all(), attr
        assert r.pairs["N"].tolist() == want["N"]
        assert (bits(r.pairs["sd"]) == bits([stored(x) for x in want["sd"]])).all()
        # The pairs name their items as the matrix does (an item called 1 is 1).
        for _, p in r.pairs.iterrows():
            assert bits(r.median.loc[p["item_x"], p["item_y"]]) == bits(p["median"])
    for fragment in expect.get("warnings", []):
        assert any(fragment in w for w in r.warnings)
        assert any(fragment in str(w.message) for w in said)
