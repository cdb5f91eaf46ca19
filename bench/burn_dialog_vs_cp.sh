#!/usr/bin/env bash
# Times burn and make-from-CD of a plain ISO through the window's dialogs
# (offscreen, virtual drives; from the click that starts the job to the
# dialog idle again) against the command line's burn and read-cd and `cp`
# of the same image, warm cache, alternating runs; prints each median, the
# ratios to cp, and how long Cancel takes to end each job.
#   bench/burn_dialog_vs_cp.sh [SIZE_MIB=512] [RUNS=5]
# Needs the Release tree built with -DDRAVO_BENCH=ON (./test.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-512}
runs=${2:-5}
. bench/lib.sh
gui=build/release/bench/bench_gui_burn
[ -x "$gui" ] || { echo "build bench_gui_burn first (-DDRAVO_BENCH=ON)" >&2; exit 1; }
export DRAVO_DEVICE_NODES=
make_big_iso "$size_mib"
"$cli" vdisc create "$work/pressed.disc" --from "$work/big.iso" >/dev/null
cat "$work/pressed.disc" >/dev/null

# dialog KIND DISC ARG [cancel]: the harness's line; its milliseconds go to
# $work/KIND as microseconds.
dialog() {
  local line
  line=$(DRAVO_VIRTUAL_DRIVES="$2" "$gui" "$1" "$3" ${4:+"$4"} 2>/dev/null)
  echo "  dialog $1${4:+ (cancel)}: $line"
  [ -n "${4:-}" ] || echo "$line" | sed -n 's/^[^:]*: \([0-9]*\) ms.*/\1000/p' >>"$work/$1"
}
blank() { "$cli" vdisc create "$work/r.disc" --blank cd-r >/dev/null; }
cli_burn() { "$cli" burn "virtual:$work/r.disc" "$work/big.iso"; }

: >"$work/burn"; : >"$work/read"; : >"$work/cliburn"; : >"$work/cliread"; : >"$work/cp"
: >"$work/cpsync"
# Each timed command starts with no dirty data of the one before waiting to
# be written back (the burn flushes the disc file at its end), and writes a
# new file: the reads flush the image and its folder before they report
# success, and on a file system mounted with online discard the flush after
# replacing a large file also waits for the old file's blocks to be
# discarded (a second or more here), which a plain `cp` never waits for.
fresh() { rm -f "$@"; sync; }
for _ in $(seq "$runs"); do
  blank && sync
  dialog burn "$work/r.disc" "$work/big.iso"
  fresh "$work/read.iso"
  dialog read "$work/pressed.disc" "$work/read.iso"
  blank && sync
  t cli_burn >>"$work/cliburn"
  fresh "$work/cliread.iso"
  t "$cli" read-cd "virtual:$work/pressed.disc" "$work/cliread.iso" >>"$work/cliread"
  fresh "$work/copy.iso"
  t cp "$work/big.iso" "$work/copy.iso" >>"$work/cp"
  # The same copy made durable, as the burn and the reads make their output.
  fresh "$work/copy.iso"
  t sh -c "cp '$work/big.iso' '$work/copy.iso' && sync" >>"$work/cpsync"
  sync
done
cmp "$work/read.iso" "$work/big.iso"
blank
dialog burn "$work/r.disc" "$work/big.iso"
"$cli" vdisc extract "$work/r.disc" "$work/back.iso" >/dev/null
cmp "$work/back.iso" "$work/big.iso"
blank
dialog burn "$work/r.disc" "$work/big.iso" cancel
dialog read "$work/pressed.disc" "$work/part.iso" cancel

b=$(median <"$work/burn"); r=$(median <"$work/read"); c=$(median <"$work/cp")
cb=$(median <"$work/cliburn"); cr=$(median <"$work/cliread"); cs=$(median <"$work/cpsync")
echo "image: $(stat -c %s "$work/big.iso") bytes, $runs runs each"
echo "medians (us): dialog burn $b, dialog read $r, cli burn $cb, cli read-cd $cr, cp $c, cp and sync $cs"
awk -v b="$b" -v r="$r" -v cb="$cb" -v cr="$cr" -v c="$c" -v cs="$cs" 'BEGIN {
  printf "to cp:          dialog burn %.2f, dialog read %.2f, cli burn %.2f, cli read-cd %.2f\n",
         b / c, r / c, cb / c, cr / c
  printf "to cp and sync: dialog burn %.2f, dialog read %.2f, cli burn %.2f, cli read-cd %.2f\n",
         b / cs, r / cs, cb / cs, cr / cs }'
