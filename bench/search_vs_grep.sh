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
. bench/common.sh

mkdir -p "$work/src"
for i in $(seq "$files"); do
  head -c $((size * 1024 * 1024 / files)) /dev/urandom >"$work/src/file_$i.dat"
done
genisoimage -quiet -J -R -o "$work/big.iso" "$work/src"
make_many_tree "$work/many" "$names" $(( (names + 99) / 100 ))
genisoimage -quiet -J -R -joliet-long -o "$work/many.iso" "$work/many"
rm -rf "$work/many"
cat "$work/big.iso" "$work/src"/* "$work/many.iso" >/dev/null

# A word that is in none of the random files: both read every byte.
compare "search --text (whole image)" "'$cli' search '$work/big.iso' --text Dravo" \
  "grep -c Dravo (same files)" "grep -c Dravo '$work/src'/* || true"
compare "search --name (50,000 names)" "'$cli' search '$work/many.iso' --name '*_00040??_some*'" \
  "isoinfo -J -f | grep -i" "isoinfo -J -f -i '$work/many.iso' | grep -i '_00040.._some'"
# Both find the same entries.
a=$("$cli" search "$work/many.iso" --name '*_00040??_some*' | wc -l)
b=$(isoinfo -J -f -i "$work/many.iso" | grep -ic '_00040.._some' || true)
[ "$a" = "$b" ] || { echo "different counts: $a and $b" >&2; exit 1; }
rm -rf "$work"
