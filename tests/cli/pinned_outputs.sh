#!/usr/bin/env bash
# The outputs of the programs on the bundled examples, pinned by their SHA-256:
# a change that is meant to keep every byte (a restructuring, a speed-up) must
# leave this list as it is. A change that is meant to change results updates
# the list (scripts/pin-outputs) and says why in its commit.
#   pinned_outputs.sh SOURCE_DIR POLYCHORIC_MATRIX POLYCHORIC_CLI [--write]
set -euo pipefail
src=$(realpath "$1") matrix=$(realpath "$2") cli=$(realpath "$3") mode=${4:-check}
list="$src/tests/data/pinned_outputs.sha256"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The programs write the full paths of their files into some outputs: they
# run in a scratch folder whose name is then replaced, so that neither the
# checkout's place nor the scratch folder's is part of what is pinned.
mkdir "$work/examples"
cp "$src/examples/items_25.csv" "$src/examples/demo_5x4.txt" "$work/examples/"
cd "$work"
"$matrix" examples/items_25.csv -o items_25 --id-column id --quiet >/dev/null
"$cli" examples/demo_5x4.txt -o demo_5x4.report.txt --cells closed-form --quiet \
  --json demo_5x4.json --draws demo_5x4.draws.csv >/dev/null
sed -i "s|$work/|WORK/|g" demo_5x4.json demo_5x4.report.txt items_25/results.json
files=(items_25/matrix.csv items_25/matrix_mean.csv items_25/matrix_ml.csv items_25/pairs.csv
       items_25/results.json items_25/heatmap.png
       demo_5x4.report.txt demo_5x4.json demo_5x4.draws.csv)
if [ "$mode" = --write ]; then
  sha256sum "${files[@]}" >"$list"
  echo "wrote $list"
  exit 0
fi
if ! sha256sum --quiet -c "$list"; then
  echo "these outputs are no longer the pinned bytes (see $list)" >&2
  exit 1
fi
echo "all ${#files[@]} pinned outputs are the same bytes"
