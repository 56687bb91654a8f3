"""Turning what a user hands over (pandas DataFrames and Series, numpy arrays,
lists) into the integer codes the core takes, with a message that names the
column and the row for anything that is not a code."""

from __future__ import annotations

import numbers
from typing import Any, Iterable, List, Optional, Sequence, Set, Tuple

import numpy as np

try:  # pandas is optional: numpy arrays need no pandas
    import pandas as pd
except ImportError:  # pragma: no cover - Debian's python3-pandas is present where the tests run
    pd = None

# The core keeps codes in a C int.
_INT_MAX = int(np.iinfo(np.int32).max)
# Given to the core for a missing answer: negative codes are refused below,
# so no answer has it.
MISSING = -1


def is_frame(data: Any) -> bool:
    return pd is not None and isinstance(data, pd.DataFrame)


def is_series(data: Any) -> bool:
    return pd is not None and isinstance(data, pd.Series)


def is_categorical(values: Any) -> bool:
    return pd is not None and isinstance(getattr(values, "dtype", None), pd.CategoricalDtype)


def missing_codes(missing: Any, caller: str) -> Set[float]:
    """The codes that mean no answer: None, one number, or an iterable of numbers."""
    if missing is None:
        return set()
    items = [missing] if isinstance(missing, (numbers.Number, str)) else list(missing)
    out = set()
    for m in items:
        if isinstance(m, (bool, np.bool_)) or not isinstance(m, numbers.Real) or m != m or m != int(m):
            raise ValueError(f"{caller}: missing={missing!r}: expected whole-number codes (such as -9 or [-9, 99])")
        out.add(float(m))
    return out


def _row_text(i: int, index: Any, unit: str = "row") -> str:
    """Row i (0-based) as the user knows it: its 1-based position, and its
    index label where the index is not the default 0, 1, 2, ..."""
    text = f"{unit} {i + 1}"
    if index is not None and not (pd is not None and isinstance(index, pd.RangeIndex)
                                  and index.start == 0 and index.step == 1):
        text += f" (index {index[i]!r})"
    return text


def column_codes(values: Any, what: str, missing: Set[float], index: Any = None,
                 unit: str = "row") -> Tuple[np.ndarray, Optional[int]]:
    """One variable's codes as int32, MISSING where there is no answer.

    values: a pandas Series, a 1-D numpy array or a list. NaN, None and
    pandas' NA are missing, and so are the codes in `missing`. An ordered
    categorical gives its categories' positions 1..n (and n is returned as the
    second value; None otherwise). what: how messages name the variable
    ("column 'A1'"); unit: how they name a position ("row", "observation").
    """
    if is_categorical(values):
        cat = values if is_series(values) else pd.Series(values)
        if not cat.cat.ordered:
            raise ValueError(f"{what} is an unordered categorical; expected integer codes or an ordered categorical "
                             f"(its order gives the categories 1..n: pd.Categorical(values, categories=[...], "
                             f"ordered=True))")
        codes = cat.cat.codes.to_numpy().astype(np.int64) + 1
        gone = codes == 0
        if missing:
            gone |= cat.isin([m for m in missing] + [int(m) for m in missing]).to_numpy()
        return np.where(gone, MISSING, codes).astype(np.int32), len(cat.cat.categories)

    if is_series(values):
        na = values.isna().to_numpy()
        # pandas' own dtypes (Int64, boolean, string) as Python objects, their
        # NA included; numpy's as they are.
        raw = values.to_numpy() if isinstance(values.dtype, np.dtype) else values.to_numpy(dtype=object)
    else:
        raw = np.asarray(values)
        if raw.dtype == object:
            na = np.array([_is_na(v) for v in raw], dtype=bool)
        elif raw.dtype.kind == "f":
            na = np.isnan(raw)
        else:
            na = np.zeros(raw.shape, dtype=bool)
    if raw.ndim != 1:
        raise ValueError(f"{what}: expected one value per respondent (1-D), found an array of shape {raw.shape}")

    kind = raw.dtype.kind
    if kind in "USO":
        f = np.full(raw.shape, np.nan)
        for i, v in enumerate(raw):
            if na[i]:
                continue
            if isinstance(v, (str, bytes)) or not isinstance(v, numbers.Real):
                raise ValueError(f"{what}, {_row_text(i, index, unit)}: {v!r} is not a number; expected integer codes "
                                 f"(NaN, None or pd.NA for a missing answer)")
            f[i] = float(v)
    elif kind in "iub":
        f = raw.astype(float)
        # Integers beyond a double's exact range are beyond a code's range too.
    elif kind == "f":
        f = raw.astype(float)
    else:
        raise ValueError(f"{what} holds values of type {raw.dtype}; expected integer codes")

    f = np.where(na, np.nan, f)
    have = ~na
    bad = have & ~np.isfinite(f)
    if bad.any():
        i = int(np.argmax(bad))
        raise ValueError(f"{what}, {_row_text(i, index, unit)}: {f[i]} is not a code; expected integer codes "
                         f"(NaN, None or pd.NA for a missing answer)")
    bad = have & (f != np.floor(np.where(have, f, 0)))
    if bad.any():
        i = int(np.argmax(bad))
        raise ValueError(f"{what}, {_row_text(i, index, unit)}: {f[i]:g} is not a whole number; expected integer codes")
    if missing:
        have &= ~np.isin(f, list(missing))
    bad = have & (f < 0)
    if bad.any():
        i = int(np.argmax(bad))
        raise ValueError(f"{what}, {_row_text(i, index, unit)}: the code {f[i]:.0f} is negative; expected codes 0 or more "
                         f"(list the codes that mean no answer in missing=, e.g. missing=[{f[i]:.0f}])")
    bad = have & (f > _INT_MAX)
    if bad.any():
        i = int(np.argmax(bad))
        raise ValueError(f"{what}, {_row_text(i, index, unit)}: the code {f[i]:.0f} is too large; expected codes up to "
                         f"{_INT_MAX}")
    return np.where(have, f, MISSING).astype(np.int32), None


def _is_na(v: Any) -> bool:
    if v is None:
        return True
    if pd is not None and v is pd.NA:
        return True
    return isinstance(v, float) and v != v or isinstance(v, np.floating) and np.isnan(v)


def items_codes(data: Any, items: Optional[Sequence[Any]], missing: Set[float]
                ) -> Tuple[List[Any], np.ndarray, str]:
    """The items of a DataFrame or a 2-D array as labels and a respondents x
    items int32 array (MISSING for no answer), and how results.json names the
    input."""
    if is_frame(data):
        labels = list(data.columns)
        if items is not None:
            wanted = _item_list(items)
            unknown = [w for w in wanted if w not in labels]
            if unknown:
                raise ValueError(f"polychoric.matrix: items={items!r}: the data have no column {unknown[0]!r}; "
                                 f"the columns are {_short_list(labels)}")
            # The header's order, as polychoric-matrix --items keeps it: the
            # pairs, and so their random streams, follow it.
            chosen = set(wanted)
            labels = [c for c in labels if c in chosen]
        columns = [column_codes(data[c] if _unique(data.columns, c) else data.loc[:, [c]].iloc[:, 0],
                                f"column {c!r}", missing, data.index)[0] for c in labels]
        n = len(data.index)
        source = "pandas.DataFrame"
    else:
        if is_series(data) or np.ndim(data) == 1:
            raise ValueError("polychoric.matrix: expected a DataFrame or a 2-D array of codes (respondents x items), "
                             "found one variable; for two variables use polychoric.pair(x, y)")
        a = data if isinstance(data, np.ndarray) else np.asarray(data, dtype=object)
        if a.ndim != 2:
            raise ValueError(f"polychoric.matrix: expected a DataFrame or a 2-D array of codes "
                             f"(respondents x items), found an array of {a.ndim} dimension(s)")
        n, m = a.shape
        labels = [f"V{j + 1}" for j in range(m)] if items is None else _item_list(items)
        if len(labels) != m:
            raise ValueError(f"polychoric.matrix: items= names {len(labels)} item(s) for an array of {m} columns; "
                             f"for an array, items gives one name per column")
        columns = [column_codes(a[:, j], f"column {j + 1} ({labels[j]!r})", missing)[0] for j in range(m)]
        source = "numpy.ndarray"
    codes = np.column_stack(columns) if columns else np.zeros((n, 0), dtype=np.int32)
    return labels, np.ascontiguousarray(codes, dtype=np.int32).reshape(n, len(labels)), source


def _unique(columns: Any, c: Any) -> bool:
    return bool((columns == c).sum() == 1)


def _item_list(items: Any) -> List[Any]:
    if isinstance(items, str):
        return [items]
    return list(items)


def _short_list(labels: Iterable[Any], k: int = 8) -> str:
    labels = list(labels)
    text = ", ".join(repr(x) for x in labels[:k])
    return text + (f", ... ({len(labels)} in all)" if len(labels) > k else "")
