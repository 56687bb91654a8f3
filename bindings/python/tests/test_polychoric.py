import json
import math
import os
import threading
from pathlib import Path

import numpy as np
import pytest

import polychoric

ROOT = Path(__file__).resolve().parents[3]
ML_DATA = ROOT / "tests" / "data" / "ml"
CASES = json.loads((ML_DATA / "expected.json").read_text())["cases"]


# ---- The bivariate normal distribution function

@pytest.mark.parametrize("rho", [-0.99, -0.5, 0.0, 0.3, 0.8, 0.95])
def test_bvn_cdf_at_the_origin_is_the_closed_form(rho):
    assert polychoric.bvn_cdf(0.0, 0.0, rho) == pytest.approx(0.25 + math.asin(rho) / (2 * math.pi), abs=1e-15)


def test_bvn_cdf_limits_and_what_it_refuses():
    assert type(polychoric.bvn_cdf(0.0, 0.0, 0.5)) is float
    assert polychoric.bvn_cdf(-math.inf, 1.0, 0.4) == 0.0
    assert polychoric.bvn_cdf(math.inf, 0.7, 0.4) == pytest.approx(0.5 * math.erfc(-0.7 / math.sqrt(2)), abs=1e-15)
    assert math.isnan(polychoric.bvn_cdf(0.0, 0.0, 1.5))
    assert math.isnan(polychoric.bvn_cdf(math.nan, 0.0, 0.2))
    with pytest.raises(TypeError, match="broadcast"):
        polychoric.bvn_cdf([0.0, 1.0], [0.0, 1.0, 2.0], 0.1)


def test_bvn_cdf_broadcasts_and_each_value_is_the_scalar_one():
    h = np.array([[-1.0], [0.0], [1.5]])
    k = np.array([0.5, -0.2])
    out = polychoric.bvn_cdf(h, k, -0.3)
    assert out.shape == (3, 2)
    for i in range(3):
        for j in range(2):
            assert out[i, j] == polychoric.bvn_cdf(h[i, 0], k[j], -0.3)


# ---- Maximum likelihood against the independent yardstick (expected.json)

@pytest.mark.parametrize("case", CASES, ids=[c["file"] for c in CASES])
def test_ml_table_matches_the_yardstick(case):
    fit = polychoric.ml_table(case["table"])
    ml, ts, nt = case["ml"], case["twostep"], case["normality_test"]
    assert fit["status"] == "converged", fit["message"]
    assert fit["rho"] == pytest.approx(ml["rho"], abs=1e-6)
    assert fit["thresholds_x"] == pytest.approx(ml["thresholds_x"], abs=1e-6)
    assert fit["thresholds_y"] == pytest.approx(ml["thresholds_y"], abs=1e-6)
    assert fit["se"] == pytest.approx(ml["se_rho"], rel=1e-4)
    assert fit["se_x"] == pytest.approx(ml["se_thresholds_x"], rel=1e-4)
    assert fit["se_y"] == pytest.approx(ml["se_thresholds_y"], rel=1e-4)
    assert fit["loglik"] == pytest.approx(ml["loglik"], abs=1e-6)
    assert fit["gradient_norm"] < 1e-8
    assert fit["twostep"]["rho"] == pytest.approx(ts["rho"], abs=1e-6)
    assert fit["twostep"]["se"] == pytest.approx(ts["se_rho"], rel=1e-4)
    assert fit["twostep"]["thresholds_x"] == pytest.approx(ts["thresholds_x"], abs=1e-12)
    assert fit["test"]["df"] == nt["df"]
    assert fit["test"]["G2"] == pytest.approx(nt["G2"], rel=1e-4)
    assert fit["test"]["X2"] == pytest.approx(nt["X2"], rel=1e-4)
    assert fit["test"]["p_G2"] == pytest.approx(nt["p_G2"], rel=1e-2)


def test_ml_table_takes_lists_arrays_and_data_frames_alike():
    pd = pytest.importorskip("pandas")
    rows = CASES[1]["table"]
    want = polychoric.ml_table(rows)
    assert polychoric.ml_table(np.array(rows, dtype=np.int64)) == want
    assert polychoric.ml_table(np.array(rows, dtype=float).T.copy().T) == want
    assert polychoric.ml_table(pd.DataFrame(rows)) == want


def test_ml_table_2x2_has_no_test_and_a_staircase_is_on_the_boundary():
    two = polychoric.ml_table([[20, 5], [10, 15]])
    assert two["status"] == "converged"
    assert two["test"] is None
    stair = polychoric.ml_table([[10, 5], [0, 7]])
    assert stair["status"] == "boundary"
    assert math.isnan(stair["rho"])
    assert "staircase" in stair["message"]


@pytest.mark.parametrize("table, message", [
    ([[1, 2, 3]], "1 row"),
    ([[1, 2], [-1, 3]], "row 2, column 1 is -1"),
    ([[1, 2], [2.5, 3]], "row 2, column 1 is 2.5"),
    ([[1, 2], [math.nan, 3]], "row 2, column 1 is nan"),
    ([[0, 0], [0, 0]], "observ"),
    ([[1, 2], [3]], "2-D array"),
    ("a table", "2-D array"),
])
def test_ml_table_refuses_what_is_not_a_table(table, message):
    with pytest.raises(ValueError, match=message):
        polychoric.ml_table(table)


def test_ml_table_lets_other_threads_run():
    # Two fits on two threads give the same answers as one after the other:
    # the GIL is released while computing and the core keeps no shared state.
    tables = [CASES[0]["table"], CASES[2]["table"]]
    alone = [polychoric.ml_table(t) for t in tables]
    together = [None, None]

    def run(i):
        together[i] = polychoric.ml_table(tables[i])

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert together == alone


# ---- The same bits as the program: scripts/test-bindings runs polychoric-cli
# on the reference data files and names the folder of its JSON documents.

def same_bits(got, want, path):
    if isinstance(want, dict):
        assert sorted(got) == sorted(want), path
        for key in want:
            same_bits(got[key], want[key], f"{path}.{key}")
    elif isinstance(want, list):
        assert len(got) == len(want), path
        for i, (g, w) in enumerate(zip(got, want)):
            same_bits(g, w, f"{path}[{i}]")
    elif isinstance(want, float):
        assert float(got).hex() == want.hex(), path
    else:
        assert got == want, path


@pytest.mark.skipif(not os.environ.get("POLYCHORIC_PROGRAM_JSON"), reason="POLYCHORIC_PROGRAM_JSON not set")
@pytest.mark.parametrize("case", CASES, ids=[c["file"] for c in CASES])
def test_ml_table_gives_the_programs_bits(case):
    doc = Path(os.environ["POLYCHORIC_PROGRAM_JSON"]) / case["file"].replace(".txt", ".json")
    want = json.loads(doc.read_text())["ml"]
    same_bits(polychoric.ml_table(case["table"]), want, case["file"])
