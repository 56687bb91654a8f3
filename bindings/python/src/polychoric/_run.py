"""polychoric.matrix and polychoric.pair: the runs of polychoric-matrix and
polychoric-cli from memory, with the programs' bits."""

from __future__ import annotations

import io
import json
import numbers
import sys
import warnings
from dataclasses import dataclass, field, fields
from typing import Any, Dict, List, Optional, Sequence

import numpy as np

from . import _core, _data

ArrayOrFrame = Any  # numpy.ndarray, or pandas.DataFrame for a DataFrame's input

_CELLS = ("closed-form", "quadrature")
_SAMPLERS = ("independence", "walk")
MAX_SEED = 2 ** 30


class PolychoricWarning(UserWarning):
    """Items or pairs left out of a matrix (an item with fewer than 2 observed
    codes, a pair with fewer than 10 joint answers), and other findings the
    programs print as warnings."""


def _check_options(caller: str, cells: Any, sampler: Any, ml: Any, threads: Any, seed: Any, progress: Any) -> int:
    """The options as the core takes them; ValueError (TypeError for a wrong
    type) saying what was expected. Returns the thread count (0: every core)."""
    if cells not in _CELLS:
        raise ValueError(f"{caller}: cells={cells!r}: expected 'closed-form' or 'quadrature'")
    if sampler not in _SAMPLERS:
        raise ValueError(f"{caller}: sampler={sampler!r}: expected 'independence' or 'walk'")
    if not isinstance(ml, (bool, np.bool_)):
        raise TypeError(f"{caller}: ml={ml!r}: expected True or False")
    if progress is not None and not isinstance(progress, (bool, np.bool_)):
        raise TypeError(f"{caller}: progress={progress!r}: expected True, False or None (an interactive session)")
    if threads is not None and (isinstance(threads, (bool, np.bool_)) or not isinstance(threads, numbers.Integral)
                                or threads < 1 or threads > 4096):
        raise ValueError(f"{caller}: threads={threads!r}: expected a whole number from 1 to 4096, or None for "
                         f"every core")
    if seed is not None and (isinstance(seed, (bool, np.bool_)) or not isinstance(seed, numbers.Integral)
                             or not 1 <= seed <= MAX_SEED):
        raise ValueError(f"{caller}: seed={seed!r}: expected a whole number from 1 to {MAX_SEED}, or None for the "
                         f"programs' own random streams")
    return 0 if threads is None else int(threads)


def _interactive() -> bool:
    return hasattr(sys, "ps1") or bool(sys.flags.interactive)


def _is_terminal(stream: Any) -> bool:
    try:
        return bool(stream.isatty())
    except (AttributeError, ValueError):
        return False


def _progress(progress: Optional[bool], what: str) -> Any:
    """The core's progress display: None, or (who, live). None asks for it in
    an interactive session, as R's progress = interactive() does; the line is
    written over in place on a terminal or in an interactive session, whole
    lines otherwise (a log file, a pipe)."""
    if progress is None:
        progress = _interactive()
    if not progress:
        return None
    return (what, _interactive() or _is_terminal(sys.stderr))


def _call(run: Any, caller: str, **kwargs: Any) -> Dict[str, Any]:
    try:
        return run(**kwargs)
    except ValueError as e:
        raise ValueError(f"{caller}: {e}") from None


def _same(a: Any, b: Any) -> bool:
    """Equal values, bit for bit, NaN equal to NaN: what == on two results
    asks."""
    if type(a) is not type(b):
        return False
    if _data.is_frame(a) or _data.is_series(a):
        return a.equals(b) and list(a.index) == list(b.index) and \
            (not _data.is_frame(a) or list(a.columns) == list(b.columns))
    if isinstance(a, np.ndarray):
        if a.shape != b.shape or a.dtype != b.dtype:
            return False
        if a.dtype.kind == "f":
            return bool((np.ascontiguousarray(a).view(np.uint64 if a.itemsize == 8 else np.uint32) ==
                         np.ascontiguousarray(b).view(np.uint64 if b.itemsize == 8 else np.uint32)).all())
        return bool(np.array_equal(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(_same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    if isinstance(a, float):
        return (a != a and b != b) or a == b
    return bool(a == b)


class _Result:
    """== compares every field bit for bit (NaN equal to NaN); results are
    not hashable."""

    def __eq__(self, other: Any) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        return all(_same(getattr(self, f.name), getattr(other, f.name)) for f in fields(self))

    __hash__ = None  # type: ignore[assignment]


# ---- The matrix

@dataclass(repr=False, eq=False)
class MatrixResult(_Result):
    """The polychoric correlation matrix of a set of items, as polychoric-matrix
    writes it.

    median, mean, ml: items x items, the posterior median and mean of rho and
        its maximum-likelihood estimate; 1 on a usable item's diagonal, NaN for a
        pair without a value (a skipped item's row and column, its diagonal too).
        `median` goes straight into a factor analysis that takes a correlation
        matrix. ml is None with ml=False; median, mean, se, lower, upper,
        converged and repaired are None with mcmc=False (no posterior computed).
    se, lower, upper: the posterior sd of rho and its 95% interval.
    n: respondents who answered both items (an item's own answers on the diagonal).
    converged: every parameter of the pair passes R-hat < 1.01 and ESS >= 400.
    These are pandas DataFrames labelled by item for a DataFrame's input (its
    own column labels, numbers included), numpy arrays otherwise.
    pairs: one row per pair, the columns of pairs.csv, item_x and item_y the
        items' labels (so that m.median.loc[row.item_x, row.item_y] is the pair's).
    eigenvalues: of the median matrix (the ML one with mcmc=False), increasing (over eigen_items, the items
        whose pairs all have a value), and positive_definite.
    repaired: a matrix a factor analysis takes: when the median matrix is not
        positive definite, its repair (polychoric-matrix's
        matrix_repaired.csv: the nearest correlation matrix whose eigenvalues
        are all at least 0.01, each pair weighted by 1 / its posterior sd; see
        polychoric.nearest_correlation), else the median matrix itself.
        repair: how it was made (results.json's "repair"), None when not needed.
    items: the items' labels, in the order of the matrices; settings: how the
        run went; warnings: items or pairs left out, one line each; notes: codes
        mapped to categories; text: the summary polychoric-matrix prints.
    to_dict(): everything, as the program's results.json.
    == compares every figure bit for bit.
    """

    median: Optional[ArrayOrFrame]
    mean: Optional[ArrayOrFrame]
    ml: Optional[ArrayOrFrame]
    se: Optional[ArrayOrFrame]
    lower: Optional[ArrayOrFrame]
    upper: Optional[ArrayOrFrame]
    n: ArrayOrFrame
    converged: Optional[ArrayOrFrame]
    pairs: Any
    eigenvalues: np.ndarray
    eigen_items: List[Any]
    positive_definite: bool
    items: List[Any]
    settings: Dict[str, Any]
    warnings: List[str]
    notes: List[str]
    text: str
    _json: str = field(repr=False)
    repaired: ArrayOrFrame = None
    repair: Optional[Dict[str, Any]] = None

    def to_dict(self) -> Dict[str, Any]:
        """The content of polychoric-matrix's results.json: input, settings,
        items with their category maps, every pair, the matrices, the summary
        and the eigenvalues (None where a figure is not available)."""
        return json.loads(self._json)

    def __str__(self) -> str:
        return self.text

    def __repr__(self) -> str:
        first = self.text.splitlines()[0] if self.text else ""
        return f"<polychoric.MatrixResult: {first}>"


def matrix(data: Any, *, items: Optional[Sequence[Any]] = None, missing: Any = None, cells: str = "closed-form",
           sampler: str = "independence", ml: bool = True, mcmc: bool = True, threads: Optional[int] = None,
           seed: Optional[int] = None, progress: Optional[bool] = None,
           continuous: Optional[Sequence[Any]] = None) -> MatrixResult:
    """Polychoric correlation of every pair of items, as polychoric-matrix runs it.

    data: a pandas DataFrame (respondents x items) or a 2-D array. The data
        rule is the one of the README's "The data rule", the same in R and in
        the programs: whole-number codes (3.0 is 3), bools (False below True)
        or ordered Categoricals (by their order; unused categories are no
        categories); NaN, None and pandas' NA are missing answers. Each item's
        categories are its observed codes in increasing order; each pair uses
        the respondents who answered both. An item without two different codes,
        or with more than 50, is left out with a warning and keeps its place.
    items: for a DataFrame, the columns to use, in the order given (the pairs,
        and so their random streams, follow it); default every column. For an
        array, one name per column (default V1, V2, ...).
    missing: a code or codes that mean no answer (say -9 or [-9, 99]).
    cells: "closed-form" (default) or "quadrature" (the reference computation,
        several times slower). sampler: "independence" (default) or "walk".
    ml: also the maximum-likelihood estimate of every pair.
    mcmc: False runs no chains: the maximum-likelihood estimates alone, with
        their SEs and the test of bivariate normality (pairs), for a first look
        at a questionnaire; no posterior is computed, and every posterior
        figure of the result is None (pairs has the ML columns only). Needs ml.
    threads: pairs run at once; None: one per core. The results never depend
        on it.
    seed: None gives polychoric-matrix's own random streams (the same bits as
        the program); a whole number from 1 to 2**30 gives streams of its own.
    progress: the pairs done on sys.stderr; None: in an interactive session.
    continuous: columns that hold measurements (an age, a reaction time), by
        label, each among the items; never guessed. Their values are any
        finite numbers (NaN and the missing codes are no answer). Their pairs
        with items are polyserial, with each other Pearson, as
        polychoric-matrix --continuous makes them; pairs["kind"] says each
        pair's kind.

    Returns a MatrixResult. Raises ValueError for data that are not codes
    (naming the column and row), TypeError for options of the wrong type, and
    KeyboardInterrupt on Ctrl-C (the run stops within a second, its threads
    ended). Items and pairs left out are named in a PolychoricWarning.
    """
    caller = "polychoric.matrix"
    n_threads = _check_options(caller, cells, sampler, ml, threads, seed, progress)
    if not isinstance(mcmc, (bool, np.bool_)):
        raise TypeError(f"{caller}: mcmc={mcmc!r}: expected True or False")
    if not mcmc and not ml:
        raise ValueError(f"{caller}: mcmc=False and ml=False: nothing would be estimated; mcmc=False needs ml=True")
    miss = _data.missing_codes(missing, caller)
    try:
        labels, names, columns, wanted, source, row_name = _data.items_columns(data, items)
    except ValueError as e:
        raise ValueError(str(e) if str(e).startswith(caller) else f"{caller}: {e}") from None
    measured = [] if continuous is None else [str(c) for c in _data.item_list(continuous)]
    r = _call(_core.run_matrix, caller, names=names, columns=columns, wanted=wanted, missing=miss, cells=cells,
              sampler=sampler, ml=bool(ml), mcmc=bool(mcmc), threads=n_threads, seed=seed,
              progress=_progress(progress, caller), source=source, row_name=row_name, continuous=measured)
    if r["warnings"]:
        warnings.warn(f"{caller}: " + "; ".join(r["warnings"]), PolychoricWarning, stacklevel=2)

    label_of: Dict[str, Any] = {}
    for name, label in zip(names, labels):
        label_of.setdefault(name, label)
    chosen = [label_of[n] for n in r["items"]]
    framed = _data.is_frame(data)

    def square(a: np.ndarray) -> ArrayOrFrame:
        if framed:
            import pandas as pd
            return pd.DataFrame(a, index=list(chosen), columns=list(chosen))
        return a

    pairs = _pairs_frame(r["pairs_csv"])
    # The items as the user labels them (an item called 3 is 3, not "3").
    for c in ("item_x", "item_y"):
        pairs[c] = [label_of[n] for n in pairs[c]]
    settings = dict(r["settings"], threads=threads, seed=seed, missing=sorted(int(m) for m in set(miss)),
                    continuous=[label_of[n] for n in measured])
    def posterior(a: np.ndarray) -> Optional[ArrayOrFrame]:
        return square(a) if mcmc else None

    repaired, repair = posterior(r["median"]), None
    if mcmc and not r["positive_definite"] and len(r["eigenvalues"]) > 0:
        repair = json.loads(r["results_json"]).get("repair")
        if repair is not None and repair.get("file"):
            rows = repair.pop("matrix")
            repaired = square(np.array([[np.nan if v is None else v for v in row] for row in rows], dtype=float))
    return MatrixResult(
        median=posterior(r["median"]), mean=posterior(r["mean"]), ml=square(r["ml"]) if ml else None,
        se=posterior(r["se"]), lower=posterior(r["lower"]), upper=posterior(r["upper"]), n=square(r["n"]),
        converged=posterior(r["converged"]),
        pairs=pairs, eigenvalues=np.asarray(r["eigenvalues"], dtype=float),
        eigen_items=[chosen[k] for k in r["eigen_items"]], positive_definite=bool(r["positive_definite"]),
        items=list(chosen), settings=settings, warnings=list(r["warnings"]), notes=list(r["notes"]),
        text=r["text"], _json=r["results_json"], repaired=repaired, repair=repair)


def _pairs_frame(text: str) -> Any:
    """pairs.csv as pandas reads it: empty fields NaN, item names as text
    (an item called "NA" or "1" stays a name), every number to its last bit."""
    import pandas as pd
    text = text.lstrip("\ufeff")
    return pd.read_csv(io.StringIO(text), keep_default_na=False, na_values=[""], float_precision="round_trip",
                       dtype={"item_x": str, "item_y": str, "status": str, "warnings": str})


# ---- The pair

@dataclass(repr=False, eq=False)
class PairResult(_Result):
    """The polychoric correlation of two ordinal variables, as polychoric-cli
    computes it.

    summary: a pandas DataFrame, one row per parameter (rho, Cx[0], ...,
        Cy[0], ...): mean, median, sd, q2.5, q25, q75, q97.5, rhat, ess_bulk,
        ess_tail, mcse (of the mean) and converged (R-hat < 1.01, both ESS >= 400).
    ml: the maximum-likelihood analysis as ml_table gives it (rho, se,
        thresholds, two-step estimate, the G2/X2 test of bivariate normality),
        None with ml=False.
    draws: every kept draw, chains x iterations x parameters (in the order of
        `parameters`); draws_dict() the same by parameter, as ArviZ's from_dict
        takes a posterior.
    table: the Kx x Ky counts of the pair's categories; categories: {"x": ...,
        "y": ...}, what each category is (a code, a Categorical's category, a
        bool, a table's row or column label);
    N, correlation (Pearson's of the categories); converged: every parameter
    passes the rule; settings: how the run went; warnings, notes: one line
    each; text: what polychoric-cli prints (print(result)).
    == compares every figure bit for bit.
    """

    summary: Any
    ml: Optional[Dict[str, Any]]
    draws: np.ndarray
    parameters: List[str]
    table: np.ndarray
    categories: Dict[str, List[Any]]
    N: int
    correlation: float
    converged: bool
    settings: Dict[str, Any]
    warnings: List[str]
    notes: List[str]
    text: str

    def draws_dict(self) -> Dict[str, np.ndarray]:
        """The draws by parameter: "rho" (chains x draws), "Cx" and "Cy"
        (chains x draws x thresholds), the shape arviz.from_dict(posterior=...)
        takes."""
        kx, ky = self.table.shape
        return {"rho": self.draws[:, :, 0].copy(), "Cx": self.draws[:, :, 1:kx].copy(),
                "Cy": self.draws[:, :, kx:kx + ky - 1].copy()}

    def __str__(self) -> str:
        return self.text

    def __repr__(self) -> str:
        rho = self.summary.loc["rho"]
        kx, ky = self.table.shape
        return (f"<polychoric.PairResult: rho median {rho['median']:.4f}, 95% interval [{rho['q2.5']:.4f}, "
                f"{rho['q97.5']:.4f}]; {kx}x{ky} table, N = {self.N}; "
                f"{'converged' if self.converged else 'NOT converged'}>")


def pair(x: Any = None, y: Any = None, *, counts: Any = None, missing: Any = None, cells: str = "closed-form",
         sampler: str = "independence", ml: bool = True, threads: Optional[int] = None, seed: Optional[int] = None,
         progress: Optional[bool] = None) -> PairResult:
    """Polychoric correlation of two ordinal variables, as polychoric-cli computes it.

    x, y: the two variables (arrays, lists, pandas Series of equal length,
        Categoricals, bools), under the data rule of polychoric.matrix: each
        variable's categories are its codes observed among the observations
        that have both (an observation missing either is left out); a pair
        needs at least 10 of them, as a pair of the matrix does. Or x alone: a
        DataFrame of two columns, which are the two variables.
    counts: instead, a table of counts (a 2-D array, a list of rows, or a
        DataFrame such as pd.crosstab gives: rows the categories of x, columns
        those of y): its observations row after row. A 2-D array given as x
        is refused, since it could be either.
    missing: a code or codes that mean no answer (say -9 or [-9, 99]).
    cells: "closed-form" (default) or "quadrature" (polychoric-cli's default,
        the reference computation). sampler: "independence" (default) or
        "walk"; the quadrature always walks.
    ml: also the maximum-likelihood analysis. threads: 1 runs the chains one
        after another, None or more one per thread; the results never depend on it.
    seed: None gives polychoric-cli's random streams (its bits); a whole
        number from 1 to 2**30 streams of its own.
    progress: the stage and its share done on sys.stderr; None: in an
        interactive session.

    Returns a PairResult. Raises ValueError for data the model cannot take
    (naming x or y and the row), KeyboardInterrupt on Ctrl-C.
    """
    caller = "polychoric.pair"
    n_threads = _check_options(caller, cells, sampler, ml, threads, seed, progress)
    miss = _data.missing_codes(missing, caller)
    labels: Dict[str, Any] = {"x": None, "y": None}
    row_name = None
    table = None
    if counts is not None:
        if x is not None or y is not None:
            raise ValueError(f"{caller}: give two variables (x and y) or a table of counts (counts=), not both")
        table, labels = _counts_table(counts, caller)
        cx = cy = None
    else:
        if y is None:
            x, y, row_name = _two_columns(x, caller)
        elif _data.is_series(x) and _data.is_series(y):
            row_name = _data.row_namer(x.index)
        cx = _data.column(_one_variable(x, "x", caller), "x")
        cy = _data.column(_one_variable(y, "y", caller), "y")
        labels = {"x": _category_labels(x), "y": _category_labels(y)}
    r = _call(_core.run_pair, caller, x=cx, y=cy, counts=table, missing=miss, cells=cells, sampler=sampler,
              ml=bool(ml), threads=n_threads, seed=seed, progress=_progress(progress, caller), row_name=row_name)
    import pandas as pd
    summary = pd.DataFrame(r["summary"], index=pd.Index(r["parameters"], name="parameter"))
    counts_table = np.zeros((r["Kx"], r["Ky"]), dtype=np.int64)
    np.add.at(counts_table, (np.asarray(r["x"]) - 1, np.asarray(r["y"]) - 1), 1)
    categories = {v: [_label(labels[v], code) for code in r[f"{v}_codes"]] for v in ("x", "y")}
    settings = dict(r["settings"], threads=threads, seed=seed, missing=sorted(int(m) for m in set(miss)))
    return PairResult(summary=summary, ml=r["ml"], draws=r["draws"], parameters=list(r["parameters"]),
                      table=counts_table, categories=categories, N=int(r["N"]), correlation=float(r["correlation"]),
                      converged=bool(r["converged"]), settings=settings, warnings=list(r["warnings"]),
                      notes=list(r["notes"]), text=r["text"])


def _label(labels: Any, code: int) -> Any:
    """What category code is: a label (labels a list, by 1-based position),
    a bool, or the code itself."""
    if labels is None:
        return code
    if labels is bool:
        return bool(code)
    return labels[code - 1]


def _category_labels(v: Any) -> Any:
    if _data.is_categorical(v):
        cats = v.cat.categories if _data.is_series(v) else v.categories
        return list(cats)
    dtype = getattr(v, "dtype", None)
    if dtype is not None and (dtype == bool or str(dtype) == "boolean"):
        return bool
    return None


def _one_variable(v: Any, name: str, caller: str) -> Any:
    if _data.is_series(v) or _data.is_categorical(v):
        return v
    a = v if isinstance(v, np.ndarray) else np.asarray(v, dtype=object)
    if a.ndim == 0:
        raise ValueError(f"{caller}: {name} is a single value; expected one value per observation")
    if a.ndim != 1:
        raise ValueError(f"{caller}: {name} has {a.ndim} dimensions; expected one value per observation")
    return v


def _two_columns(x: Any, caller: str) -> Any:
    """pair(df): a DataFrame of two columns is two variables. Anything else
    without y is refused, saying what to write."""
    if _data.is_frame(x):
        if x.columns.name is not None or x.index.name is not None:
            # pd.crosstab names both; a frame of answers seldom has either.
            raise ValueError(f"{caller}: x is a DataFrame with named axes ({x.index.name!r} x {x.columns.name!r}), "
                             f"as pd.crosstab makes a table of counts: for a table write pair(counts=x); for its "
                             f"two columns as two variables, pair(x.iloc[:, 0], x.iloc[:, 1])")
        if x.shape[1] != 2:
            raise ValueError(f"{caller}: x is a DataFrame of {x.shape[1]} column(s); a pair is two variables: give "
                             f"a DataFrame of two columns, or x and y (for more items, polychoric.matrix)")
        return x.iloc[:, 0], x.iloc[:, 1], _data.row_namer(x.index)
    if x is None:
        raise ValueError(f"{caller}: give two variables (x and y), a DataFrame of two columns, or a table of "
                         f"counts (counts=)")
    if np.ndim(x) == 2:
        raise ValueError(f"{caller}: x is a 2-D array, which could be two variables or a table of counts: for a "
                         f"table write pair(counts=x); for two variables' answers, pair(x[:, 0], x[:, 1])")
    raise ValueError(f"{caller}: y is missing: give two variables (x and y), a DataFrame of two columns, or a "
                     f"table of counts (counts=)")


def _counts_table(t: Any, caller: str) -> Any:
    labels: Dict[str, Any] = {"x": None, "y": None}
    if _data.is_frame(t):
        labels = {"x": list(t.index), "y": list(t.columns)}
    try:
        a = np.asarray(t, dtype=float)
    except (TypeError, ValueError):
        raise ValueError(f"{caller}: counts must be a 2-D table of counts (rows: categories of x, columns: "
                         f"categories of y)") from None
    if a.ndim != 2:
        raise ValueError(f"{caller}: counts must be a 2-D table of counts (rows: categories of x, columns: "
                         f"categories of y); it has {a.ndim} dimension(s)")
    if labels["x"] is None:
        # An array's rows and columns are known by their positions.
        labels = {"x": list(range(a.shape[0])), "y": list(range(a.shape[1]))}
    return np.ascontiguousarray(a), labels
