#!/usr/bin/env bash
# expect_job_dies.sh SECONDS COMMAND...: passes when COMMAND (an MPI job in
# which a rank dies) ends on its own within SECONDS, with a non-zero status
# and a line on stderr or stdout that names the rank that died.
set -uo pipefail
limit="${1:?usage: expect_job_dies.sh SECONDS COMMAND...}"
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
timeout --kill-after=10 "$limit" "$@" >"$out" 2>&1
status=$?
cat "$out"
if [[ $status -eq 0 ]]; then
  echo "expect_job_dies: the job ended with status 0 although a rank died"
  exit 1
fi
if [[ $status -eq 124 || $status -eq 137 ]]; then
  echo "expect_job_dies: the job was still running after $limit s (a rank waits for a dead one)"
  exit 1
fi
if ! grep -Eq 'rank [0-9]+' "$out"; then
  echo "expect_job_dies: status $status, but no message names the rank that died"
  exit 1
fi
echo "expect_job_dies: the job ended with status $status and said why"
