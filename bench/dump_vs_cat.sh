#!/usr/bin/env bash
# Times `dravoiso-cli dump` of a whole plain ISO to /dev/null against `cat`
# of the same file, warm cache, alternating runs; prints each median and the
# ratio cat/dump (1.0 = as fast as cat, above 1 = faster).
#   bench/dump_vs_cat.sh [SIZE_MIB=1024] [RUNS=7]
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
runs=${2:-7}
. bench/lib.sh
make_big_iso "$size_mib"
sectors=$(( $(stat -c %s "$work/big.iso") / 2048 ))

: >"$work/dump"; : >"$work/cat"
for _ in $(seq "$runs"); do
  t "$cli" dump "$work/big.iso" 0 "$sectors" >>"$work/dump"
  t cat "$work/big.iso" >>"$work/cat"
done
d=$(median <"$work/dump"); c=$(median <"$work/cat")
echo "image: $(stat -c %s "$work/big.iso") bytes, $runs runs each"
echo "dump median: $d us"
echo "cat  median: $c us"
awk -v c="$c" -v d="$d" 'BEGIN {printf "ratio cat/dump: %.2f\n", c / d}'
