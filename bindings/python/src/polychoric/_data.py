"""What a user hands over (pandas DataFrames and Series, numpy arrays, lists)
as the library's columns. What is a code and what is refused is the
library's data rule, the same for R, Python and the programs: here only the
values are described (numbers, logicals, ordered or unordered levels, text)."""

from __future__ import annotations

import numbers
from typing import Any, Callable, List, Optional, Sequence, Tuple

import numpy as np

from . import _core

try:  # pandas is optional: numpy arrays need no pandas
    import pandas as pd
except ImportError:  # pragma: no cover - Debian's python3-pandas is present where the tests run
    pd = None


def is_frame(data: Any) -> bool:
    return pd is not None and isinstance(data, pd.DataFrame)


def is_series(data: Any) -> bool:
    return pd is not None and isinstance(data, pd.Series)


def is_categorical(values: Any) -> bool:
    return pd is not None and isinstance(getattr(values, "dtype", None), pd.CategoricalDtype)


def missing_codes(missing: Any, caller: str) -> List[float]:
    """The codes that mean no answer: None, one number, or an iterable of
    numbers (whether they are whole is the library's to say)."""
    if missing is None:
        return []
    items = [missing] if isinstance(missing, (numbers.Number, str, bytes)) else list(missing)
    out = []
    for m in items:
        if isinstance(m, (bool, np.bool_)) or not isinstance(m, numbers.Real) or m != m:
            raise ValueError(f"{caller}: missing={missing!r}: expected whole-number codes (such as -9 or [-9, 99])")
        out.append(float(m))
    return out


def row_namer(index: Any) -> Optional[Callable[[int], str]]:
    """How messages name row i (0-based) of a frame whose index is not the
    default 0, 1, 2, ...: its position and its label."""
    if index is None or (pd is not None and isinstance(index, pd.RangeIndex) and index.start == 0
                         and index.step == 1):
        return None
    return lambda i: f"row {i + 1} (index {index[i]!r})"


def _is_na(v: Any) -> bool:
    if v is None:
        return True
    if pd is not None and v is pd.NA:
        return True
    return isinstance(v, (float, np.floating)) and v != v


def _objects(raw: Any) -> Any:
    """A column of Python objects, value by value."""
    values = np.full(len(raw), np.nan)
    logicals = others = 0
    for i, v in enumerate(raw):
        if _is_na(v):
            continue
        if isinstance(v, (bool, np.bool_)):
            logicals += 1
        elif isinstance(v, (str, bytes)):
            return _core.Column("text", np.zeros(0), [], v if isinstance(v, str) else repr(v), i)
        elif isinstance(v, numbers.Real):
            others += 1
        else:
            return _core.Column("other", np.zeros(0), [], type(v).__name__)
        values[i] = float(v)
    if logicals and others:
        return _core.Column("other", np.zeros(0), [], "a mix of bool and numbers")
    return _core.Column("logical" if logicals else "numbers", values)


def column(values: Any, what: str) -> Any:
    """One variable (a Series, a 1-D array, a list) as a _core.Column."""
    if is_categorical(values):
        cat = values if is_series(values) else pd.Series(values)
        codes = cat.cat.codes.to_numpy().astype(float) + 1
        codes[codes == 0] = np.nan
        return _core.Column("ordered" if cat.cat.ordered else "unordered", codes,
                            [str(c) for c in cat.cat.categories])
    if is_series(values):
        dtype = values.dtype
        if pd.api.types.is_bool_dtype(dtype):
            return _core.Column("logical", values.to_numpy(dtype=float, na_value=np.nan))
        if pd.api.types.is_numeric_dtype(dtype) and not pd.api.types.is_complex_dtype(dtype):
            return _core.Column("numbers", values.to_numpy(dtype=float, na_value=np.nan))
        if isinstance(dtype, np.dtype) and dtype.kind != "O" and dtype.kind not in "US":
            return _core.Column("other", np.zeros(0), [], str(dtype))
        if not isinstance(dtype, np.dtype) and not pd.api.types.is_string_dtype(dtype):
            return _core.Column("other", np.zeros(0), [], str(dtype))
        return _objects(values.to_numpy(dtype=object))
    raw = values if isinstance(values, np.ndarray) else np.asarray(values, dtype=object)
    if raw.dtype == object and raw.ndim == 1:
        # A list of numbers is numbers, as numpy would take it.
        try:
            raw = np.asarray(values)
        except (TypeError, ValueError):
            pass
    if raw.ndim != 1:
        raise ValueError(f"{what}: expected one value per observation (1-D), found an array of shape {raw.shape}")
    kind = raw.dtype.kind
    if kind == "b":
        return _core.Column("logical", raw.astype(float))
    if kind in "iuf":
        return _core.Column("numbers", raw.astype(float))
    if kind in "OUS":
        return _objects(raw)
    return _core.Column("other", np.zeros(0), [], str(raw.dtype))


_UNREAD = None  # placeholder for the columns no item was asked of


def items_columns(data: Any, items: Optional[Sequence[Any]]) -> Tuple[List[Any], List[str], List[Any],
                                                                         Optional[List[str]], str, Any]:
    """A DataFrame or a 2-D array as the library's columns.

    Returns the labels (as the user gave them), their names for the library
    (text), the columns (only those asked for are read), the items wanted
    (None: every column), how results.json names the input, and how messages
    name a row."""
    if is_frame(data):
        labels = list(data.columns)
        names = [str(c) for c in labels]
        wanted = None if items is None else [str(w) for w in item_list(items)]
        chosen = set(range(len(labels))) if wanted is None else set(_core.select_items(names, wanted))
        columns = [column(data.iloc[:, j], names[j]) if j in chosen else _core.Column("numbers", np.zeros(0))
                   for j in range(len(labels))]
        return labels, names, columns, wanted, "pandas.DataFrame", row_namer(data.index)
    if is_series(data) or np.ndim(data) == 1:
        raise ValueError("polychoric.matrix: expected a DataFrame or a 2-D array of codes (respondents x items), "
                         "found one variable; for two variables use polychoric.pair(x, y)")
    a = data if isinstance(data, np.ndarray) else np.asarray(data, dtype=object)
    if a.ndim != 2:
        raise ValueError(f"polychoric.matrix: expected a DataFrame or a 2-D array of codes "
                         f"(respondents x items), found an array of {a.ndim} dimension(s)")
    m = a.shape[1]
    # An array has no column names: items names every column, in order.
    labels = [f"V{j + 1}" for j in range(m)] if items is None else item_list(items)
    if len(labels) != m:
        raise ValueError(f"polychoric.matrix: items= names {len(labels)} item(s) for an array of {m} columns; "
                         f"for an array, items gives one name per column")
    names = [str(x) for x in labels]
    return labels, names, [column(a[:, j], names[j]) for j in range(m)], None, "numpy.ndarray", None


def item_list(items: Any) -> List[Any]:
    if isinstance(items, str):
        return [items]
    return list(items)


def items_codes(data: Any, items: Optional[Sequence[Any]], missing: List[float]) -> Tuple[List[Any], Any, int]:
    """The items' codes under the data rule, for the runs that take codes:
    their labels in order, a respondents x items int32 array, and the code
    that stands for no answer."""
    labels, names, columns, wanted, _, row_name = items_columns(data, items)
    r = _core.items_codes(names=names, columns=columns, wanted=wanted, missing=missing, row_name=row_name)
    label_of = {}
    for name, label in zip(names, labels):
        label_of.setdefault(name, label)
    return [label_of[n] for n in r["names"]], r["codes"], int(r["missing"])
