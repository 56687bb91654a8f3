#!/usr/bin/env bash
# tests/check_layers.sh against a copy of src/ (and of the bindings' folders)
# with one upward include planted at a time, in every form the compiler
# accepts: each must fail the check and be named in its output; the includes
# that do point down must pass. So must every way a package could reach past
# the public API: a core header named directly, through its core/ link or a
# relative path, an internal header of api/, or a public header that
# includes either.
#   check_layers_test.sh CHECK_LAYERS SRC_DIR LAYERS_FILE
set -uo pipefail
check=$1 src=$2 layers=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src" "$work/src"
# The bindings beside it, their links to src/'s folders kept as links (which
# then lead into the copy).
root=$(dirname "$(realpath "$src")")
cp -R -P "$root/bindings" "$work/bindings"
failures=0

# run_case NAME EXPECT(pass|fail) FILE TEXT [NAMED]: TEXT appended to FILE
# (from the root: src/..., bindings/...; made if missing), the check run,
# FILE put back; a failure must name NAMED (by default FILE).
run_case() {
  local name=$1 expect=$2 file=$work/$3 text=$4 named=${5:-$3} out status
  local saved=$work/saved
  local existed=0
  if [[ -e $file ]]; then existed=1; cp "$file" "$saved"; else mkdir -p "$(dirname "$file")"; fi
  printf '%b\n' "$text" >>"$file"
  out=$("$check" "$work/src" "$layers" 2>&1)
  status=$?
  if [[ $existed -eq 1 ]]; then mv "$saved" "$file"; else rm -f "$file"; rmdir "$(dirname "$file")" 2>/dev/null; fi
  if [[ $expect == fail && ( $status -eq 0 || $out != *"$named"* ) ]]; then
    echo "FAIL: $name: the check let it pass or did not name $named (status $status):"
    echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  elif [[ $expect == pass && $status -ne 0 ]]; then
    echo "FAIL: $name: the check refused an include that points down (status $status):"
    echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

up=numerics/planted.hpp  # a leaf: any include of another layer points up
run_case "clean tree" pass src/numerics/number_format.hpp ''
run_case "plain" fail src/$up '#include "app/run_ui.hpp"'
run_case "indented by spaces" fail src/$up '    #include "app/run_ui.hpp"'
run_case "indented by a tab" fail src/$up '\t#include "app/run_ui.hpp"'
run_case "blank after #" fail src/$up '# include "app/run_ui.hpp"'
run_case "blanks and tabs everywhere" fail src/$up ' \t#  \tinclude \t "app/run_ui.hpp"  // why not'
run_case "no blank before the name" fail src/$up '#include"app/run_ui.hpp"'
run_case "angle brackets" fail src/$up '#include <app/run_ui.hpp>'
run_case "angle brackets, blanks" fail src/$up '#  include  <app/run_ui.hpp>'
run_case "relative path" fail src/$up '#include "../app/run_ui.hpp"'
run_case "relative path through ./" fail src/$up '#include "./../app/run_ui.hpp"'
run_case "path through src/" fail src/$up '#include "../../src/app/run_ui.hpp"'
run_case "src/ prefix" fail src/$up '#include "src/app/run_ui.hpp"'
run_case "header that does not exist" fail src/$up '#include "app/no_such_header.hpp"'
run_case "name continued on the next line" fail src/$up '#include \\\n  "app/run_ui.hpp"'
run_case "include through a macro" fail src/$up '#define UP "app/run_ui.hpp"\n#include UP'
run_case "in a source file" fail src/numerics/number_format.cpp '#include "app/run_ui.hpp"'
run_case "sideways: ml does not link cellprob" fail src/ml/planted.hpp '#include "cellprob/rectangle.hpp"'
run_case "a folder no library builds" fail src/stray/stray.hpp '#include "numerics/normal.hpp"' src/stray/
run_case "a source file in no folder" fail src/stray.cpp '#include "numerics/normal.hpp"'

run_case "down: own folder, beside the file" pass src/$up '#include "normal.hpp"'
run_case "down: own folder" pass src/$up '#include <numerics/normal.hpp>'
run_case "down: a folder linked through another" pass src/app/planted.hpp '#include "parallel/worker_pool.hpp"'
run_case "system and third-party headers" pass src/$up '#include <sys/stat.h>\n#include <boost/math/tools/roots.hpp>\n#include <vector>'
run_case "commented out" pass src/$up '// #include "app/run_ui.hpp"'

r=bindings/r/polychoric/src
py=bindings/python/src/polychoric
run_case "binding: a core header" fail $r/polychoric_r.cpp '#include "ml/polychoric_ml.hpp"'
run_case "binding: a core header in angle brackets" fail $py/_core.cpp '#include <matrix/pair_record.hpp>'
run_case "binding: through its core/ link" fail $r/polychoric_r.cpp '#include "core/numerics/bivariate_normal.hpp"'
run_case "binding: a relative path into src/" fail $py/_core.cpp '#include "../../../../src/app/run_result.hpp"'
run_case "binding: an internal header of api/" fail $r/sem_r.cpp '#include "api/detail/pump.hpp"'
run_case "binding: in its own header" fail $r/nearest_r.hpp '#include "matrix/matrix_repair.hpp"'
run_case "binding: a header that does not exist" fail $py/_sem_core.cpp '#include "ml/no_such_header.hpp"'
run_case "binding: through a macro" fail $py/_core.cpp '#define CORE "ml/ml_report.hpp"\n#include CORE'
run_case "public header: a core header" fail src/api/pair.hpp '#include "matrix/pair_run.hpp"'
run_case "public header: an internal one" fail src/api/results.hpp '#include "api/detail/convert.hpp"'
run_case "public header: beside it, internal" fail src/api/results.hpp '#include "detail/core.hpp"'

run_case "binding: the public API, its own files, system headers" pass $r/polychoric_r.cpp '#include "api/sem.hpp"\n#include <api/errors.hpp>\n#include "nearest_r.hpp"\n#include <Rcpp/Lightest>\n#include <random>'
run_case "public header: another public header" pass src/api/results.hpp '#include "api/cancel.hpp"\n#include "errors.hpp"\n#include <random>'
run_case "internal header of api/: the core" pass src/api/detail/planted.hpp '#include "matrix/pair_run.hpp"'

if [[ $failures -gt 0 ]]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "every planted upward include, and every include past the public API, was caught; every allowed one passed"
