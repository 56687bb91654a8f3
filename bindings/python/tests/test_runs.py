"""polychoric.matrix and polychoric.pair: the programs' bits, the forms of
input and of missing answers, what is refused, and Ctrl-C."""

import _thread
import json
import math
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

pd = pytest.importorskip("pandas")

import polychoric  # noqa: E402

ROOT = Path(__file__).resolve().parents[3]
ITEMS_25 = ROOT / "examples" / "items_25.csv"
ML_DATA = ROOT / "tests" / "data" / "ml"
CASES = json.loads((ML_DATA / "expected.json").read_text())["cases"]
PROGRAM_MATRIX = os.environ.get("POLYCHORIC_PROGRAM_MATRIX")
PROGRAM_JSON = os.environ.get("POLYCHORIC_PROGRAM_JSON")


def bits(a):
    """Doubles as their bit patterns, NaN included, for exact comparison."""
    return np.ascontiguousarray(np.asarray(a, dtype=float)).view(np.uint64)


def read_pair_file(path, encoding="ascii"):
    """Codes of polychoric-cli's data file: the lines between the third "/"
    line and the next are "label x y"."""
    lines = path.read_text(encoding=encoding).splitlines()
    slashes = [i for i, line in enumerate(lines) if line.startswith("/")]
    rows = [line.split() for line in lines[slashes[2] + 1:slashes[3]] if line.strip()]
    return np.array([int(r[1]) for r in rows]), np.array([int(r[2]) for r in rows])


def items_25():
    return pd.read_csv(ITEMS_25).drop(columns="id")


def small_items(n=300, seed=3):
    """Three 4-category items whose latent correlations are 0.49, codes 1..4."""
    rng = np.random.default_rng(seed)
    z = rng.standard_normal(n)
    cols = {}
    for j, cut in enumerate(([-1.0, 0.0, 1.0], [-0.5, 0.2, 0.9], [-1.2, -0.3, 0.6])):
        latent = 0.7 * z + math.sqrt(1 - 0.49) * rng.standard_normal(n)
        cols[f"q{j + 1}"] = np.digitize(latent, cut) + 1
    return pd.DataFrame(cols)


# ---- The same bits as the programs. scripts/test-bindings runs
# polychoric-matrix on the 25-item example (POLYCHORIC_PROGRAM_MATRIX: its
# output folder) and polychoric-cli --cells closed-form on the ML reference
# files (POLYCHORIC_PROGRAM_JSON: their JSON documents and stdout).

@pytest.fixture(scope="module")
def matrix_25():
    return polychoric.matrix(items_25())


def program_csv(name, **kw):
    return pd.read_csv(Path(PROGRAM_MATRIX) / name, encoding="utf-8-sig", float_precision="round_trip", **kw)


@pytest.mark.skipif(not PROGRAM_MATRIX, reason="POLYCHORIC_PROGRAM_MATRIX not set")
def test_matrix_gives_the_programs_bits_on_the_25_item_example(matrix_25):
    m = matrix_25
    for attr, name in (("median", "matrix.csv"), ("mean", "matrix_mean.csv"), ("ml", "matrix_ml.csv")):
        want = program_csv(name, index_col=0)
        got = getattr(m, attr)
        assert list(got.columns) == list(want.columns) == list(got.index)
        assert (bits(got) == bits(want)).all(), attr
    want_pairs = program_csv("pairs.csv", keep_default_na=False, na_values=[""],
                             dtype={"item_x": str, "item_y": str, "status": str, "warnings": str})
    pd.testing.assert_frame_equal(m.pairs, want_pairs, check_exact=True)
    got, want = m.to_dict(), json.loads((Path(PROGRAM_MATRIX) / "results.json").read_text())
    # Only where the data came from differs: a file with an id column first.
    assert got["input"].pop("file") == "pandas.DataFrame"
    want["input"].pop("file")
    for item in got["items"] + want["items"]:
        item.pop("column")
    assert got == want


MIXED = [
    # polychoric-matrix bfi_age.csv --continuous age: psych's bfi age beside
    # A1, C1 and O5, polyserial pairs beside polychoric ones.
    ("bfi_age", ["age"], ["polyserial"] * 3 + ["polychoric"] * 3),
    # Three items of the benchmarks' mixed questionnaire with its five
    # continuous columns, 2% of each missing (scripts/test-bindings).
    ("mixed", ["age", "rt", "score", "height", "income"],
     ["polychoric"] * 3 + ["polyserial"] * 15 + ["pearson"] * 10),
]


@pytest.mark.skipif(not PROGRAM_JSON, reason="POLYCHORIC_PROGRAM_JSON not set")
@pytest.mark.parametrize("name, continuous, kinds", MIXED, ids=[m[0] for m in MIXED])
def test_matrix_with_continuous_columns_gives_the_programs_bits(name, continuous, kinds):
    folder = Path(PROGRAM_JSON) / name
    # round_trip: pandas' default parser misses the last bit of some of the
    # continuous columns' decimals, which the program reads exactly.
    data = pd.read_csv(Path(PROGRAM_JSON) / f"{name}.csv", float_precision="round_trip")
    m = polychoric.matrix(data, continuous=continuous, threads=2)
    for attr, file in (("median", "matrix.csv"), ("mean", "matrix_mean.csv"), ("ml", "matrix_ml.csv")):
        want = pd.read_csv(folder / file, index_col=0, encoding="utf-8-sig", float_precision="round_trip")
        assert (bits(getattr(m, attr)) == bits(want)).all(), attr
    want_pairs = pd.read_csv(folder / "pairs.csv", encoding="utf-8-sig", float_precision="round_trip",
                             keep_default_na=False, na_values=[""],
                             dtype={"item_x": str, "item_y": str, "kind": str, "status": str, "warnings": str})
    pd.testing.assert_frame_equal(m.pairs, want_pairs, check_exact=True)
    assert sorted(m.pairs["kind"]) == sorted(kinds)
    assert m.settings["continuous"] == continuous
    got, want = m.to_dict(), json.loads((folder / "results.json").read_text())
    assert got["input"].pop("file") == "pandas.DataFrame"
    want["input"].pop("file")
    assert got == want


def test_matrix_refuses_a_continuous_column_it_cannot_use():
    d = small_items().assign(age=np.linspace(18.5, 70.0, 300))
    with pytest.raises(ValueError, match="continuous names \"agee\", which the data have no column of"):
        polychoric.matrix(d, continuous=["agee"])
    with pytest.raises(ValueError, match="which the items chosen leave out"):
        polychoric.matrix(d, items=["q1", "q2"], continuous=["age"])
    with pytest.raises(ValueError, match="expected numbers in a continuous column"):
        polychoric.matrix(d.assign(age=["x"] * 300), continuous=["age"])


def test_matrix_result_is_labelled_and_consistent(matrix_25):
    m = matrix_25
    names = list(items_25().columns)
    assert m.items == names and list(m.median.index) == names
    for frame in (m.median, m.mean, m.ml, m.se, m.lower, m.upper, m.n, m.converged):
        assert list(frame.columns) == names
    assert (np.diag(m.median) == 1).all() and (m.median.to_numpy() == m.median.to_numpy().T).all()
    assert ((m.lower.to_numpy() <= m.median.to_numpy()) & (m.median.to_numpy() <= m.upper.to_numpy())).all()
    assert m.converged.to_numpy().dtype == bool and m.n.to_numpy().dtype.kind == "i"
    assert len(m.pairs) == 300 and list(m.pairs.columns[:7]) == ["pair", "item_x", "item_y", "status", "N", "Kx",
                                                                  "Ky"]
    row = m.pairs.iloc[0]
    assert (row["item_x"], row["item_y"]) == ("A1", "A2")
    assert bits(row["median"]) == bits(m.median.loc["A1", "A2"]) and row["N"] == m.n.loc["A1", "A2"]
    assert len(m.eigenvalues) == 25 and m.positive_definite == (m.eigenvalues[0] > 0)
    assert str(m).startswith("25 items, 2800 respondents, 300 pairs") and "300 pairs" in repr(m)
    assert m.settings["cells"] == "closed-form" and m.settings["seed"] is None


# The closed form on every reference file; the quadrature (polychoric-cli's
# default, the reference computation) on the smallest, in a folder of its own.
CLI_RUNS = [(c["file"], "closed-form", "") for c in CASES] + [("bfi_N3_N4_n150.txt", "quadrature", "quadrature")]


@pytest.mark.skipif(not PROGRAM_JSON, reason="POLYCHORIC_PROGRAM_JSON not set")
@pytest.mark.parametrize("file, cells, folder", CLI_RUNS, ids=[f"{f}-{c}" for f, c, _ in CLI_RUNS])
def test_pair_gives_polychoric_clis_bits(file, cells, folder):
    x, y = read_pair_file(ML_DATA / file)
    r = polychoric.pair(x, y, cells=cells)
    base = Path(PROGRAM_JSON) / folder / file.replace(".txt", "")
    doc = json.loads(base.with_suffix(".json").read_text())
    for p in doc["parameters"]:
        got = r.summary.loc[p["name"]]
        for mine, theirs in (("mean", "mean"), ("median", "median"), ("sd", "sd"), ("q25", "q1"), ("q75", "q3"),
                             ("rhat", "rhat"), ("ess_bulk", "ess_bulk"), ("ess_tail", "ess_tail"),
                             ("mcse", "mcse_mean")):
            assert bits(got[mine]) == bits(p[theirs]), (p["name"], mine)
        assert bits([got["q2.5"], got["q97.5"]]).tolist() == bits(p["ci95"]).tolist()
    assert json.dumps(r.ml, sort_keys=True) == json.dumps(doc["ml"], sort_keys=True)
    assert r.draws.shape == (4, doc["settings"]["chain_length"], len(doc["parameters"]))
    # What the program printed, less the lines naming the files it saved.
    printed = base.with_suffix(".stdout").read_text().splitlines(keepends=True)
    while printed and printed[-1].endswith(" was saved.\n"):
        printed.pop()
    assert str(r) == "".join(printed)


@pytest.mark.parametrize("case", CASES, ids=[c["file"] for c in CASES])
def test_pair_ml_matches_the_yardstick(case):
    r = polychoric.pair(counts=case["table"])
    ml = case["ml"]
    assert r.ml["status"] == "converged"
    assert r.ml["rho"] == pytest.approx(ml["rho"], abs=1e-6)
    assert r.ml["se"] == pytest.approx(ml["se_rho"], rel=1e-4)
    assert r.ml["thresholds_x"] == pytest.approx(ml["thresholds_x"], abs=1e-6)
    assert r.ml["test"]["G2"] == pytest.approx(case["normality_test"]["G2"], rel=1e-4)
    assert r.table.tolist() == case["table"]
    # The posterior sits around the ML estimate for these sample sizes.
    assert abs(r.summary.loc["rho", "median"] - ml["rho"]) < 4 * ml["se_rho"]


def test_pair_result_parts():
    x, y = read_pair_file(ML_DATA / "bfi_N3_N4_n150.txt")
    r = polychoric.pair(pd.Series(x), pd.Series(y), ml=False)
    k = r.table.shape
    assert r.ml is None and "ML rho" not in str(r)
    assert r.parameters == ["rho"] + [f"Cx[{i}]" for i in range(k[0] - 1)] + [f"Cy[{i}]" for i in range(k[1] - 1)]
    assert list(r.summary.index) == r.parameters and r.draws.shape[2] == len(r.parameters)
    # Each parameter's draws where the summary says (chains x iterations x parameters).
    assert r.summary["mean"].to_numpy() == pytest.approx(r.draws.mean(axis=(0, 1)), abs=1e-12)
    assert r.N == 150 == r.table.sum() and "N = 150" in repr(r)


# ---- Missing answers and the forms of input

HOLES = [(5, "q1"), (17, "q1"), (40, "q2"), (41, "q3"), (99, "q2"), (200, "q1")]


def with_holes(df, fill):
    """df's items with the same answers missing, written as fill (a value, or
    a function of the row) says."""
    out = df.astype(object)
    for i, c in HOLES:
        out.loc[i, c] = fill(i) if callable(fill) else fill
    return out


def forms():
    base = small_items()
    reference = base.astype(float)
    for i, c in HOLES:
        reference.loc[i, c] = np.nan
    cats = reference.apply(lambda s: pd.Categorical(s.map({1: "never", 2: "rarely", 3: "often", 4: "always"}),
                                                    categories=["never", "rarely", "often", "always"],
                                                    ordered=True))
    return reference, {
        "NaN": (reference, None),
        "None": (with_holes(base, None), None),
        "pd.NA": (with_holes(base, pd.NA).astype("Int64"), None),
        "code -9 in missing": (with_holes(base, -9).astype(int), -9),
        "codes -9 and 99": (with_holes(base, lambda i: 99 if i % 2 else -9).astype(int), [-9, 99]),
        "ordered categorical": (cats, None),
        "numpy float array": (reference.to_numpy(), None),
        "numpy object array": (with_holes(base, None).to_numpy(), None),
    }


REFERENCE, FORMS = forms()


@pytest.fixture(scope="module")
def reference_matrix():
    return polychoric.matrix(REFERENCE)


@pytest.mark.parametrize("form", list(FORMS))
def test_every_form_of_missing_and_input_gives_the_same_numbers(form, reference_matrix):
    data, missing = FORMS[form]
    m = polychoric.matrix(data, missing=missing, items=None if isinstance(data, pd.DataFrame) else ["q1", "q2", "q3"])
    for attr in ("median", "mean", "ml", "se", "lower", "upper"):
        assert (bits(getattr(m, attr)) == bits(getattr(reference_matrix, attr))).all(), attr
    assert (np.asarray(m.n) == np.asarray(reference_matrix.n)).all()
    pd.testing.assert_frame_equal(m.pairs, reference_matrix.pairs, check_exact=True)
    assert isinstance(m.median, pd.DataFrame) == isinstance(data, pd.DataFrame)


def test_results_depend_on_the_seed_not_on_the_threads(reference_matrix):
    one = polychoric.matrix(REFERENCE, threads=1)
    assert (bits(one.median) == bits(reference_matrix.median)).all()
    seeded = polychoric.matrix(REFERENCE, seed=7)
    assert (bits(polychoric.matrix(REFERENCE, seed=7, threads=1).median) == bits(seeded.median)).all()
    assert not (bits(seeded.median) == bits(reference_matrix.median)).all()
    assert seeded.to_dict()["settings"]["streams"] != reference_matrix.to_dict()["settings"]["streams"]
    table = CASES[2]["table"]
    seven = polychoric.pair(counts=table, seed=7)
    assert (bits(seven.draws) == bits(polychoric.pair(counts=table, seed=7, threads=1).draws)).all()
    assert not np.array_equal(bits(seven.draws), bits(polychoric.pair(counts=table).draws))


def test_without_ml_there_is_no_ml_matrix():
    # None, as R's NULL: not a matrix of NaN that looks like one.
    m = polychoric.matrix(REFERENCE.to_numpy(), ml=False)
    assert m.ml is None and "ml" not in m.to_dict()["matrices"] and m.settings["ml"] is False
    assert m.pairs["ml_rho"].isna().all() and (np.diag(m.median) == 1).all()
    assert polychoric.pair(REFERENCE["q1"], REFERENCE["q2"], ml=False).ml is None


def test_without_mcmc_there_is_the_ml_alone(matrix_25):
    # The full ML, the same bits as beside the chains; every posterior figure
    # None, not NaN that could pass for one.
    m = polychoric.matrix(items_25(), mcmc=False)
    assert m.median is None and m.mean is None and m.se is None and m.lower is None and m.upper is None
    assert m.converged is None and m.repaired is None and m.repair is None
    assert (bits(m.ml) == bits(matrix_25.ml)).all() and (m.n.to_numpy() == matrix_25.n.to_numpy()).all()
    assert list(m.pairs.columns) == ["pair", "item_x", "item_y", "status", "N", "Kx", "Ky", "ml_rho", "ml_se", "G2",
                                     "df", "p", "warnings"]
    for c in ("ml_rho", "ml_se", "G2", "p"):
        assert (bits(m.pairs[c]) == bits(matrix_25.pairs[c])).all(), c
    doc = m.to_dict()
    assert "none computed" in doc["summary"]["posterior"] and doc["settings"]["mcmc"] is False
    assert list(doc["matrices"]) == ["ml"] and all(p["rho"] is None for p in doc["pairs"])
    assert "No posterior computed" in str(m) and m.settings["mcmc"] is False and matrix_25.settings["mcmc"] is True
    assert m.eigenvalues[0] > 0 and len(m.eigenvalues) == 25


def test_items_keep_the_order_given():
    df = small_items()
    m = polychoric.matrix(df, items=["q3", "q1"])
    assert m.items == ["q3", "q1"] == list(m.median.columns)
    # Pair 0 of a matrix draws as the matrix of those two items, in that order.
    assert bits(m.median.loc["q3", "q1"]) == bits(polychoric.matrix(df[["q3", "q1"]]).median.loc["q3", "q1"])


def test_results_compare_with_equals():
    df = small_items()
    m = polychoric.matrix(df, ml=False)
    # Equal when every figure has the same bits (NaN equal to NaN), never an error.
    assert m == polychoric.matrix(df, ml=False) and not (m != polychoric.matrix(df, ml=False))
    assert m != polychoric.matrix(df, ml=False, seed=3) and m != "a matrix"
    p = polychoric.pair(df["q1"], df["q2"])
    assert p == polychoric.pair(df["q1"], df["q2"]) and p != polychoric.pair(df["q1"], df["q3"])
    with pytest.raises(TypeError):
        hash(p)


def test_draws_by_parameter_as_arviz_takes_them():
    df = small_items()
    r = polychoric.pair(df["q1"], df["q2"], ml=False)
    d = r.draws_dict()
    chains, iterations = r.draws.shape[:2]
    assert d["rho"].shape == (chains, iterations) and d["Cx"].shape == (chains, iterations, 3)
    assert d["Cy"].shape == (chains, iterations, 3)
    assert (bits(d["Cy"][:, :, 2]) == bits(r.draws[:, :, r.parameters.index("Cy[2]")])).all()


def test_an_item_without_answers_is_left_out_with_a_warning():
    df = small_items().astype(float)
    df["empty"] = np.nan
    with pytest.warns(polychoric.PolychoricWarning, match="empty"):
        m = polychoric.matrix(df)
    assert np.isnan(m.median["empty"]).all() and np.isnan(m.median.loc["empty"]).all()
    assert (m.pairs.loc[m.pairs["item_y"] == "empty", "status"] == "skipped").all()
    assert m.median.loc["q1", "q2"] == pytest.approx(0.49, abs=0.15)


# ---- What is refused

def frame(**cols):
    return pd.DataFrame(cols)


GOOD = [1, 2, 3, 4, 2, 3]
BAD_MATRICES = [
    ("text column", frame(a=GOOD, b=["1", "2", "3", "x", "2", "1"]), None, r'column 2 \("b"\) is text \("1" in row 1\)'),
    ("all missing", frame(a=[np.nan] * 6, b=[None] * 6), None,
     r"^polychoric.matrix: expected at least 2 items .*found 0; a: skipped: no observed code \(every answer is missing\)"),
    ("one column", frame(a=GOOD), None, r"at least 2 items"),
    ("no rows", frame(a=[], b=[]), None, r"at least one respondent"),
    ("inf", frame(a=GOOD, b=[1.0, 2.0, np.inf, 1.0, 2.0, 3.0]), None, r'column 2 \("b"\), row 3: inf is not a code'),
    ("unordered categorical", frame(a=GOOD, b=pd.Categorical(["lo", "hi", "lo", "hi", "lo", "hi"])), None,
     r'column 2 \("b"\) has levels without an order \("hi", "lo"\).*pd.Categorical\(x, categories=\[...\], ordered=True\)'),
    ("unordered categorical of numbers", frame(a=GOOD, b=pd.Categorical([1, 2, 1, 2, 1, 2])), None,
     r"its levels are numbers: x.astype\(int\) gives them as codes"),
    ("dates", frame(a=GOOD, b=pd.date_range("2024-01-01", periods=6)), None, r"holds values of type datetime64"),
    ("bools and numbers", frame(a=GOOD, b=[True, 2, 1, 2, 1, 2]), None, r"a mix of bool and numbers"),
    ("non-whole float", frame(a=GOOD, b=[1.0, 2.5, 3.0, 1.0, 2.0, 3.0]), None, r"row 2: 2.5 is not a whole number"),
    ("row label named", frame(a=GOOD, b=[1.0, 2.5, 3.0, 1.0, 2.0, 3.0]).set_axis(list("uvwxyz")), None,
     r"row 2 \(index 'v'\)"),
    ("code too large", frame(a=GOOD, b=[1, 2, 3, 2 ** 40, 1, 2]), None,
     r"row 4: the code 1099511627776 is beyond the codes' range"),
    ("one variable", np.array(GOOD), None, r"found one variable.*polychoric.pair"),
    ("three dimensions", np.ones((2, 3, 4)), None, r"3 dimension"),
    ("array column", np.array([[1, "a"], [2, "b"]], dtype=object), None, r'column 2 \("V2"\) is text \("a" in row 1\)'),
    ("duplicate names", pd.DataFrame([[1, 2], [2, 1]], columns=["a", "a"]), None, r"another item has this name"),
    ("missing not a code", frame(a=GOOD, b=GOOD), "NA", r"missing='NA': expected whole-number codes"),
]


@pytest.mark.parametrize("data, missing, message", [c[1:] for c in BAD_MATRICES], ids=[c[0] for c in BAD_MATRICES])
def test_matrix_refuses_what_are_not_codes(data, missing, message):
    with pytest.raises(ValueError, match=message):
        polychoric.matrix(data, missing=missing)


BAD_OPTIONS = [
    ({"cells": "fast"}, ValueError, r"cells='fast'"),
    ({"sampler": "nuts"}, ValueError, r"sampler='nuts'"),
    ({"seed": 0}, ValueError, r"seed=0: expected a whole number from 1 to 1073741824"),
    ({"seed": 2 ** 30 + 1}, ValueError, r"seed="),
    ({"seed": 1.5}, ValueError, r"seed="),
    ({"threads": 0}, ValueError, r"threads=0"),
    ({"ml": "yes"}, TypeError, r"ml='yes'"),
    ({"mcmc": 0}, TypeError, r"mcmc=0"),
    ({"mcmc": False, "ml": False}, ValueError, r"mcmc=False needs ml=True"),
    ({"items": ["q1", "nope"]}, ValueError, r'items names "nope", which the data have no column of'),
]


@pytest.mark.parametrize("options, error, message", BAD_OPTIONS, ids=[str(o[0]) for o in BAD_OPTIONS])
def test_bad_options_are_named(options, error, message):
    with pytest.raises(error, match=message):
        polychoric.matrix(small_items(), **options)


K = [1, 2, 3] * 5  # fifteen observations of three codes

BAD_PAIRS = [
    ("lengths", ([1, 2, 3], [1, 2]), {}, r"x has 3 observations and y 2"),
    ("text", (["a", "b"], [1, 2]), {}, r'x is text \("a" in row 1\)'),
    ("one code", ([2] * 15, K), {}, r"x cannot be used: only one observed code \(2\)"),
    ("nothing joint", (K + [None] * 15, [None] * 15 + K), {}, r"only 0 observations have both x and y; expected at "
                                                              r"least 10"),
    ("fewer than ten", (K[:9], K[:9]), {}, r"only 9 observations have both"),
    ("table count", (), {"counts": [[3, -1], [2, 5]]}, r"the count in row 1, column 2 of the table is -1"),
    ("table shape", (), {"counts": [1, 2, 3]}, r"counts must be a 2-D table of counts"),
    ("no y", ([1, 2, 3],), {}, r"y is missing"),
    # A 2-D array could be two variables or a table: said, not guessed.
    ("array", (np.array([K, K]).T,), {}, r"x is a 2-D array, which could be two variables or a table of counts"),
    ("crosstab", (pd.crosstab(pd.Series(K, name="a"), pd.Series(K, name="b")),), {},
     r"as pd.crosstab makes a table of counts: for a table write pair\(counts=x\)"),
    ("three columns", (pd.DataFrame({"a": K, "b": K, "c": K}),), {}, r"x is a DataFrame of 3 column\(s\)"),
    ("both forms", (K, K), {"counts": [[3, 1], [2, 5]]}, r"not both"),
    ("answers as counts", (), {"counts": pd.DataFrame({"a": K * 4, "b": K * 4})},
     r"has 60 rows and 2 columns.*looks like two variables' answers.*polychoric.pair\(df.iloc\[:, 0\], df.iloc\[:, 1\]\)"),
]


@pytest.mark.parametrize("args, options, message", [c[1:] for c in BAD_PAIRS], ids=[c[0] for c in BAD_PAIRS])
def test_pair_refuses_what_the_model_cannot_take(args, options, message):
    with pytest.raises(ValueError, match=message):
        polychoric.pair(*args, **options)


def test_a_tables_empty_row_is_no_category():
    plain = polychoric.pair(counts=[[2, 5], [3, 1]], ml=False)
    padded = polychoric.pair(counts=[[0, 0], [2, 5], [3, 1]], ml=False)
    assert (bits(padded.draws) == bits(plain.draws)).all() and padded.summary.equals(plain.summary)
    labelled = polychoric.pair(counts=pd.DataFrame([[2, 5], [3, 1]], index=["lo", "hi"], columns=[10, 20]))
    assert labelled.categories == {"x": ["lo", "hi"], "y": [10, 20]} and plain.categories == {"x": [0, 1], "y": [0, 1]}


def test_pair_takes_missing_answers_and_ordered_categoricals():
    x, y = read_pair_file(ML_DATA / "bfi_N3_N4_n150.txt")
    plain = polychoric.pair(x, y)
    xs = list(x) + [None, 3, -9]
    ys = list(y) + [2, np.nan, 4]
    holes = polychoric.pair(np.array(xs, dtype=object), pd.Series(ys), missing=-9)
    assert (bits(holes.draws) == bits(plain.draws)).all()
    levels = ["a", "b", "c", "d", "e", "f"]
    cx = pd.Categorical([levels[c - 1] for c in x], categories=levels, ordered=True)
    assert (bits(polychoric.pair(cx, y).draws) == bits(plain.draws)).all()


# ---- Output streams and Ctrl-C

def test_progress_goes_to_sys_stderr_only_when_asked(capfd):
    df = small_items()
    polychoric.matrix(df)
    polychoric.pair(df["q1"], df["q2"])
    assert capfd.readouterr() == ("", "")
    polychoric.matrix(df, progress=True)
    out, err = capfd.readouterr()
    assert out == "" and "3 of 3 pairs (100%)" in err
    polychoric.pair(df["q1"], df["q2"], progress=True)
    err = capfd.readouterr().err
    assert "burn-in" in err and "chains: 100%" in err


def os_threads():
    return len(os.listdir("/proc/self/task"))


@pytest.fixture
def ctrl_c_raises():
    """Python's own SIGINT handler, whatever this process inherited: a job a
    shell starts in the background inherits SIGINT ignored, and Python then
    installs no handler (interrupt_main does nothing)."""
    inherited = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, inherited)


def default_sigint():
    """For a child process: SIGINT to its default action before Python starts,
    so that Python installs its handler (see ctrl_c_raises)."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def test_an_interrupt_stops_a_pair_and_leaves_no_thread(ctrl_c_raises):
    x, y = read_pair_file(ML_DATA / "bfi_A1_A2.txt")
    before = (threading.active_count(), os_threads())
    timer = threading.Timer(0.5, _thread.interrupt_main)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        # The quadrature on 2764 observations runs for minutes.
        polychoric.pair(x, y, cells="quadrature")
    timer.join()
    assert (threading.active_count(), os_threads()) == before
    # The module is fit for the next run.
    assert polychoric.pair(counts=CASES[0]["table"]).converged


def test_ctrl_c_stops_a_matrix_in_a_python_process():
    script = (f"import pandas as pd, polychoric\n"
              f"df = pd.read_csv({str(ITEMS_25)!r}).drop(columns='id')\n"
              f"polychoric.matrix(df, progress=True)\n"
              f"print('finished')\n")
    p = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         preexec_fn=default_sigint)
    # The first progress line: the run is under way.
    first = p.stderr.readline()
    assert "pairs" in first, first
    sent = time.monotonic()
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=120)
    stopped = time.monotonic() - sent
    print(f"stopped {stopped:.2f} s after SIGINT")
    assert "finished" not in out
    # Python ends on an uncaught KeyboardInterrupt by SIGINT's default action,
    # as a shell expects of a program stopped by Ctrl-C.
    assert p.returncode == -signal.SIGINT and err.rstrip().endswith("KeyboardInterrupt"), err
    assert "Traceback" in err and ", in matrix\n" in err
