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
mkdir -p "$work/src"
for i in $(seq "$files"); do
  head -c $((size * 1024 * 1024 / files)) /dev/urandom >"$work/src/file_$i.dat"
done
genisoimage -quiet -J -R -o "$work/image.iso" "$work/src"
cat "$work/image.iso" "$work/src"/* >/dev/null

t() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(( (e - s) / 1000000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# compare NAME_A 'CMD_A' NAME_B 'CMD_B': alternating runs, medians in ms and their ratio.
compare() {
  : >"$work/a"; : >"$work/b"
  for _ in $(seq "$runs"); do
    t sh -c "$2" >>"$work/a"
    t sh -c "$4" >>"$work/b"
  done
  local a b
  a=$(median <"$work/a"); b=$(median <"$work/b")
  printf '%-28s %6d ms   %-12s %6d ms   ratio %s\n' "$1" "$a" "$3" "$b" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a / b}')"
}
compare "dravoiso-cli extract" "rm -rf '$work/x' && mkdir '$work/x' && '$cli' extract '$work/image.iso' -o '$work/x'" \
  "cp -r" "rm -rf '$work/c' && cp -r '$work/src' '$work/c'"
compare "dravoiso-cli build" "rm -f '$work/o.iso' && '$cli' build -o '$work/o.iso' '$work/src'" \
  "cp -r" "rm -rf '$work/c' && cp -r '$work/src' '$work/c'"
cmp "$work/x/file_1.dat" "$work/src/file_1.dat"
rm -rf "$work"
