#!/usr/bin/env bash
# Fails when a file of src/ includes a header of a folder that its libraries do
# not link: the layers are the link graph of src/CMakeLists.txt, which CMake
# writes out (cmake/LayerGraph.cmake) as LAYERS_FILE:
#   layer FOLDER: the folders below it      unbuilt FOLDER      source FOLDER/FILE
#   public FOLDER                           binding DIR
#   check_layers.sh SRC_DIR LAYERS_FILE
#
# And the public API: the top-level headers of the public folder may include
# only each other, and the files of each binding folder (DIR from SRC_DIR's
# parent, the project's root) only those headers and their own files, so
# that the packages see plain values alone. A binding's include is resolved
# beside its file, then from src/ (the packages' core/ folders are links to
# the folders of src/, and the path is followed through them).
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

root=$(dirname "$src")

declare -A allowed=() unbuilt=() built=()
public=""
bindings=()
while read -r kind rest; do
  case "$kind" in
    layer) folder=${rest%%:*}; allowed[$folder]=" ${rest#*:} " ;;
    unbuilt) unbuilt[$rest]=1 ;;
    source) built[$rest]=1 ;;
    public) public=$rest ;;
    binding) bindings+=("$rest") ;;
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
  named_folder "$path"
}

# In REPLY: the folder of src/ that a path which reaches no file names among
# its folders ("app/no_such.hpp": app), so that a misspelt header still
# counts; nothing for a path that names none (<sys/stat.h>, <random>).
named_folder() {
  local IFS=/ part
  local -a parts=()
  read -ra parts <<<"$1"
  local last=$((${#parts[@]} - 1))
  for ((i = 0; i < last; i++)); do
    part=${parts[i]}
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

# Every include of the files given, in one pass: the file, the line, the
# include's argument (a name continued by backslashes joined).
includes() {
  [[ $# -gt 0 ]] || return 0
  awk '
  FNR == 1 { text = ""; start = 0 }
  { start = start ? start : FNR }
  /\\$/ { sub(/\\$/, ""); text = text $0; next }
  { text = text $0
    if (match(text, /^[ \t]*#[ \t]*include[ \t]*/)) {
      arg = substr(text, RLENGTH + 1); sub(/[ \t]+$/, "", arg)
      print FILENAME "\t" start "\t" arg
    }
    text = ""; start = 0 }' "$@"
}

# The path of an include's argument in REPLY and how it was written in
# QUOTED (q, a); false for one that names no file (a macro).
include_path() {
  case "$1" in
    \"*) REPLY=${1#\"}; REPLY=${REPLY%%\"*}; QUOTED=q ;;
    \<*) REPLY=${1#<}; REPLY=${REPLY%%>*}; QUOTED=a ;;
    *) return 1 ;;
  esac
}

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
  if ! include_path "$arg"; then
    echo "src/$rel:$line: includes '$arg', which this check cannot follow: name the header in quotes"
    status=1
    continue
  fi
  path=$REPLY
  layer_of "$file" "$path" "$QUOTED"
  target=$REPLY
  if [[ -n $target && $target != "$folder" && ${allowed[$folder]} != *" $target "* ]]; then
    below=$(echo ${allowed[$folder]})
    echo "src/$rel:$line: includes $path, a header of $target/, which $folder/ does not link (below $folder/: ${below:-nothing})"
    status=1
  fi
done < <(includes "${files[@]}")
for file in "$src"/*; do
  if [[ -f $file && $file =~ \.(c|cc|cpp|cxx|h|hh|hpp)$ ]]; then
    echo "src/${file#"$src"/}: in no folder, so in no layer"
    status=1
  fi
done
# In REPLY: where include path $2 (quoted: $3 = q) of binding file $1 leads,
# links followed, or nothing when it reaches no file.
binding_target() {
  local file=$1 path=$2 quoted=$3 base
  local -a bases=()
  [[ $quoted == q ]] && bases+=("${file%/*}")
  bases+=("$src")
  for base in "${bases[@]}"; do
    if [[ -f $base/$path ]]; then
      REPLY=$(realpath "$base/$path")
      return
    fi
  done
  REPLY=
}

# A header of the public API: a file at the top of the public folder.
is_public() {
  local rel=${1#"$src"/}
  [[ -n $public && $1 == "$src"/* && ${rel%%/*} == "$public" && ${rel#*/} != */* ]]
}

# The public headers include only each other.
if [[ -n $public && -d $src/$public ]]; then
  mapfile -d '' headers < <(find "$src/$public" -maxdepth 1 -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.hh' \) -print0 | sort -z)
  while IFS=$'\t' read -r file line arg; do
    rel=${file#"$src"/}
    include_path "$arg" || { echo "src/$rel:$line: includes '$arg', which this check cannot follow: name the header in quotes"; status=1; continue; }
    path=$REPLY
    binding_target "$file" "$path" "$QUOTED"
    target=$REPLY
    if [[ -n $target ]]; then
      [[ $target == "$src"/* ]] || continue
      is_public "$target" && continue
      what=${target#"$src"/}
    else
      named_folder "$path"
      [[ -n $REPLY ]] || continue
      what="$path (no such header)"
    fi
    echo "src/$rel:$line: includes $what, which is no public header of $public/: a public header may include only the others at the top of src/$public/, so that the packages see plain values alone"
    status=1
  done < <(includes "${headers[@]}")
fi

# The bindings include only the public headers and their own files.
for dir in "${bindings[@]}"; do
  if [[ ! -d $root/$dir ]]; then
    echo "$dir: a binding folder the layers name, but no folder"
    status=1
    continue
  fi
  mapfile -d '' sources < <(find "$root/$dir" -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' -o -name '*.h' -o -name '*.hh' -o -name '*.hpp' \) -print0 | sort -z)
  while IFS=$'\t' read -r file line arg; do
    rel=${file#"$root"/}
    include_path "$arg" || { echo "$rel:$line: includes '$arg', which this check cannot follow: name the header in quotes"; status=1; continue; }
    path=$REPLY
    binding_target "$file" "$path" "$QUOTED"
    target=$REPLY
    if [[ -n $target ]]; then
      [[ $target == "$src"/* ]] || continue
      is_public "$target" && continue
      what=${target#"$src"/}
      what="$what, a header of ${what%%/*}/"
    else
      named_folder "$path"
      [[ -n $REPLY ]] || continue
      what="$path, a header of $REPLY/ (no such header)"
    fi
    echo "$rel:$line: includes $what; a binding may include only the public headers of the library (src/$public/*.hpp) and its own files"
    status=1
  done < <(includes "${sources[@]}")
done

[[ $status -eq 0 ]] && echo "layers: every include points down the link graph${public:+; the public headers and the bindings include only the public API}"
exit $status
