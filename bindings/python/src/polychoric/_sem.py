"""polychoric.sem and polychoric.read_sem: the thresholds, two-step polychoric
correlations and their asymptotic covariance (NACOV, Gamma) that a structural
equation model's WLSMV/DWLS fit of ordinal items starts from, in lavaan's
order, as labelled pandas objects."""

from __future__ import annotations

import json
import numbers
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, List, Optional, Sequence

import numpy as np

from . import _core, _data


@dataclass
class SemResult:
    """The two-step statistics of a questionnaire's items, lavaan's order.

    cov: items x items DataFrame of the two-step polychoric correlations.
    th: the thresholds (Series, index "A1|t1", "A1|t2", ..., item by item).
    th_idx: each threshold's item by its 1-based position (lavaan's th.idx).
    NACOV: Gamma, a DataFrame labelled by th's index, then the correlations
        column by column of the lower triangle ("A1~~A2", "A1~~A3", ...,
        "A2~~A3", ...).
    WLS_V: the diagonal weight matrix diag(1 / diag(NACOV)), labelled alike.
    N: the respondents counted (those who answered at least one item).
    items: the items in order; n: per correlation, the respondents who
    answered both items; notes: findings, one line each.
    """

    cov: Any
    th: Any
    th_idx: Any
    NACOV: Any
    WLS_V: Any
    N: int
    items: List[Any]
    n: Any
    notes: List[str] = field(default_factory=list)

    def __repr__(self) -> str:
        d = self.NACOV.shape[0]
        r = self.cov.to_numpy()[np.tril_indices(len(self.items), -1)]
        return (f"<SemResult: two-step polychoric statistics of {len(self.items)} items, N = {self.N}: "
                f"{len(self.th)} thresholds, {len(r)} correlations ({r.min():.3f} to {r.max():.3f}); "
                f"NACOV {d} x {d} in lavaan's order>")


def _result(items: List[Any], N: int, thresholds: Any, threshold_names: List[str], threshold_item: Any,
            correlations: Any, names: List[str], gamma: Any, joint: Any, notes: List[str]) -> SemResult:
    import pandas as pd
    th = pd.Series(np.asarray(thresholds, dtype=float), index=list(threshold_names), name="threshold")
    th_idx = pd.Series(np.asarray(threshold_item, dtype=int), index=list(threshold_names), name="th_idx")
    nacov = pd.DataFrame(gamma, index=list(names), columns=list(names))
    wls_v = pd.DataFrame(np.diag(1.0 / np.diag(gamma)), index=list(names), columns=list(names))
    cov = pd.DataFrame(correlations, index=list(items), columns=list(items))
    n = pd.Series(np.asarray(joint, dtype=int), index=list(names[len(th):]), name="n")
    return SemResult(cov=cov, th=th, th_idx=th_idx, NACOV=nacov, WLS_V=wls_v, N=int(N), items=list(items), n=n,
                     notes=list(notes))


def sem(data: Any, *, items: Optional[Sequence[Any]] = None, missing: Any = None,
        threads: Optional[int] = None) -> SemResult:
    """Thresholds, two-step polychoric correlations and their asymptotic
    covariance, as lavaan computes them for WLSMV with pairwise deletion
    (lavCor(..., ordered=..., missing="pairwise", se="standard")).

    data: a pandas DataFrame (respondents x items) or a 2-D array of integer
        codes, read as polychoric.matrix reads them (NaN, None, pd.NA and the
        codes in missing are no answer; an ordered Categorical by its order).
    items: for a DataFrame, the columns to use (default every column, in the
        frame's order); for an array, one name per column (default V1, ...).
    threads: threads computing; None: one per core. The results never depend
        on it.

    Each item's thresholds are the normal quantiles of its cumulative answer
    proportions among everyone who answered it; each pair's correlation the
    maximum-likelihood estimate with both items' thresholds held at those,
    from the respondents who answered both. NACOV = N B^-1 (S'S) B^-T from
    every respondent's scores (zero where one did not answer), no n - 1
    correction; N counts the respondents who answered at least one item.

    Returns a SemResult. Raises ValueError for data that are not codes, and
    for an item with one category, a pair that no respondent answered both
    items of, or a correlation on the boundary (+-1), naming the item or the
    pair; KeyboardInterrupt on Ctrl-C.
    """
    caller = "polychoric.sem"
    if threads is not None and (isinstance(threads, (bool, np.bool_)) or not isinstance(threads, numbers.Integral)
                                or threads < 1 or threads > 4096):
        raise ValueError(f"{caller}: threads={threads!r}: expected a whole number from 1 to 4096, or None for "
                         f"every core")
    miss = _data.missing_codes(missing, caller)
    try:
        labels, codes, none = _data.items_codes(data, items, miss)
    except ValueError as e:
        # The reader names polychoric.matrix, whose reading this is.
        text = str(e)
        raise ValueError(caller + text[len("polychoric.matrix"):] if text.startswith("polychoric.matrix")
                         else f"{caller}: {text}") from None
    try:
        r = _core.run_sem(names=[str(x) for x in labels], codes=codes, missing=none,
                          threads=0 if threads is None else int(threads))
    except ValueError as e:
        raise ValueError(f"{caller}: {e}") from None
    return _result(list(labels), r["N"], r["thresholds"], r["threshold_names"], r["threshold_item"],
                   r["correlations"], r["names"], r["gamma"], r["joint"], r["notes"])


def read_sem(folder: Any) -> SemResult:
    """The files of polychoric-matrix --sem (sem.json, sem_correlations.csv,
    sem_gamma.npy) as a SemResult, every number as it was computed."""
    import pandas as pd
    folder = Path(folder)
    doc = json.loads((folder / "sem.json").read_text(encoding="utf-8"))
    t = len(doc["th_idx"])
    cov = pd.read_csv(folder / "sem_correlations.csv", encoding="utf-8-sig", index_col=0,
                      float_precision="round_trip")
    gamma = np.load(folder / "sem_gamma.npy")
    items = [i["name"] for i in doc["items"]]
    estimates = [np.nan if v is None else v for v in doc["estimates"]]
    return _result(items, doc["N"], estimates[:t], doc["names"][:t], doc["th_idx"], cov.to_numpy(), doc["names"],
                   gamma, [p["N"] for p in doc["pairs"]], doc["problems"])
