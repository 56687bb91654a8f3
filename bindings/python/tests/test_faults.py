"""A fault made to happen inside a run (the package's test hook): a thread the
system refuses, a worker pool's task or the maximum-likelihood step out of
memory. Each must come back as a Python exception of its own type, with every
thread of the run ended, and the interpreter must go on to run again."""

import os
from pathlib import Path

import numpy as np
import pytest

pd = pytest.importorskip("pandas")

import polychoric  # noqa: E402
from polychoric import _core  # noqa: E402

ROOT = Path(__file__).resolve().parents[3]
ITEMS = pd.read_csv(ROOT / "examples" / "items_25.csv").drop(columns="id")
A1 = ITEMS["A1"].to_numpy()[:200]
A2 = ITEMS["A2"].to_numpy()[:200]


def threads():
    return len(os.listdir("/proc/self/task"))


@pytest.fixture(autouse=True)
def no_fault_left():
    yield
    _core._clear_faults()


CASES = [
    ("the run's own thread", "thread_start", 0, RuntimeError, lambda: polychoric.pair(A1, A2)),
    ("a chain's thread, another chain running", "thread_start", 2, RuntimeError, lambda: polychoric.pair(A1, A2)),
    ("a matrix's third thread", "thread_start", 3, RuntimeError,
     lambda: polychoric.matrix(ITEMS.iloc[:, :5], threads=4)),
    ("a pool's task of the quadrature", "pool_task", 3, MemoryError,
     lambda: polychoric.pair(A1, A2, cells="quadrature", sampler="walk")),
    ("the maximum-likelihood step", "ml_fit", 0, MemoryError, lambda: polychoric.pair(A1, A2)),
]


@pytest.mark.parametrize("what, site, skip, error, run", CASES, ids=[c[0] for c in CASES])
def test_a_fault_inside_a_run_is_an_exception_and_the_interpreter_goes_on(what, site, skip, error, run):
    polychoric.pair(A1, A2, ml=False)  # what the library keeps is up before the count
    before = threads()
    _core._inject_fault(site, skip)
    with pytest.raises(error) as caught:
        run()
    if site == "thread_start":
        assert "cannot start a thread" in str(caught.value)
    assert threads() == before
    _core._clear_faults()
    assert polychoric.pair(A1, A2, ml=False).N > 150


def test_an_unknown_site_is_refused():
    with pytest.raises(ValueError, match="thread_start"):
        _core._inject_fault("disk", 0)
