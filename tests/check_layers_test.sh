#!/usr/bin/env bash
# tests/check_layers.sh against a copy of src/ with one upward include planted
# at a time, in every form the compiler accepts: each must fail the check and
# be named in its output; the includes that do point down must pass.
#   check_layers_test.sh CHECK_LAYERS SRC_DIR LAYERS_FILE
set -uo pipefail
check=$1 src=$2 layers=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src" "$work/src"
failures=0

# run_case NAME EXPECT(pass|fail) FILE(relative to src) TEXT [NAMED]: TEXT
# appended to FILE (made if missing), the check run, FILE put back; a failure
# must name NAMED (by default src/FILE).
run_case() {
  local name=$1 expect=$2 file=$work/src/$3 text=$4 named=${5:-src/$3} out status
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
run_case "clean tree" pass numerics/number_format.hpp ''
run_case "plain" fail $up '#include "app/run_ui.hpp"'
run_case "indented by spaces" fail $up '    #include "app/run_ui.hpp"'
run_case "indented by a tab" fail $up '\t#include "app/run_ui.hpp"'
run_case "blank after #" fail $up '# include "app/run_ui.hpp"'
run_case "blanks and tabs everywhere" fail $up ' \t#  \tinclude \t "app/run_ui.hpp"  // why not'
run_case "no blank before the name" fail $up '#include"app/run_ui.hpp"'
run_case "angle brackets" fail $up '#include <app/run_ui.hpp>'
run_case "angle brackets, blanks" fail $up '#  include  <app/run_ui.hpp>'
run_case "relative path" fail $up '#include "../app/run_ui.hpp"'
run_case "relative path through ./" fail $up '#include "./../app/run_ui.hpp"'
run_case "path through src/" fail $up '#include "../../src/app/run_ui.hpp"'
run_case "src/ prefix" fail $up '#include "src/app/run_ui.hpp"'
run_case "header that does not exist" fail $up '#include "app/no_such_header.hpp"'
run_case "name continued on the next line" fail $up '#include \\\n  "app/run_ui.hpp"'
run_case "include through a macro" fail $up '#define UP "app/run_ui.hpp"\n#include UP'
run_case "in a source file" fail numerics/number_format.cpp '#include "app/run_ui.hpp"'
run_case "sideways: ml does not link cellprob" fail ml/planted.hpp '#include "cellprob/rectangle.hpp"'
run_case "a folder no library builds" fail stray/stray.hpp '#include "numerics/normal.hpp"' src/stray/
run_case "a source file in no folder" fail stray.cpp '#include "numerics/normal.hpp"'

run_case "down: own folder, beside the file" pass $up '#include "normal.hpp"'
run_case "down: own folder" pass $up '#include <numerics/normal.hpp>'
run_case "down: a folder linked through another" pass app/planted.hpp '#include "parallel/worker_pool.hpp"'
run_case "system and third-party headers" pass $up '#include <sys/stat.h>\n#include <boost/math/tools/roots.hpp>\n#include <vector>'
run_case "commented out" pass $up '// #include "app/run_ui.hpp"'

if [[ $failures -gt 0 ]]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "every planted upward include was caught; every downward one passed"
