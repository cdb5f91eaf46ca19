#!/usr/bin/env bash
# Times `burn` of a plain ISO to a blank virtual CD-R and `read-cd` of a
# pressed virtual disc against `cp` of the same image, warm cache,
# alternating runs; prints each median and the ratios to cp (1.0 = as fast
# as cp).
#   bench/drive_vs_cp.sh [SIZE_MIB=512] [RUNS=5]
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-512}
runs=${2:-5}
. bench/lib.sh
make_big_iso "$size_mib"
"$cli" vdisc create "$work/pressed.disc" --from "$work/big.iso"
cat "$work/pressed.disc" >/dev/null

burn() { "$cli" vdisc create "$work/r.disc" --blank cd-r && "$cli" burn "virtual:$work/r.disc" "$work/big.iso"; }
: >"$work/burn"; : >"$work/read"; : >"$work/cp"
for _ in $(seq "$runs"); do
  t burn >>"$work/burn"
  t "$cli" read-cd "virtual:$work/pressed.disc" "$work/read.iso" >>"$work/read"
  t cp "$work/big.iso" "$work/copy.iso" >>"$work/cp"
done
cmp "$work/read.iso" "$work/big.iso"
b=$(median <"$work/burn"); r=$(median <"$work/read"); c=$(median <"$work/cp")
echo "image: $(stat -c %s "$work/big.iso") bytes, $runs runs each"
echo "burn median: $b us, read-cd median: $r us, cp median: $c us"
awk -v b="$b" -v r="$r" -v c="$c" 'BEGIN {printf "burn/cp %.2f, read-cd/cp %.2f\n", b / c, r / c}'
