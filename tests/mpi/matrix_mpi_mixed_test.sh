#!/usr/bin/env bash
# matrix_mpi_mixed_test.sh MATRIX MATRIX_MPI ITEMS -- LAUNCHER...
#
# A mixed questionnaire (ITEMS: tests/data/model/bfi_age.csv, age beside
# three items) over the ranks of a job started by LAUNCHER: its polyserial
# pairs' records travel between ranks as every record does, and the job
# writes the same output bytes as polychoric-matrix on two threads.
set -euo pipefail
matrix="$1"
matrix_mpi="$2"
items="$3"
shift 3
[[ "${1:-}" == "--" ]] && shift
launcher=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
args=("$items" --continuous age -q)
"$matrix" "${args[@]}" -o "$work/threads" --threads 2
"${launcher[@]}" "$matrix_mpi" "${args[@]}" -o "$work/ranks" --threads 1
for f in matrix.csv matrix_mean.csv matrix_ml.csv pairs.csv results.json heatmap.png; do
  cmp "$work/threads/$f" "$work/ranks/$f" || { echo "matrix_mpi_mixed_test: FAIL: ranks/$f differs"; exit 1; }
done
grep -q '^0,age,A1,polyserial,done,' "$work/ranks/pairs.csv" ||
  { echo "matrix_mpi_mixed_test: FAIL: no polyserial pair in pairs.csv"; exit 1; }
echo "matrix_mpi_mixed_test: the job's outputs are the threads' bytes"
