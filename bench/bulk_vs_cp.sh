#!/usr/bin/env bash
# Bulk file data: extracting and building a tree of a few large files
# against `cp -r` of the same files, warm cache, alternating runs, medians.
#   bench/bulk_vs_cp.sh [SIZE_MIB=1024] [FILES=8] [RUNS=7] [WORKDIR=mktemp]
# Put WORKDIR on a tmpfs (/dev/shm) to time the copies, not the disk.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1024}
files=${2:-8}
runs=${3:-7}
work=${4:-$(mktemp -d)}
cli=$PWD/build/release/src/cli/dravoiso-cli
[ -x "$cli" ] || { echo "build first: ./test.sh" >&2; exit 1; }
. bench/common.sh
mkdir -p "$work/src"
for i in $(seq "$files"); do
  head -c $((size * 1024 * 1024 / files)) /dev/urandom >"$work/src/file_$i.dat"
done
genisoimage -quiet -J -R -o "$work/image.iso" "$work/src"
cat "$work/image.iso" "$work/src"/* >/dev/null

compare "dravoiso-cli extract" "rm -rf '$work/x' && mkdir '$work/x' && '$cli' extract '$work/image.iso' -o '$work/x'" \
  "cp -r" "rm -rf '$work/c' && cp -r '$work/src' '$work/c'"
compare "dravoiso-cli build" "rm -f '$work/o.iso' && '$cli' build -o '$work/o.iso' '$work/src'" \
  "cp -r" "rm -rf '$work/c' && cp -r '$work/src' '$work/c'"
cmp "$work/x/file_1.dat" "$work/src/file_1.dat"
rm -rf "$work"
