#!/usr/bin/env bash
# matrix_mpi_test.sh MATRIX MATRIX_MPI ITEMS -- LAUNCHER...
#
# polychoric-matrix-mpi in a job started by LAUNCHER (mpiexec -n 3 ...) writes
# the same output bytes as polychoric-matrix on one and on two threads; a job
# killed midway (SIGKILL to every process of the job) and resumed with
# --resume writes them too; while the job runs, its folder is refused to
# other runs; bad input (a ragged file, a bad option value, a journal of
# other settings) is refused on every rank. ITEMS: a questionnaire with an id
# column and items A1-A5 and C1-C5 (examples/items_25.csv).
set -euo pipefail
matrix="$1"
matrix_mpi="$2"
items="$3"
shift 3
[[ "${1:-}" == "--" ]] && shift
launcher=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The walk: the independence sampler finishes 15 pairs in about a second, too
# soon for the job to be caught running; 45 walked pairs take several.
args=("$items" --id-column id --items A1-A5,C1-C5 --sampler walk -q)  # 10 items, 45 pairs
outputs=(matrix.csv matrix_mean.csv matrix_ml.csv pairs.csv results.json heatmap.png)

fail() { echo "matrix_mpi_test: FAIL: $*"; exit 1; }
same() {
  for f in "${outputs[@]}"; do
    cmp "$work/$1/$f" "$work/$2/$f" || fail "$2/$f differs from $1/$f"
  done
  echo "matrix_mpi_test: $2 has the same bytes as $1"
}
records() {
  if [[ -f "$work/cut/journal.txt" ]]; then echo $(($(wc -l <"$work/cut/journal.txt") - 1)); else echo 0; fi
}

# The runs on one and on two threads side by side: the test holds two cores
# (PROCESSORS 2), and the run on one thread alone would leave one idle.
"$matrix" "${args[@]}" -o "$work/one" --threads 1 &
one=$!
"$matrix" "${args[@]}" -o "$work/two" --threads 2
wait "$one" || fail "the run on one thread ended with status $?"
same one two
"${launcher[@]}" "$matrix_mpi" "${args[@]}" -o "$work/ranks" --threads 1
same one ranks

# A job into a folder that another run holds (here the test, through
# flock(1), as a run holds it) is refused on every rank, and names the holder.
mkdir "$work/held"
echo "pid 4242 on elsewhere: the test" >"$work/held/.polychoric-matrix.lock"
status=0
flock -o "$work/held/.polychoric-matrix.lock" "${launcher[@]}" "$matrix_mpi" "${args[@]}" -o "$work/held" \
  2>"$work/held.err" || status=$?
((status == 2)) || fail "a job into a held folder ended with status $status, not 2"
grep -q "is in use by another run (pid 4242 on elsewhere: the test" "$work/held.err" ||
  fail "the refusal does not name the holder: $(cat "$work/held.err")"
[[ ! -e "$work/held/journal.txt" ]] || fail "a job into a held folder wrote its journal"
echo "matrix_mpi_test: a job into a held folder was refused"

# Bad input is refused on every rank: each rank ends with status 2, rank 0
# alone says why, no rank waits for another, nothing is written. Open MPI ends
# the whole job at the first rank that exits non-zero, which would hide how
# the others end; OMPI_MCA_orte_abort_on_non_zero_status=0 lets each end on
# its own, and each writes its status to a file of its own.
cp "$items" "$work/ragged.csv"
echo "9999,1,2" >>"$work/ragged.csv"
lines=$(wc -l <"$work/ragged.csv")
"$matrix" "$items" --id-column id --items A1-A3 -q -o "$work/other" --threads 1
journal_before=$(cat "$work/other/journal.txt")
refused_on_every_rank() {
  local name=$1 says=$2 folder=$3
  shift 3
  rm -rf "$work/status"
  mkdir "$work/status"
  local status=0
  OMPI_MCA_orte_abort_on_non_zero_status=0 timeout --kill-after=10 120 "${launcher[@]}" bash -c \
    '"$@"; s=$?; echo "$s ${OMPI_COMM_WORLD_SIZE:-${PMI_SIZE:-0}}" >"'"$work"'/status/rank.${OMPI_COMM_WORLD_RANK:-${PMI_RANK:-x}}"; exit $s' \
    rank "$matrix_mpi" "$@" -o "$work/$folder" 2>"$work/refused.err" || status=$?
  ((status != 124 && status != 137)) || fail "$name: the job was still running after 120 s"
  local ranks=0 size=0 f rank_status
  for f in "$work"/status/rank.*; do
    [[ -e $f ]] || continue
    ranks=$((ranks + 1))
    read -r rank_status size <"$f"
    ((rank_status == 2)) || fail "$name: ${f##*/} ended with status $rank_status, not 2"
  done
  ((ranks >= 2 && ranks == size)) || fail "$name: $ranks of the job's $size ranks said how they ended"
  (($(grep -c -F -- "$says" "$work/refused.err") == 1)) ||
    fail "$name: expected the reason once (from rank 0), got: $(cat "$work/refused.err")"
  echo "matrix_mpi_test: $name: refused on all $ranks ranks, with the reason once"
}
refused_on_every_rank "a ragged items file" \
  "ragged.csv:$lines: expected 26 fields as in the header on line 1, found 3" ragged \
  "$work/ragged.csv" --id-column id --items A1-A5,C1 -q
[[ ! -e "$work/ragged" ]] || fail "a ragged items file: the job made its output folder"
refused_on_every_rank "a bad option value" \
  '--threads: expected a whole number from 1 to 4096, found "0"' badoption "${args[@]}" --threads 0
[[ ! -e "$work/badoption" ]] || fail "a bad option value: the job made its output folder"
refused_on_every_rank "a journal of other settings" \
  "was made from different data or settings" other "${args[@]}" --resume
[[ $(cat "$work/other/journal.txt") == "$journal_before" ]] || fail "the journal of other settings was changed"

# Live processes of session $1 (fields after the command name in
# /proc/PID/stat: state ppid pgrp session); zombies hold nothing and are left
# to the shell to reap.
session_pids() {
  local stat line rest state ppid pgrp sid
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    rest="${line##*) }"
    read -r state ppid pgrp sid _ <<<"$rest"
    [[ "$sid" == "$1" && "$state" != Z ]] && echo "${stat//[^0-9]/}"
  done
  return 0
}

# The job in a session of its own (setsid execs in place: its pid is the
# session's), killed once three pairs are in the journal. The launcher puts
# every rank in a process group of its own, so the whole session is killed,
# and the resumed run starts only when none of its processes is left.
setsid "${launcher[@]}" "$matrix_mpi" "${args[@]}" -o "$work/cut" --threads 1 &
job=$!
for ((t = 0; t < 6000; t++)); do
  (($(records) >= 3)) && break
  sleep 0.02
done
# The job holds its folder: a second run into it, MPI or not, is refused
# (status 2) while the job's rank 0 lives, and names it.
status=0
"$matrix" "${args[@]}" -o "$work/cut" --resume 2>"$work/second.err" || status=$?
((status == 2)) || fail "a second run into the job's folder ended with status $status, not 2"
grep -q "is in use by another run (pid " "$work/second.err" || fail "the refusal does not name the job: $(cat "$work/second.err")"
echo "matrix_mpi_test: a second run into the folder of a running job was refused"
for ((t = 0; t < 500; t++)); do
  pids=$(session_pids "$job")
  [[ -z "$pids" ]] && break
  kill -KILL $pids 2>/dev/null || true
  sleep 0.02
done
[[ -z "$(session_pids "$job")" ]] || fail "processes of the killed job are still running"
wait "$job" && fail "the job ended on its own before it was killed"
kept=$(records)
((kept >= 3 && kept < 45)) || fail "$kept pairs in the journal when killed; expected 3 to 44"
for f in "${outputs[@]}"; do
  [[ ! -e "$work/cut/$f" ]] || fail "$f was written before the end"
done
echo "matrix_mpi_test: killed with $kept of 45 pairs in the journal"

"${launcher[@]}" "$matrix_mpi" "${args[@]}" -o "$work/cut" --threads 1 --resume
same one cut
(($(records) == 45)) || fail "$(records) records in the journal after the resumed run"
