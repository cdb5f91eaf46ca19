#!/usr/bin/env bash
# Writing images to the disk, until they are on it: `build` of a tree of a
# few large files followed by `sync` against `cp -r` of the same files
# followed by `sync`; and `build` of a many-file tree against `genisoimage
# -J -R` of it (as they return, and each followed by `sync`). Warm cache,
# alternating runs; each output removed and the disk synced before a run,
# untimed. Medians in ms and the median of the pairwise ratios.
#   bench/durable_vs_cp.sh [SIZE_MIB=1024] [FILES=8] [MANY=50000] [RUNS=7] [WORKDIR=mktemp]
# WORKDIR must be on a disk (not a tmpfs) for the sync to mean anything.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1024}
files=${2:-8}
many=${3:-50000}
runs=${4:-7}
work=${5:-$(mktemp -d -p "${TMPDIR:-/var/tmp}")}
cli=$PWD/build/release/src/cli/dravoiso-cli
[ -x "$cli" ] || { echo "build first: ./test.sh" >&2; exit 1; }
. bench/common.sh
mkdir -p "$work/src"
for i in $(seq "$files"); do
  head -c $((size * 1024 * 1024 / files)) /dev/urandom >"$work/src/file_$i.dat"
done
make_many_tree "$work/many" "$many" $((many / 100 > 0 ? many / 100 : 1))
cat "$work/src"/* >/dev/null
sync

# pairs NAME_A 'PREP_A' 'CMD_A' NAME_B 'PREP_B' 'CMD_B': each command after
# its untimed preparation, in turn, $runs times.
pairs() {
  : >"$work/a"; : >"$work/b"; : >"$work/r"
  for _ in $(seq "$runs"); do
    sh -c "$2"; local a; a=$(t sh -c "$3")
    sh -c "$5"; local b; b=$(t sh -c "$6")
    echo "$a" >>"$work/a"; echo "$b" >>"$work/b"
    awk -v a="$a" -v b="$b" 'BEGIN {printf "%.3f\n", a / b}' >>"$work/r"
  done
  printf '%-40s %6d ms   %-34s %6d ms   ratio %s (pairs %s-%s)\n' "$1" "$(median <"$work/a")" \
    "$4" "$(median <"$work/b")" "$(median <"$work/r")" "$(sort -n "$work/r" | head -1)" \
    "$(sort -n "$work/r" | tail -1)"
}

pairs "dravoiso-cli build, sync" "rm -f '$work/o.iso'; sync" "'$cli' build -o '$work/o.iso' '$work/src' && sync" \
  "cp -r, sync" "rm -rf '$work/c'; sync" "cp -r '$work/src' '$work/c' && sync"
pairs "dravoiso-cli build (many)" "rm -f '$work/n.iso'; sync" "'$cli' build -o '$work/n.iso' '$work/many'" \
  "genisoimage -J -R (many)" "rm -f '$work/g.iso'; sync" "genisoimage -quiet -J -R -o '$work/g.iso' '$work/many'"
pairs "dravoiso-cli build (many), sync" "rm -f '$work/n.iso'; sync" "'$cli' build -o '$work/n.iso' '$work/many' && sync" \
  "genisoimage -J -R (many), sync" "rm -f '$work/g.iso'; sync" "genisoimage -quiet -J -R -o '$work/g.iso' '$work/many' && sync"
cmp "$work/c/file_1.dat" "$work/src/file_1.dat"
rm -rf "$work"
