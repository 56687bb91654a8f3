"""polychoric.nearest_correlation: Higham's published answers, the
certificate checked from what it returns, the refusals, and the repair of a
real matrix that is not positive definite (50 respondents of the 25-item
example), which numpy's Cholesky takes where it refuses the raw one."""

from pathlib import Path

import numpy as np
import pytest

import polychoric

pd = pytest.importorskip("pandas")

ROOT = Path(__file__).resolve().parents[3]
ITEMS_25 = ROOT / "examples" / "items_25.csv"


def bits(a):
    return np.ascontiguousarray(np.asarray(a, dtype=float)).view(np.uint64)


def certified(a, h, r, delta, tol=1e-9):
    a = np.asarray(a, dtype=float)
    x = np.asarray(r.matrix, dtype=float)
    z = r.dual
    n = a.shape[0]
    off = ~np.eye(n, dtype=bool) & ~np.isnan(a)
    w = np.ones_like(a) if h is None else np.asarray(h, dtype=float)
    assert (np.diag(x) == 1).all() and (x == x.T).all()
    assert (np.diag(z) == r.d).all()
    assert np.abs(z[off] - w[off] ** 2 * (x - a)[off]).max() <= 1e-12 * max(1.0, (w[off] ** 2).max())
    scale = (w[off] ** 2).max()
    assert np.linalg.eigvalsh(x)[0] >= delta - 1e-12
    assert np.linalg.eigvalsh(z)[0] >= -tol * scale
    assert np.abs(z @ (x - delta * np.eye(n))).max() <= tol * scale
    assert r.converged


@pytest.mark.parametrize("a, lower", [
    ([[1, 1, 0], [1, 1, 1], [0, 1, 1]], [0.7606899, 0.1572981, 0.7606899]),
    (2 * np.eye(4) - np.eye(4, k=1) - np.eye(4, k=-1),
     [-0.8084125, 0.1915875, 0.1067750, -0.6562327, 0.1915875, -0.8084125]),
], ids=["3x3", "4x4 tridiagonal"])
def test_highams_published_answers(a, lower):
    r = polychoric.nearest_correlation(a)
    x = r.matrix
    n = x.shape[0]
    by_column = [x[i, j] for j in range(n) for i in range(j + 1, n)]
    assert np.allclose(by_column, lower, rtol=0, atol=1e-6)
    assert r.method == "dykstra" and "dykstra" in repr(r)
    certified(a, None, r, 0.0)


def test_random_weights_a_floor_and_a_missing_pair_labels_kept():
    rng = np.random.default_rng(7)
    n = 12
    a = rng.uniform(-1, 1, (n, n))
    a = (a + a.T) / 2
    np.fill_diagonal(a, 1)
    h = rng.uniform(0, 1, (n, n))
    h = (h + h.T) / 2
    a[2, 6] = a[6, 2] = np.nan
    names = [f"q{k + 1}" for k in range(n)]
    frame = pd.DataFrame(a, index=names, columns=names)
    r = polychoric.nearest_correlation(frame, weights=h, min_eigenvalue=0.05)
    assert r.method == "admm"
    assert list(r.matrix.index) == names and list(r.matrix.columns) == names
    assert np.isfinite(r.matrix.loc["q3", "q7"])
    certified(a, h, r, 0.05)


@pytest.mark.parametrize("x, kw, says", [
    ([[1, 0.4], [0.5, 1]], {}, "nearest_correlation: the matrix is not symmetric: row 1, column 2 is 0.4 but row 2, "
                               "column 1 is 0.5"),
    ([[1, 0.5], [0.5, np.nan]], {}, "the diagonal of row 2 is NaN"),
    (np.ones((2, 3)), {}, "the matrix has 2 rows and 3 columns; expected a square matrix"),
    ([[1, 1.5], [1.5, 1]], {}, "row 1, column 2 is 1.5, beyond [-1, 1]"),
    (np.eye(2), {"weights": [[1, -1], [-1, 1]]}, "the weight in row 1, column 2 is -1"),
    (np.eye(2), {"weights": np.eye(3)}, "the weights are 3 x 3; expected 2 x 2"),
    (np.eye(2), {"min_eigenvalue": 1.0}, "expected a number from 0 up to (not including) 1"),
    ([1, 2, 3], {}, "must be 2-D"),
    ([["a", "b"], ["c", "d"]], {}, "must be a 2-D array of numbers"),
], ids=["not symmetric", "NaN diagonal", "not square", "beyond 1", "negative weight", "weights shape", "floor",
        "1-D", "text"])
def test_refusals_name_what_is_wrong(x, kw, says):
    with pytest.raises(ValueError) as e:
        polychoric.nearest_correlation(x, **kw)
    assert says in str(e.value)


@pytest.fixture(scope="module")
def fifty():
    df = pd.read_csv(ITEMS_25).drop(columns="id").iloc[120:170]
    return polychoric.matrix(df, threads=2)


def test_a_real_matrix_repaired_goes_through_cholesky(fifty):
    m = fifty
    assert not m.positive_definite and m.eigenvalues[0] < -0.005  # -0.010 with these draws
    with pytest.raises(np.linalg.LinAlgError):
        np.linalg.cholesky(m.median.to_numpy())
    fixed = m.repaired
    assert list(fixed.columns) == list(m.median.columns)
    np.linalg.cholesky(fixed.to_numpy())
    assert np.linalg.eigvalsh(fixed.to_numpy())[0] >= 0.01 - 1e-12
    assert m.repair["file"] == "matrix_repaired.csv" and m.repair["min_eigenvalue"] == 0.01
    assert "matrix_repaired.csv is its repair" in m.text
    # The program's repair is this routine with the weights 1 / sd and the floor 0.01.
    with np.errstate(divide="ignore"):
        weights = 1 / m.se.to_numpy()
    own = polychoric.nearest_correlation(m.median, weights, 0.01)
    assert (bits(own.matrix) == bits(fixed)).all()
    certified(m.median.to_numpy(), weights, own, 0.01)
    # The best-measured quarter of the pairs moves less than under equal weights.
    plain = polychoric.nearest_correlation(m.median, None, 0.01).matrix.to_numpy()
    se = m.se.to_numpy()
    lower = np.tril(np.ones_like(se, dtype=bool), -1)
    best = lower & (se <= np.quantile(se[lower], 0.25))
    raw = m.median.to_numpy()
    assert np.abs(fixed.to_numpy() - raw)[best].sum() < np.abs(plain - raw)[best].sum()


def test_a_positive_definite_matrix_is_its_own_repair():
    df = pd.read_csv(ITEMS_25).drop(columns="id").iloc[:, :4]
    m = polychoric.matrix(df, threads=2)
    assert m.positive_definite and m.repair is None
    assert (bits(m.repaired) == bits(m.median)).all()
