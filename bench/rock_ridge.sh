#!/usr/bin/env bash
# Listing and extraction of the 50,000-file image with Rock Ridge (names,
# modes and times read from RRIP fields) against a build that reads the same
# image through Joliet only, and against bsdtar -tvf; warm cache, medians of
# RUNS runs.
#   bench/rock_ridge.sh BASELINE_CLI [FILES=50000] [FOLDERS=500] [RUNS=5] [WORKDIR=mktemp]
# BASELINE_CLI: a dravoiso-cli built without Rock Ridge reading (the
# commit before it), or this one to see the figures alone.
set -euo pipefail
cd "$(dirname "$0")/.."
base=$(realpath "${1:?usage: $0 BASELINE_CLI [FILES] [FOLDERS] [RUNS] [WORKDIR]}")
files=${2:-50000}
folders=${3:-500}
runs=${4:-5}
work=${5:-$(mktemp -d)}
cli=$PWD/build/release/src/cli/dravoiso-cli
[ -x "$cli" ] || { echo "build first: ./test.sh" >&2; exit 1; }
. bench/common.sh
make_many_tree "$work/src" "$files" "$folders"
genisoimage -quiet -J -R -joliet-long -o "$work/image.iso" "$work/src"
rm -rf "$work/src"
img=$work/image.iso
cat "$img" >/dev/null

extract() { local d; d=$(mktemp -d -p "$work"); "$1" extract "$img" -o "$d"; rm -rf "$d"; }

# paired NAME A... -- B...: A and B alternately, RUNS times each; medians
# and the median of the per-pair ratios A/B (a busy machine shifts both).
paired() {
  local name=$1; shift
  local a=() b=()
  while [ "$1" != -- ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  : >"$work/pairs"
  for _ in $(seq "$runs"); do
    local ta tb
    ta=$(t "${a[@]}"); tb=$(t "${b[@]}")
    echo "$ta $tb" >>"$work/pairs"
  done
  printf '%-36s %6s ms %6s ms  ratio %s\n' "$name" \
    "$(awk '{print $1}' "$work/pairs" | median)" "$(awk '{print $2}' "$work/pairs" | median)" \
    "$(awk '{printf "%.3f\n", $1 / ($2 ? $2 : 1)}' "$work/pairs" | median)"
}

echo "image: $files files in $folders folders, $(stat -c %s "$img") bytes"
"$cli" info "$img" | grep rock_ridge
echo "                                      this (Rock Ridge) / other"
paired "ls -R / baseline ls -R (Joliet)" "$cli" ls -R "$img" -- "$base" ls -R "$img"
paired "ls -R / bsdtar -tvf" "$cli" ls -R "$img" -- bsdtar -tvf "$img"
paired "extract / baseline extract (Joliet)" extract "$cli" -- extract "$base"
rm -rf "$work"
