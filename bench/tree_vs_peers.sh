#!/usr/bin/env bash
# Listing and extraction of a many-file image against isoinfo, xorriso,
# bsdtar and 7z, warm cache, medians of RUNS runs.
#   bench/tree_vs_peers.sh [FILES=50000] [FOLDERS=500] [RUNS=5] [WORKDIR=mktemp]
# Extraction goes to fresh folders under WORKDIR (a tmpfs keeps file-system
# state from one run out of the next: `mount -t tmpfs -o size=4g tmpfs DIR`).
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-50000}
folders=${2:-500}
runs=${3:-5}
work=${4:-$(mktemp -d)}
cli=$PWD/build/release/src/cli/dravoiso-cli
[ -x "$cli" ] || { echo "build first: ./test.sh" >&2; exit 1; }
. bench/common.sh
make_many_tree "$work/src" "$files" "$folders"
genisoimage -quiet -J -R -joliet-long -o "$work/image.iso" "$work/src"
rm -rf "$work/src"
img=$work/image.iso
cat "$img" >/dev/null

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
bench() {  # name, command...
  local name=$1; shift
  : >"$work/times"
  for _ in $(seq "$runs"); do t "$@" >>"$work/times"; done
  printf '%-28s %6s ms\n' "$name" "$(median <"$work/times")"
}
fresh() { mktemp -d -p "$work"; }
extract_ours() { "$cli" extract "$img" -o "$(fresh)"; }
extract_bsdtar() { local d; d=$(fresh); (cd "$d" && bsdtar -xf "$img"); }
extract_7z() { 7z x -o"$(fresh)" "$img"; }

echo "image: $files files in $folders folders, $(stat -c %s "$img") bytes"
bench "dravoiso-cli ls -R" "$cli" ls -R "$img"
bench "isoinfo -J -l -i" isoinfo -J -l -i "$img"
bench "7z l" 7z l "$img"
echo "peak KiB: dravoiso-cli ls -R $(peak "$cli" ls -R "$img"), xorriso -find $(peak xorriso -indev "$img" -find /), 7z l $(peak 7z l "$img")"
bench "dravoiso-cli extract" extract_ours
bench "bsdtar -xf" extract_bsdtar
bench "7z x" extract_7z
