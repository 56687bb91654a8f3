"""polychoric.matrix and polychoric.pair: the runs of polychoric-matrix and
polychoric-cli from memory, with the programs' bits."""

from __future__ import annotations

import io
import json
import numbers
import sys
import time
import warnings
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Sequence

import numpy as np

from . import _core, _data

ArrayOrFrame = Any  # numpy.ndarray, or pandas.DataFrame for a DataFrame's input

_CELLS = ("closed-form", "quadrature")
_SAMPLERS = ("independence", "walk")
MAX_SEED = 2 ** 30
_CHAINS = 4  # the core's, for the progress line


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
    for name, value in (("ml", ml), ("progress", progress)):
        if not isinstance(value, (bool, np.bool_)):
            raise TypeError(f"{caller}: {name}={value!r}: expected True or False")
    if threads is not None and (isinstance(threads, (bool, np.bool_)) or not isinstance(threads, numbers.Integral)
                                or threads < 1 or threads > 4096):
        raise ValueError(f"{caller}: threads={threads!r}: expected a whole number from 1 to 4096, or None for "
                         f"every core")
    if seed is not None and (isinstance(seed, (bool, np.bool_)) or not isinstance(seed, numbers.Integral)
                             or not 1 <= seed <= MAX_SEED):
        raise ValueError(f"{caller}: seed={seed!r}: expected a whole number from 1 to {MAX_SEED}, or None for the "
                         f"programs' own random streams")
    return 0 if threads is None else int(threads)


class _ProgressLine:
    """A line on sys.stderr, written over in place, at most ten times a
    second. Called by the core on the calling thread."""

    def __init__(self, what: str, walk: bool):
        self.what = what
        # The walk's chains run in one go; the independence sampler's start
        # with a burn-in round, then blocks of kept draws.
        self.walk = walk
        self.start = time.monotonic()
        self.shown = 0.0
        self.text = ""
        self.chains: Dict[int, Any] = {c: (0, 0.0) for c in range(_CHAINS)}
        self.width = 0
        self.step: Any = None

    def __call__(self, stage: str, done: int, total: int, chain: int, round_: int, pair: int) -> None:
        share = done / total if total > 0 else 1.0
        if stage == "pairs":
            label = "pairs"
            text = f"{done} of {total} pairs ({100 * share:.0f}%)"
        elif stage == "adaptive":
            label = f"adaptive stage, trial {round_ + 1}"
            text = f"{label}: {100 * share:.0f}%"
        elif stage == "chains":
            # The chains run side by side and may be in different rounds: the
            # line follows the last of them, a chain already past it counting whole.
            self.chains[chain] = (round_, share)
            now_round = min(r for r, _ in self.chains.values())
            share = sum(1.0 if r > now_round else f for r, f in self.chains.values()) / len(self.chains)
            if self.walk:
                label = "chains"
            else:
                label = "burn-in" if now_round == 0 else "chains" if now_round == 1 else \
                    f"chains, extension {now_round - 1}"
            text = f"{label}: {100 * share:.0f}%"
        else:  # the ML fit
            label = text = "maximum likelihood: done"
        now = time.monotonic()
        stream = sys.stderr
        if stream is None or text == self.text:
            return
        if _is_terminal(stream):
            if now - self.shown >= 0.1 or done == total:
                self.text, self.shown = text, now
                line = f"{self.what}: {text} ({now - self.start:.0f} s)"
                # Blanks over what a longer line before left.
                self._write(stream, "\r" + line.ljust(self.width))
                self.width = len(line)
        else:
            # A log file or a pipe gets a line per tenth of a stage, and one
            # per trial of the adaptive stage (which may try up to a hundred).
            step = (label, 0 if stage == "adaptive" else int(10 * share))
            if step != self.step:
                self.step, self.text = step, text
                self._write(stream, f"{self.what}: {text} ({now - self.start:.0f} s)\n")

    def close(self) -> None:
        stream = sys.stderr
        if self.text and stream is not None and _is_terminal(stream):
            self._write(stream, "\n")

    @staticmethod
    def _write(stream: Any, s: str) -> None:
        stream.write(s)
        stream.flush()


def _is_terminal(stream: Any) -> bool:
    try:
        return bool(stream.isatty())
    except (AttributeError, ValueError):
        return False


def _call(run: Any, caller: str, progress: bool, what: str, **kwargs: Any) -> Dict[str, Any]:
    walk = kwargs["cells"] == "quadrature" or kwargs["sampler"] == "walk"
    line = _ProgressLine(what, walk) if progress else None
    try:
        return run(progress=line, **kwargs)
    except ValueError as e:
        raise ValueError(f"{caller}: {e}") from None
    finally:
        if line is not None:
            line.close()


# ---- The matrix

@dataclass(repr=False)
class MatrixResult:
    """The polychoric correlation matrix of a set of items, as polychoric-matrix
    writes it.

    median, mean, ml: items x items, the posterior median and mean of rho and
        its maximum-likelihood estimate; 1 on a usable item's diagonal, NaN for a
        pair without a value (a skipped item's row and column, its diagonal too).
        `median` goes straight into a factor analysis that takes a correlation
        matrix.
    se, lower, upper: the posterior sd of rho and its 95% interval.
    n: respondents who answered both items (an item's own answers on the diagonal).
    converged: every parameter of the pair passes R-hat < 1.01 and ESS >= 400.
    These are pandas DataFrames labelled by item for a DataFrame's input,
    numpy arrays otherwise.
    pairs: one row per pair, the columns of pairs.csv.
    eigenvalues: of the median matrix, increasing (over eigen_items, the items
        whose pairs all have a value), and positive_definite.
    repaired: a matrix a factor analysis takes: when the median matrix is not
        positive definite, its repair (polychoric-matrix's
        matrix_repaired.csv: the nearest correlation matrix whose eigenvalues
        are all at least 0.01, each pair weighted by 1 / its posterior sd; see
        polychoric.nearest_correlation), else the median matrix itself.
        repair: how it was made (results.json's "repair"), None when not needed.
    items: the items' names; settings: how the run went; warnings: items or
        pairs left out, one line each; text: the summary polychoric-matrix prints.
    to_dict(): everything, as the program's results.json.
    """

    median: ArrayOrFrame
    mean: ArrayOrFrame
    ml: ArrayOrFrame
    se: ArrayOrFrame
    lower: ArrayOrFrame
    upper: ArrayOrFrame
    n: ArrayOrFrame
    converged: ArrayOrFrame
    pairs: Any
    eigenvalues: np.ndarray
    eigen_items: List[Any]
    positive_definite: bool
    items: List[Any]
    settings: Dict[str, Any]
    warnings: List[str]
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
           sampler: str = "independence", ml: bool = True, threads: Optional[int] = None, seed: Optional[int] = None,
           progress: bool = False) -> MatrixResult:
    """Polychoric correlation of every pair of items, as polychoric-matrix runs it.

    data: a pandas DataFrame (respondents x items) or a 2-D array of integer
        codes. NaN, None and pandas' NA are missing answers; an ordered
        Categorical column is taken by its order (categories 1..n). Each item's
        categories are its observed codes in increasing order; each pair uses
        the respondents who answered both.
    items: for a DataFrame, the columns to use (default every column; they keep
        the frame's order, as polychoric-matrix --items does); for an array,
        one name per column (default V1, V2, ...).
    missing: a code or codes that mean no answer (say -9 or [-9, 99]).
        Negative codes not listed here are refused.
    cells: "closed-form" (default) or "quadrature" (the reference computation,
        several times slower). sampler: "independence" (default) or "walk".
    ml: also the maximum-likelihood estimate of every pair.
    threads: pairs run at once; None: one per core. The results never depend
        on it.
    seed: None gives polychoric-matrix's own random streams (the same bits as
        the program); a whole number from 1 to 2**30 gives streams of its own.
    progress: a line on sys.stderr with the pairs done.

    Returns a MatrixResult. Raises ValueError for data that are not codes
    (naming the column and row), TypeError for options of the wrong type, and
    KeyboardInterrupt on Ctrl-C (the run stops within a second, its threads
    ended). Items and pairs left out are named in a PolychoricWarning.
    """
    caller = "polychoric.matrix"
    n_threads = _check_options(caller, cells, sampler, ml, threads, seed, progress)
    miss = _data.missing_codes(missing, caller)
    labels, codes, source = _data.items_codes(data, items, miss)
    names = [str(x) for x in labels]
    r = _call(_core.run_matrix, caller, progress, "polychoric.matrix", names=names, codes=codes, cells=cells,
              sampler=sampler, ml=bool(ml), threads=n_threads, seed=seed, source=source)
    if r["warnings"]:
        warnings.warn("polychoric.matrix: " + "; ".join(r["warnings"]), PolychoricWarning, stacklevel=2)

    framed = _data.is_frame(data)

    def square(a: np.ndarray) -> ArrayOrFrame:
        if framed:
            import pandas as pd
            return pd.DataFrame(a, index=list(labels), columns=list(labels))
        return a

    settings = dict(r["settings"], threads=threads, seed=seed, missing=sorted(int(m) for m in miss))
    repaired, repair = square(r["median"]), None
    if not r["positive_definite"] and len(r["eigenvalues"]) > 0:
        repair = json.loads(r["results_json"]).get("repair")
        if repair is not None and repair.get("file"):
            rows = repair.pop("matrix")
            repaired = square(np.array([[np.nan if v is None else v for v in row] for row in rows], dtype=float))
    return MatrixResult(
        median=square(r["median"]), mean=square(r["mean"]), ml=square(r["ml"]), se=square(r["se"]),
        lower=square(r["lower"]), upper=square(r["upper"]), n=square(r["n"]), converged=square(r["converged"]),
        pairs=_pairs_frame(r["pairs_csv"]), eigenvalues=np.asarray(r["eigenvalues"], dtype=float),
        eigen_items=[labels[k] for k in r["eigen_items"]], positive_definite=bool(r["positive_definite"]),
        items=list(labels), settings=settings, warnings=list(r["warnings"]), text=r["text"],
        _json=r["results_json"], repaired=repaired, repair=repair)


def _pairs_frame(text: str) -> Any:
    """pairs.csv as pandas reads it: empty fields NaN, item names as text
    (an item called "NA" or "1" stays a name)."""
    import pandas as pd
    text = text.lstrip("\ufeff")
    return pd.read_csv(io.StringIO(text), keep_default_na=False, na_values=[""], float_precision="round_trip",
                       dtype={"item_x": str, "item_y": str, "status": str, "warnings": str})


# ---- The pair

@dataclass(repr=False)
class PairResult:
    """The polychoric correlation of two ordinal variables, as polychoric-cli
    computes it.

    summary: a pandas DataFrame, one row per parameter (rho, Cx[0], ...,
        Cy[0], ...): mean, median, sd, q2.5, q25, q75, q97.5, rhat, ess_bulk,
        ess_tail, mcse (of the mean) and converged (R-hat < 1.01, both ESS >= 400).
    ml: the maximum-likelihood analysis as ml_table gives it (rho, se,
        thresholds, two-step estimate, the G2/X2 test of bivariate normality),
        None with ml=False.
    draws: every kept draw, chains x iterations x parameters (in the order of
        `parameters`).
    table: the Kx x Ky counts; N, correlation (Pearson's of the codes);
    converged: every parameter passes the rule; settings: how the run went;
    warnings: one line each; text: what polychoric-cli prints (print(result)).
    """

    summary: Any
    ml: Optional[Dict[str, Any]]
    draws: np.ndarray
    parameters: List[str]
    table: np.ndarray
    N: int
    correlation: float
    converged: bool
    settings: Dict[str, Any]
    warnings: List[str]
    text: str

    def __str__(self) -> str:
        return self.text

    def __repr__(self) -> str:
        rho = self.summary.loc["rho"]
        kx, ky = self.table.shape
        return (f"<polychoric.PairResult: rho median {rho['median']:.4f}, 95% interval [{rho['q2.5']:.4f}, "
                f"{rho['q97.5']:.4f}]; {kx}x{ky} table, N = {self.N}; "
                f"{'converged' if self.converged else 'NOT converged'}>")


def pair(x: Any, y: Any = None, *, missing: Any = None, cells: str = "closed-form", sampler: str = "independence",
         ml: bool = True, threads: Optional[int] = None, seed: Optional[int] = None,
         progress: bool = False) -> PairResult:
    """Polychoric correlation of two ordinal variables, as polychoric-cli computes it.

    x, y: the two variables' codes 1..K, as polychoric-cli reads them (K is the
        largest code), in arrays, lists or pandas Series of equal length; or
        ordered Categoricals (K: their number of categories). NaN, None,
        pandas' NA and the codes in `missing` are missing: an observation
        missing either is left out. Or, with y None, x is a table of counts
        (2-D: rows the categories of x, columns those of y).
    cells: "closed-form" (default) or "quadrature" (polychoric-cli's default,
        the reference computation). sampler: "independence" (default) or
        "walk"; the quadrature always walks.
    ml: also the maximum-likelihood analysis. threads: 1 runs the chains one
        after another, None or more one per thread; the results never depend on it.
    seed: None gives polychoric-cli's random streams (its bits); a whole
        number from 1 to 2**30 streams of its own.
    progress: a line on sys.stderr with the stage and its share done.

    Returns a PairResult. Raises ValueError for data the model cannot take
    (naming x or y and the observation), KeyboardInterrupt on Ctrl-C.
    """
    caller = "polychoric.pair"
    n_threads = _check_options(caller, cells, sampler, ml, threads, seed, progress)
    miss = _data.missing_codes(missing, caller)
    if y is None:
        kx, ky, cx, cy = _table_codes(x, caller)
    else:
        kx, ky, cx, cy = _pair_codes(x, y, miss, caller)
    r = _call(_core.run_pair, caller, progress, "polychoric.pair", kx=kx, ky=ky, x=cx, y=cy, cells=cells,
              sampler=sampler, ml=bool(ml), threads=n_threads, seed=seed)
    import pandas as pd
    summary = pd.DataFrame(r["summary"], index=pd.Index(r["parameters"], name="parameter"))
    table = np.zeros((r["Kx"], r["Ky"]), dtype=np.int64)
    np.add.at(table, (cx - 1, cy - 1), 1)
    settings = dict(r["settings"], threads=threads, seed=seed, missing=sorted(int(m) for m in miss))
    return PairResult(summary=summary, ml=r["ml"], draws=r["draws"], parameters=list(r["parameters"]), table=table,
                      N=int(r["N"]), correlation=float(r["correlation"]), converged=bool(r["converged"]),
                      settings=settings, warnings=list(r["warnings"]), text=r["text"])


def _table_codes(x: Any, caller: str) -> Any:
    try:
        a = np.asarray(x, dtype=float)
    except (TypeError, ValueError):
        raise ValueError(f"{caller}: with y=None, x must be a 2-D table of counts (rows: categories of x, columns: "
                         f"categories of y); give y for two variables' codes") from None
    if a.ndim != 2:
        raise ValueError(f"{caller}: with y=None, x must be a 2-D table of counts (rows: categories of x, columns: "
                         f"categories of y); it has {a.ndim} dimension(s); give y for two variables' codes")
    bad = ~(np.isfinite(a) & (a >= 0) & (a == np.round(a)) & (a <= np.iinfo(np.int32).max))
    if bad.any():
        i, j = (int(v) for v in np.argwhere(bad)[0])
        raise ValueError(f"{caller}: the count in row {i + 1}, column {j + 1} of the table is {a[i, j]:g}; counts "
                         f"must be whole numbers 0 or more")
    if a.sum() > np.iinfo(np.int32).max:
        raise ValueError(f"{caller}: the table holds {a.sum():.0f} observations; at most {np.iinfo(np.int32).max}")
    kx, ky = a.shape
    counts = a.astype(np.int64).ravel()
    # Cell after cell, row after row: the order polychoric-cli's data file
    # would list them in, which the starting correlation is summed in.
    cx = np.repeat(np.repeat(np.arange(1, kx + 1), ky), counts).astype(np.int32)
    cy = np.repeat(np.tile(np.arange(1, ky + 1), kx), counts).astype(np.int32)
    return kx, ky, cx, cy


def _pair_codes(x: Any, y: Any, missing: Any, caller: str) -> Any:
    got = []
    for name, v in (("x", x), ("y", y)):
        if not (_data.is_series(v) or _data.is_categorical(v)):
            v = np.asarray(v) if not isinstance(v, np.ndarray) else v
            if v.dtype != object and v.ndim == 0:
                raise ValueError(f"{caller}: {name} is a single value; expected one code per observation")
        codes, k = _data.column_codes(v, name, missing, unit="observation")
        got.append((codes, k))
    (cx, kx), (cy, ky) = got
    if len(cx) != len(cy):
        raise ValueError(f"{caller}: x has {len(cx)} observations and y {len(cy)}; expected as many of each")
    both = (cx != _data.MISSING) & (cy != _data.MISSING)
    for name, codes in (("x", cx), ("y", cy)):
        zero = both & (codes == 0)
        if zero.any():
            i = int(np.argmax(zero))
            raise ValueError(f"{caller}: {name}, observation {i + 1}: the code 0; expected codes 1..K, as "
                             f"polychoric-cli reads them (add 1 to every code, or pass an ordered Categorical)")
    cx, cy = cx[both], cy[both]
    if len(cx) == 0:
        raise ValueError(f"{caller}: no observation has both x and y; expected at least one")
    kx = int(cx.max()) if kx is None else kx
    ky = int(cy.max()) if ky is None else ky
    return kx, ky, np.ascontiguousarray(cx), np.ascontiguousarray(cy)
