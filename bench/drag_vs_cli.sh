#!/usr/bin/env bash
# Drag and drop of many entries through the window (offscreen) against the
# command line doing the same work, warm cache, alternating runs, medians:
#  - every entry of an image's root dragged out and rendered after the
#    release (extracted into the drag folder under the progress dialog)
#    against `dravoiso-cli extract IMAGE -o DIR` of the same entries named
#    one by one, and of the whole image; with the longest pause of the
#    window's event loop while it ran;
#  - a folder of many files dropped onto the list against the add of
#    `dravoiso-cli edit --add` (the same engine call, timed in the harness),
#    and the whole `edit --add DIR --save-as OUT` for scale.
#   bench/drag_vs_cli.sh [ENTRIES=10000] [DROP_FILES=50000] [RUNS=5] [WORKDIR=mktemp]
# Needs the Release tree built with -DDRAVO_BENCH=ON (./test.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."
entries=${1:-10000}
drop_files=${2:-50000}
runs=${3:-5}
if [ -n "${4:-}" ]; then
  work=$4
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
cli=$PWD/build/release/src/cli/dravoiso-cli
gui=$PWD/build/release/bench/bench_gui_drag
{ [ -x "$cli" ] && [ -x "$gui" ]; } || { echo "build first: ./test.sh" >&2; exit 1; }
. bench/common.sh
mkdir -p "$work/root"
python3 - "$work/root" "$entries" <<'P'
import sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    with open(f'{root}/entry_{i:06d}.txt', 'w') as fh: fh.write('y' * (i % 300))
P
genisoimage -quiet -J -R -o "$work/drag.iso" "$work/root"
rm -rf "$work/root"
make_many_tree "$work/drop" "$drop_files" 500
cat "$work/drag.iso" >/dev/null
# The drag folder goes where the command line extracts to.
export TMPDIR=$work

: >"$work/gdrag"; : >"$work/gdrop"; : >"$work/gadd"; : >"$work/pause"
: >"$work/cx"; : >"$work/cxall"; : >"$work/cadd"
python3 -c "print('\n'.join(f'/entry_{i:06d}.txt' for i in range($entries)))" >"$work/paths"
for _ in $(seq "$runs"); do
  line=$("$gui" "$work/drag.iso" "$work/drop")
  echo "  $line" | tr '\n' ' '; echo
  echo "$line" | sed -n 's/^drag out: \([0-9]*\) ms.*/\1/p' >>"$work/gdrag"
  echo "$line" | sed -n 's/.*longest pause \([0-9]*\) ms.*/\1/p' >>"$work/pause"
  echo "$line" | sed -n 's/^drop: \([0-9]*\) ms.*/\1/p' >>"$work/gdrop"
  echo "$line" | sed -n 's/^add: \([0-9]*\) ms.*/\1/p' >>"$work/gadd"
  x=$(mktemp -d -p "$work")
  # shellcheck disable=SC2046 # one argument per path
  t "$cli" extract "$work/drag.iso" -o "$x" $(cat "$work/paths") >>"$work/cx"
  rm -rf "$x"
  x=$(mktemp -d -p "$work")
  t "$cli" extract "$work/drag.iso" -o "$x" >>"$work/cxall"
  rm -rf "$x"
  t "$cli" edit "$work/drag.iso" --add "$work/drop" --save-as "$work/out.iso" >>"$work/cadd"
  rm -f "$work/out.iso"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
gd=$(median <"$work/gdrag"); cx=$(median <"$work/cx"); cxall=$(median <"$work/cxall")
gp=$(median <"$work/gdrop"); ga=$(median <"$work/gadd"); ca=$(median <"$work/cadd")
echo "drag out of $entries entries: window $gd ms, dravoiso-cli extract of the same paths $cx ms (ratio $(ratio "$gd" "$cx")), of the whole image $cxall ms; longest pause of the window $(median <"$work/pause") ms"
echo "drop of $drop_files files: window $gp ms, the command line's add $ga ms (ratio $(ratio "$gp" "$ga")); dravoiso-cli edit --add --save-as $ca ms"
