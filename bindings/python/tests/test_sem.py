"""polychoric.sem and polychoric.read_sem: the two-step correlations against
an independent high-precision computation, the labels and order lavaan uses,
the program's files read back as the same bits, and what is refused."""

import os
from pathlib import Path

import numpy as np
import pytest

pd = pytest.importorskip("pandas")
mpmath = pytest.importorskip("mpmath")

import polychoric  # noqa: E402

ROOT = Path(__file__).resolve().parents[3]
ITEMS_25 = ROOT / "examples" / "items_25.csv"
PROGRAM_MATRIX = os.environ.get("POLYCHORIC_PROGRAM_MATRIX")


def items_25():
    return pd.read_csv(ITEMS_25).drop(columns="id")


@pytest.fixture(scope="module")
def example():
    return polychoric.sem(items_25())


# ---- The two-step correlation, computed again with nothing of the library:
# thresholds from mpmath's inverse error function, the bivariate normal
# distribution function as a one-dimensional integral at 20 digits, and rho as
# the root of the exact score (Plackett: dP/drho = phi2 at the corners) found
# by mpmath's secant method.

mp = mpmath.mp


def mp_thresholds(codes):
    answered = codes[~np.isnan(codes)].astype(int)
    values = np.unique(answered)
    counts = [int((answered == v).sum()) for v in values]
    cum = np.cumsum(counts)[:-1]
    return [mp.sqrt(2) * mp.erfinv(2 * mp.mpf(int(c)) / len(answered) - 1) for c in cum], values


def mp_bvn(h, k, rho):
    """P(X <= h, Y <= k) for a standard bivariate normal pair."""
    if h == -mp.inf or k == -mp.inf:
        return mp.mpf(0)
    if h == mp.inf:
        return mp.ncdf(k)
    if k == mp.inf:
        return mp.ncdf(h)
    s = mp.sqrt(1 - rho * rho)
    return mp.quad(lambda x: mp.npdf(x) * mp.ncdf((k - rho * x) / s), [-mp.inf, min(h, 0), h] if h > 0 else [-mp.inf, h])


def mp_phi2(h, k, rho):
    if not (mp.isfinite(h) and mp.isfinite(k)):
        return mp.mpf(0)
    s2 = 1 - rho * rho
    return mp.exp(-(h * h - 2 * rho * h * k + k * k) / (2 * s2)) / (2 * mp.pi * mp.sqrt(s2))


def mp_two_step(x, y, start):
    """rho maximising the pair's likelihood at the items' own thresholds."""
    with mp.workdps(20):
        a, xv = mp_thresholds(x)
        b, yv = mp_thresholds(y)
        both = ~np.isnan(x) & ~np.isnan(y)
        xi = np.searchsorted(xv, x[both].astype(int))
        yi = np.searchsorted(yv, y[both].astype(int))
        table = np.zeros((len(xv), len(yv)), dtype=int)
        np.add.at(table, (xi, yi), 1)
        A = [-mp.inf] + a + [mp.inf]
        B = [-mp.inf] + b + [mp.inf]

        def score(rho):
            # The corner grid once per rho: every cell is a four-corner difference.
            F = [[mp_bvn(u, v, rho) for v in B] for u in A]
            Q = [[mp_phi2(u, v, rho) for v in B] for u in A]
            total = mp.mpf(0)
            for k in range(len(xv)):
                for h in range(len(yv)):
                    n = table[k, h]
                    if n == 0:
                        continue
                    P = F[k + 1][h + 1] - F[k][h + 1] - F[k + 1][h] + F[k][h]
                    dP = Q[k + 1][h + 1] - Q[k][h + 1] - Q[k + 1][h] + Q[k][h]
                    total += n * dP / P
            return total

        return float(mp.findroot(score, (mp.mpf(start) - mp.mpf("0.001"), mp.mpf(start) + mp.mpf("0.001")),
                                 solver="secant", tol=mp.mpf(10) ** -16))


@pytest.mark.parametrize("x,y", [("A1", "A2"), ("N1", "開放1"), ("C3", "E4")])
def test_two_step_correlation_against_a_high_precision_computation(example, x, y):
    df = items_25()
    ours = example.cov.loc[x, y]
    want = mp_two_step(df[x].to_numpy(dtype=float), df[y].to_numpy(dtype=float), ours)
    assert abs(ours - want) < 1e-8
    with mp.workdps(20):
        th, _ = mp_thresholds(df[x].to_numpy(dtype=float))
    got = example.th[[f"{x}|t{m + 1}" for m in range(len(th))]].to_numpy()
    assert np.max(np.abs(got - np.array([float(t) for t in th]))) < 1e-14


def test_labels_and_order_are_lavaans(example):
    s = example
    df = items_25()
    K = df.nunique()
    nth = int((K - 1).sum())
    p = df.shape[1]
    assert s.NACOV.shape == (nth + p * (p - 1) // 2,) * 2
    assert list(s.NACOV.index) == list(s.NACOV.columns)
    assert list(s.th.index[:6]) == [f"A1|t{m}" for m in range(1, 6)] + ["A2|t1"]
    assert list(s.th.index) == list(s.NACOV.index[:nth])
    assert list(s.NACOV.index[nth:nth + 2]) == ["A1~~A2", "A1~~A3"]
    assert s.NACOV.index[nth + p - 1] == "A2~~A3"
    assert list(s.th_idx) == [j + 1 for j in range(p) for _ in range(K.iloc[j] - 1)]
    assert np.array_equal(s.NACOV.to_numpy(), s.NACOV.to_numpy().T)
    assert np.array_equal(np.diag(s.WLS_V.to_numpy()), 1.0 / np.diag(s.NACOV.to_numpy()))
    assert np.count_nonzero(s.WLS_V.to_numpy()) == s.NACOV.shape[0]
    assert s.N == 2800
    assert s.n["A1~~A2"] == int((df["A1"].notna() & df["A2"].notna()).sum())
    assert list(s.cov.index) == list(df.columns)
    assert "2800" in repr(s)


def test_arrays_and_missing_codes_as_the_matrix_reads_them(example):
    df = items_25()[["A1", "A2", "C1"]]
    coded = df.fillna(-9).astype(int)
    a = polychoric.sem(coded.to_numpy(), missing=-9, items=["A1", "A2", "C1"], threads=1)
    b = polychoric.sem(df, threads=3)
    assert np.array_equal(a.NACOV.to_numpy(), b.NACOV.to_numpy())
    assert list(a.items) == ["A1", "A2", "C1"]
    assert a.cov.loc["A1", "A2"] == example.cov.loc["A1", "A2"]


@pytest.mark.parametrize("frame,message", [
    (pd.DataFrame({"x": [1, 2, 1, 2], "y": [3, 3, 3, 3], "z": [1, 2, 2, 1]}),
     'item 2 \\("y"\\): only one observed code \\(3\\)'),
    (pd.DataFrame({"x": [1, 2, 1, 2, None, None, None, None], "y": [None, None, None, None, 1, 2, 2, 1],
                   "z": [1, 2, 2, 1, 1, 2, 2, 1]}),
     r"pair \(x, y\): no respondent answered both items"),
    (pd.DataFrame({"x": [1, 2, 3] * 20, "y": [1, 2, 3] * 20, "z": [1, 2] * 30}),
     r"pair \(x, y\): the two-step correlation is not available \(on the boundary: rho = 1"),
    (pd.DataFrame({"x": ["a", "b"], "y": [1, 2]}), r'polychoric.sem: column 1 \("x"\) is text \("a" in row 1\)'),
    (pd.DataFrame({"x": [1, 2]}), "polychoric.sem: expected at least 2 items"),
])
def test_what_has_no_value_is_refused_by_name(frame, message):
    with pytest.raises(ValueError, match=message):
        polychoric.sem(frame)


def test_options_checked():
    with pytest.raises(ValueError, match="threads=0"):
        polychoric.sem(items_25(), threads=0)
    with pytest.raises(ValueError, match='polychoric.sem: items names "nope"'):
        polychoric.sem(items_25(), items=["A1", "nope"])


@pytest.mark.skipif(not PROGRAM_MATRIX, reason="POLYCHORIC_PROGRAM_MATRIX not set")
def test_the_programs_files_read_back_as_the_same_bits(example):
    folder = Path(PROGRAM_MATRIX)
    if not (folder / "sem.json").exists():
        pytest.skip("polychoric-matrix ran without --sem")
    f = polychoric.read_sem(folder)
    for name in ("cov", "th", "th_idx", "NACOV", "WLS_V", "n"):
        got, want = getattr(f, name), getattr(example, name)
        assert got.equals(want), name
    assert f.N == example.N and f.items == example.items
