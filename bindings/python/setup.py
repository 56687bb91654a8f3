# The extension module polychoric._core: pybind11 over the core libraries of
# the polychoric programs (every folder of ../../src without Qt, CLI11 or MPI),
# compiled from the same sources. core/<folder> are symbolic links to them.
import os
import shlex
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

HERE = Path(__file__).resolve().parent
CORE_LIBS = ["io", "parallel", "numerics", "random", "cellprob", "model", "mcmc", "posterior", "ml", "app", "matrix", "sem", "api"]

# Flags that change floating-point results: the package must give the
# programs' bits, so they are refused wherever they come from.
BAD_FLAGS = ("-ffast-math", "-Ofast", "-funsafe-math-optimizations", "-fassociative-math",
             "-freciprocal-math", "-ffp-contract=fast", "-ffp-contract=on", "-mfma")
for var in ("CFLAGS", "CXXFLAGS", "CPPFLAGS"):
    for flag in shlex.split(os.environ.get(var, "")):
        if flag in BAD_FLAGS or flag.startswith("-march="):
            raise SystemExit(f"polychoric: {var} holds {flag}, which changes floating-point results; remove it")

# Sources of the programs alone (the journal, the folder lock, the simulator,
# the SEM files' writer): the module calls none of them.
PROGRAMS_ONLY = {"io/folder_lock.cpp", "matrix/journal.cpp", "matrix/pair_journal.cpp", "matrix/simulate.cpp",
                 "sem/sem_files.cpp"}

# The module's own files first: the slowest to compile, they should not be
# the last ones started.
own_sources = ["src/polychoric/_core.cpp", "src/polychoric/_sem_core.cpp", "src/polychoric/_nearest_core.cpp"]
sources = list(own_sources)
for lib in CORE_LIBS:
    found = sorted(str(p.relative_to(HERE)) for p in (HERE / "core" / lib).glob("*.cpp")
                   if f"{lib}/{p.name}" not in PROGRAMS_ONLY)
    if not found:
        raise SystemExit(f"polychoric: no sources in {HERE / 'core' / lib}; the core folder is missing")
    sources += found


# POLYCHORIC_CORE_ARCHIVE: an archive of the core's position-independent
# objects compiled from these sources with the programs' floating-point flags
# (scripts/test-bindings builds one for both packages): linked as it is, the
# core is not compiled here.
extra_objects = []
archive = os.environ.get("POLYCHORIC_CORE_ARCHIVE", "")
if archive:
    if not Path(archive).is_file():
        raise SystemExit(f"polychoric: POLYCHORIC_CORE_ARCHIVE is {archive}, which is not a file")
    sources = own_sources
    extra_objects = [str(Path(archive).resolve())]

# A changed core header rebuilds the extension (setuptools looks at the
# sources' and these files' times only).
depends = sorted(str(p.relative_to(HERE)) for lib in CORE_LIBS for p in (HERE / "core" / lib).glob("*.hpp"))
depends.append("src/polychoric/_nearest_core.hpp")


def eigen_include():
    for d in ("/usr/include/eigen3", "/usr/local/include/eigen3"):
        if Path(d, "Eigen").is_dir():
            return [d]
    raise SystemExit("polychoric: Eigen 3 headers not found (Debian: libeigen3-dev)")


ext = Pybind11Extension(
    "polychoric._core",
    sources,
    depends=depends,
    include_dirs=["core"] + eigen_include(),
    cxx_std=20,
    # After Python's own flags (-O2 -fwrapv -g), so these win.
    extra_compile_args=["-ffp-contract=off", "-fno-fast-math", "-pthread"],
    extra_link_args=["-pthread"],
    extra_objects=extra_objects,
)

# Compile the ~35 sources side by side: POLYCHORIC_BUILD_JOBS, else every core.
ParallelCompile("POLYCHORIC_BUILD_JOBS", default=0).install()

setup(ext_modules=[ext])
