"""Polychoric correlation of ordinal variables by Bayesian MCMC, computed by
the C++ code of the polychoric programs, bit for bit.

matrix(data)       every pair of items of a DataFrame or array, as polychoric-matrix
pair(x, y)         two variables (or a table of counts), as polychoric-cli
sem(data)          thresholds, two-step correlations and their NACOV for lavaan-style WLSMV
read_sem(folder)   the files of polychoric-matrix --sem
ml_table(table)    maximum likelihood of a contingency table (Olsson 1979)
bvn_cdf(h, k, rho) the standard bivariate normal distribution function (Genz 2004)
nearest_correlation(x, weights, min_eigenvalue)  the nearest correlation matrix
"""

import numpy as _np

from . import _core
from ._nearest import NearestResult, nearest_correlation
from ._run import MatrixResult, PairResult, PolychoricWarning, matrix, pair
from ._sem import SemResult, read_sem, sem

__all__ = ["matrix", "pair", "MatrixResult", "PairResult", "PolychoricWarning", "bvn_cdf", "ml_table", "sem",
           "read_sem", "SemResult", "nearest_correlation", "NearestResult"]
__version__ = "0.2.0"


def bvn_cdf(h, k, rho):
    """F(h, k; rho) = P(X <= h, Y <= k) for a standard bivariate normal pair
    with correlation rho, to an absolute error of about 2e-16.

    The arguments broadcast like numpy's; -inf and inf are exact; a NaN
    argument or |rho| > 1 gives NaN. A float for scalar arguments, else an
    array of the broadcast shape.
    """
    try:
        h, k, rho = _np.broadcast_arrays(*(_np.asarray(a, dtype=float) for a in (h, k, rho)))
    except (TypeError, ValueError) as e:
        raise TypeError(f"bvn_cdf: h, k and rho must be numbers or arrays of numbers that broadcast together ({e})") from None
    shape = h.shape
    out = _core.bvn_cdf(*(_np.ascontiguousarray(a).ravel() for a in (h, k, rho)))
    return float(out[0]) if shape == () else out.reshape(shape)


def ml_table(table):
    """Maximum-likelihood polychoric correlation of a table of counts.

    table: a 2-D array-like (list of rows, numpy array, pandas DataFrame) of
    whole counts 0 or more; rows are the categories of X in order, columns
    those of Y; at least 2 of each.

    Returns a dict with the names of the "ml" object of the programs' JSON
    file: rho, se, thresholds_x, se_x, thresholds_y, se_y, loglik,
    gradient_norm, iterations, status ("converged", "boundary" or
    "not converged"), message, twostep (rho, se, thresholds_x,
    thresholds_y, status, message) and test (G2, X2, df, p_G2, p_X2; None for
    a 2x2 table or without a converged estimate). Numbers that are not
    available (an estimate on the edge of the parameter space) are NaN.
    Raises ValueError for what is not a table.
    """
    try:
        a = _np.asarray(table, dtype=float)
    except (TypeError, ValueError):
        raise ValueError("ml_table: the table must be a 2-D array of counts (rows: categories of X, columns: categories of Y)") from None
    if a.ndim != 2:
        raise ValueError(f"ml_table: the table must be 2-D (rows: categories of X, columns: categories of Y); it has {a.ndim} dimension(s)")
    if a.shape[0] < 2 or a.shape[1] < 2:
        raise ValueError(f"ml_table: the table has {a.shape[0]} row(s) and {a.shape[1]} column(s); it needs at least 2 of each")
    bad = ~(_np.isfinite(a) & (a >= 0) & (a == _np.round(a)) & (a <= _np.iinfo(_np.int32).max))
    if bad.any():
        i, j = (int(x) for x in _np.argwhere(bad)[0])
        raise ValueError(f"ml_table: the count in row {i + 1}, column {j + 1} is {a[i, j]:g}; counts must be whole numbers 0 or more")
    return _core.ml_table(_np.ascontiguousarray(a, dtype=_np.intc))
