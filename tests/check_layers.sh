#!/usr/bin/env bash
# Fails when a file of src/ includes a header of a folder that its libraries do
# not link: the layers are the link graph of src/CMakeLists.txt, which CMake
# writes out (cmake/LayerGraph.cmake) as LAYERS_FILE:
#   layer FOLDER: the folders below it      unbuilt FOLDER      source FOLDER/FILE
#   check_layers.sh SRC_DIR LAYERS_FILE
#
# Every form the compiler takes counts: any blanks before and after the '#'
# ("  #  include"), quotes or angle brackets, no blank before the name, a name
# split over lines by a backslash, a path through "..", "./" or "src/". A path
# is resolved as the compiler would (quotes: first beside the including file,
# then from src/), and it names a layer when it leads to a file in a folder of
# src/ or, failing that, when one of its components is a folder of src/ (so a
# misspelt header still counts). An include through a macro cannot be followed
# and is refused. Headers are checked against their folder; a source file that
# no target of this configuration builds (the MPI program without MPI) is
# skipped and said so.
set -euo pipefail
src="${1:?usage: check_layers.sh SRC_DIR LAYERS_FILE}"
layers="${2:?usage: check_layers.sh SRC_DIR LAYERS_FILE}"
src=$(realpath "$src")

declare -A allowed=() unbuilt=() built=()
while read -r kind rest; do
  case "$kind" in
    layer) folder=${rest%%:*}; allowed[$folder]=" ${rest#*:} " ;;
    unbuilt) unbuilt[$rest]=1 ;;
    source) built[$rest]=1 ;;
  esac
done <"$layers"
if [[ ${#allowed[@]} -eq 0 ]]; then
  echo "$layers: no layers in it (is it the file CMake writes?)"
  exit 1
fi

# "a/./b/../c" as "a/c", in REPLY, without a process per include.
normalise() {
  local IFS=/ part
  local -a out=()
  for part in $1; do
    case "$part" in
      '' | .) ;;
      ..) [[ ${#out[@]} -gt 0 ]] && unset 'out[${#out[@]}-1]' ;;
      *) out+=("$part") ;;
    esac
  done
  REPLY="/${out[*]}"
}

# In REPLY: the folder of src/ that include path $2 (quoted: $3 = q) of file
# $1 reaches, or nothing when it reaches none.
layer_of() {
  local file=$1 path=$2 quoted=$3 base part
  local -a bases=()
  [[ $quoted == q ]] && bases+=("${file%/*}")
  bases+=("$src")
  for base in "${bases[@]}"; do
    normalise "$base/$path"
    if [[ -e $REPLY && $REPLY == "$src"/*/* ]]; then
      REPLY=${REPLY#"$src"/}
      REPLY=${REPLY%%/*}
      return
    fi
  done
  local IFS=/
  for part in $path; do
    if [[ -n $part && $part != . && $part != .. && -d $src/$part && -n ${allowed[$part]+set}${unbuilt[$part]+set} ]]; then
      REPLY=$part
      return
    fi
  done
  REPLY=
}

status=0
declare -A skipped=()
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  if [[ -n ${unbuilt[$folder]+set} ]]; then
    echo "src/$folder/: not built in this configuration, not checked"
    skipped[$folder]=1
  elif [[ -z ${allowed[$folder]+set} ]]; then
    echo "src/$folder/: no library of src/CMakeLists.txt builds it, so it has no place in the layers"
    skipped[$folder]=1
    status=1
  fi
done

# Every include of every file in a folder, in one pass: the file, the line,
# the include's argument (a name continued by backslashes joined).
mapfile -d '' files < <(find "$src" -mindepth 2 -type f -print0 | sort -z)
reported=""
while IFS=$'\t' read -r file line arg; do
  rel=${file#"$src"/}
  folder=${rel%%/*}
  [[ -n ${skipped[$folder]+set} ]] && continue
  if [[ $rel =~ \.(c|cc|cpp|cxx)$ && -z ${built[$rel]+set} ]]; then
    if [[ $reported != "$rel" ]]; then
      echo "src/$rel: not built in this configuration, not checked"
      reported=$rel
    fi
    continue
  fi
  case "$arg" in
    \"*) path=${arg#\"}; path=${path%%\"*}; quoted=q ;;
    \<*) path=${arg#<}; path=${path%%>*}; quoted=a ;;
    *)
      echo "src/$rel:$line: includes '$arg', which this check cannot follow: name the header in quotes"
      status=1
      continue ;;
  esac
  layer_of "$file" "$path" "$quoted"
  target=$REPLY
  if [[ -n $target && $target != "$folder" && ${allowed[$folder]} != *" $target "* ]]; then
    below=$(echo ${allowed[$folder]})
    echo "src/$rel:$line: includes $path, a header of $target/, which $folder/ does not link (below $folder/: ${below:-nothing})"
    status=1
  fi
done < <(if [[ ${#files[@]} -gt 0 ]]; then awk '
  FNR == 1 { text = ""; start = 0 }
  { start = start ? start : FNR }
  /\\$/ { sub(/\\$/, ""); text = text $0; next }
  { text = text $0
    if (match(text, /^[ \t]*#[ \t]*include[ \t]*/)) {
      arg = substr(text, RLENGTH + 1); sub(/[ \t]+$/, "", arg)
      print FILENAME "\t" start "\t" arg
    }
    text = ""; start = 0 }' "${files[@]}"; fi)
for file in "$src"/*; do
  if [[ -f $file && $file =~ \.(c|cc|cpp|cxx|h|hh|hpp)$ ]]; then
    echo "src/${file#"$src"/}: in no folder, so in no layer"
    status=1
  fi
done
[[ $status -eq 0 ]] && echo "layers: every include points down the link graph"
exit $status
