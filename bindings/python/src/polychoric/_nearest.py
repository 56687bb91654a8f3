"""polychoric.nearest_correlation: the nearest correlation matrix of any
matrix, weighted, with a floor on its eigenvalues, as polychoric-matrix
repairs its matrices."""

from __future__ import annotations

import numbers
from dataclasses import dataclass
from typing import Any

import numpy as np

from . import _core, _data

ArrayOrFrame = Any  # numpy.ndarray, or pandas.DataFrame for a DataFrame's input


@dataclass(repr=False)
class NearestResult:
    """The nearest correlation matrix and its certificate.

    matrix: X, unit diagonal, every eigenvalue at least min_eigenvalue; a
        DataFrame with the input's labels for a DataFrame, else an array.
    dual, d: the certificate Z = offdiag(H * H * (X - A)) + diag(d), positive
        semidefinite with Z @ (X - min_eigenvalue I) = 0 (arrays).
    method: "none" (nothing to change, or no pair had weight), "dykstra"
        (weights all ones or of rank one: Higham's alternating projections with
        Dykstra's correction) or "admm".
    iterations, converged: the eigendecompositions, and whether both
        certificate residuals, complementarity (largest entry of
        Z (X - delta I)) and dual_infeasibility (negative part of Z's smallest
        eigenvalue), relative to weight_scale (the largest squared weight),
        met the tolerance.
    smallest_eigenvalue, distance: of X, and ||H * (X - A)||_F.
    """

    matrix: ArrayOrFrame
    dual: np.ndarray
    d: np.ndarray
    method: str
    iterations: int
    converged: bool
    complementarity: float
    dual_infeasibility: float
    weight_scale: float
    smallest_eigenvalue: float
    distance: float
    min_eigenvalue: float
    primal_residual: float
    dual_residual: float

    def __repr__(self) -> str:
        n = self.dual.shape[0]
        return (f"<polychoric.NearestResult: {n}x{n}, smallest eigenvalue {self.smallest_eigenvalue:.6g} "
                f"(floor {self.min_eigenvalue:g}), {self.method}, {self.iterations} iterations, "
                f"{'converged' if self.converged else 'NOT converged'}>")


def _square_floats(a: Any, what: str) -> np.ndarray:
    if _data.is_frame(a):
        a = a.to_numpy(dtype=float, na_value=np.nan)
    try:
        out = np.asarray(a, dtype=float)
    except (TypeError, ValueError):
        raise ValueError(f"nearest_correlation: {what} must be a 2-D array of numbers") from None
    if out.ndim != 2:
        raise ValueError(f"nearest_correlation: {what} must be 2-D; it has {out.ndim} dimension(s)")
    return np.ascontiguousarray(out)


def _number(v: Any, what: str) -> float:
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Real):
        raise TypeError(f"nearest_correlation: {what}={v!r}: expected a number")
    return float(v)


def nearest_correlation(x: Any, weights: Any = None, min_eigenvalue: float = 0.0, *, tolerance: float = 1e-10,
                        max_iterations: int = 10000) -> NearestResult:
    """The correlation matrix nearest to x in the weighted Frobenius norm.

    Finds X with a unit diagonal and every eigenvalue at least min_eigenvalue
    that minimises ||H * (X - A)||_F (elementwise product), with a
    certificate of optimality.

    x: a symmetric 2-D array or DataFrame, off-diagonal entries in [-1, 1];
        NaN for a pair without a value (its weight is 0). The diagonal is
        taken as 1 but must be numbers.
    weights: None (all ones) or an array of the same shape, 0 or more; its
        diagonal is not read, nor its entries at pairs without a value, so
        1 / result.se of polychoric.matrix will do.
    min_eigenvalue: the floor, from 0 up to (not including) 1; at 0 the answer
        is singular where x is not positive semidefinite (0.01 is
        polychoric-matrix's default).
    tolerance: of the certificate's residuals, relative to the largest
        squared weight. max_iterations: eigendecompositions at most.

    Returns a NearestResult. Raises ValueError for input that is refused (not
    square, not symmetric, NaN on the diagonal, an entry beyond [-1, 1], a
    negative weight, ...; the message names the row and column counted from
    1), KeyboardInterrupt on Ctrl-C.
    """
    a = _square_floats(x, "x")
    h = None if weights is None else _square_floats(weights, "weights")
    floor = _number(min_eigenvalue, "min_eigenvalue")
    tol = _number(tolerance, "tolerance")
    if isinstance(max_iterations, (bool, np.bool_)) or not isinstance(max_iterations, numbers.Integral) \
            or not 1 <= max_iterations <= np.iinfo(np.int32).max:
        raise ValueError(f"nearest_correlation: max_iterations={max_iterations!r}: expected a whole number 1 or more")
    try:
        r = _core.nearest_correlation(a, h, floor, tol, int(max_iterations))
    except ValueError as e:
        text = str(e)
        raise ValueError(text if text.startswith("nearest_correlation") else f"nearest_correlation: {text}") from None
    matrix = r["matrix"]
    if _data.is_frame(x):
        import pandas as pd
        matrix = pd.DataFrame(matrix, index=x.index, columns=x.columns)
    return NearestResult(matrix=matrix, dual=r["dual"], d=np.asarray(r["d"], dtype=float), method=r["method"],
                         iterations=int(r["iterations"]), converged=bool(r["converged"]),
                         complementarity=float(r["complementarity"]),
                         dual_infeasibility=float(r["dual_infeasibility"]), weight_scale=float(r["weight_scale"]),
                         smallest_eigenvalue=float(r["smallest_eigenvalue"]), distance=float(r["distance"]),
                         min_eigenvalue=floor, primal_residual=float(r["primal_residual"]),
                         dual_residual=float(r["dual_residual"]))
