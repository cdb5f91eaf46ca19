#!/usr/bin/env bash
# Searching an image: `dravoiso-cli search --text` over an image of a few
# large files against `grep -c` over the same files on disk, and `--name`
# over a many-file image against `isoinfo -J -f | grep -i`. Warm cache,
# alternating runs, medians.
#   bench/search_vs_grep.sh [SIZE_MIB=1024] [FILES=8] [NAMES=50000] [RUNS=5] [WORKDIR=mktemp]
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1024}
files=${2:-8}
names=${3:-50000}
runs=${4:-5}
work=${5:-$(mktemp -d)}
cli=$PWD/build/release/src/cli/dravoiso-cli
[ -x "$cli" ] || { echo "build first: ./test.sh" >&2; exit 1; }

mkdir -p "$work/src" "$work/many"
for i in $(seq "$files"); do
  head -c $((size * 1024 * 1024 / files)) /dev/urandom >"$work/src/file_$i.dat"
done
genisoimage -quiet -J -R -o "$work/big.iso" "$work/src"
python3 - "$work/many" "$names" <<'P'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
for n in range(files):
    p = f'{root}/folder_{n // 100:04d}'
    os.makedirs(p, exist_ok=True)
    with open(f'{p}/file_{n:07d}_some_longer_name.txt', 'w') as fh: fh.write('x' * (n % 500))
P
genisoimage -quiet -J -R -joliet-long -o "$work/many.iso" "$work/many"
rm -rf "$work/many"
cat "$work/big.iso" "$work/src"/* "$work/many.iso" >/dev/null

t() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(( (e - s) / 1000000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
compare() {  # NAME_A 'CMD_A' NAME_B 'CMD_B'
  : >"$work/a"; : >"$work/b"
  for _ in $(seq "$runs"); do
    t sh -c "$2" >>"$work/a"
    t sh -c "$4" >>"$work/b"
  done
  local a b
  a=$(median <"$work/a"); b=$(median <"$work/b")
  printf '%-34s %6d ms   %-26s %6d ms   ratio %s\n' "$1" "$a" "$3" "$b" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a / b}')"
}
# A word that is in none of the random files: both read every byte.
compare "search --text (whole image)" "'$cli' search '$work/big.iso' --text Dravo" \
  "grep -c Dravo (same files)" "grep -c Dravo '$work/src'/* || true"
compare "search --name (50,000 names)" "'$cli' search '$work/many.iso' --name '*_00040??_some*'" \
  "isoinfo -J -f | grep -i" "isoinfo -J -f -i '$work/many.iso' | grep -i '_00040.._some'"
# Both find the same entries.
a=$("$cli" search "$work/many.iso" --name '*_00040??_some*' | wc -l)
b=$(isoinfo -J -f -i "$work/many.iso" | grep -ic '_00040.._some')
[ "$a" = "$b" ] || { echo "different counts: $a and $b" >&2; exit 1; }
rm -rf "$work"
