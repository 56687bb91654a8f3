#!/usr/bin/env bash
# Fails when a source file includes a header of a folder that is not below its
# own: the layers of src/, from the bottom up, as the README lists them.
set -euo pipefail
src="${1:?usage: check_layers.sh SRC_DIR}"

# folder: the folders it may include besides itself
declare -A allowed=(
  [io]=""
  [parallel]=""
  [numerics]=""
  [random]="numerics"
  [cellprob]="numerics parallel"
  [mcmc]="cellprob numerics parallel random"
  [posterior]="numerics parallel"
  [ml]="cellprob numerics"
  [plot]="posterior numerics io"
  [app]="mcmc cellprob random posterior numerics parallel io ml"
  [matrix]="app mcmc cellprob random posterior numerics parallel io ml"
  [api]="matrix app mcmc cellprob random posterior numerics parallel io ml"
  [mpi]="matrix app mcmc cellprob random posterior numerics parallel io ml"
  [gui]="api app mcmc cellprob random posterior numerics parallel io ml plot"
  [cli]="api mpi matrix app mcmc cellprob random posterior numerics parallel io ml plot"
)

status=0
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  if [[ -z "${allowed[$folder]+set}" ]]; then
    echo "src/$folder: not in the list of layers"
    status=1
    continue
  fi
  while IFS= read -r hit; do
    file=${hit%%:*}
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$hit")
    if [[ "$target" != "$folder" && " ${allowed[$folder]} " != *" $target "* ]]; then
      echo "${file#"$src"/}: includes $target/, which is not below $folder/"
      status=1
    fi
  done < <(grep -rHE '^#include "[^/"]+/' "$dir" || true)
done
[[ $status -eq 0 ]] && echo "layers: every include points down"
exit $status
