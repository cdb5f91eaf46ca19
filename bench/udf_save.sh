#!/usr/bin/env bash
# Save As of a UDF bridge image (genisoimage -udf -J -R) of a tree of a few
# large files with one file added: with its UDF written again against the
# same Save As with --udf off; warm cache, alternating pairs, medians of
# RUNS runs.
#   bench/udf_save.sh [SIZE_MIB=1024] [FILES=8] [RUNS=5] [WORKDIR=mktemp]
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1024}
files=${2:-8}
runs=${3:-5}
work=${4:-$(mktemp -d)}
cli=$PWD/build/release/src/cli/dravoiso-cli
[ -x "$cli" ] || { echo "build first: ./test.sh" >&2; exit 1; }
. bench/common.sh
mkdir -p "$work/src"
for i in $(seq "$files"); do
  head -c $((size * 1048576 / files)) /dev/urandom >"$work/src/file_$i.bin"
done
genisoimage -quiet -udf -J -R -o "$work/bridge.iso" "$work/src"
rm -rf "$work/src"
echo added >"$work/added.txt"
img=$work/bridge.iso
cat "$img" >/dev/null

save() { "$cli" edit "$img" --add "$work/added.txt" "$@" --save-as "$work/out.iso"; rm -f "$work/out.iso"; }

: >"$work/pairs"
for _ in $(seq "$runs"); do
  echo "$(t save) $(t save --udf off)" >>"$work/pairs"
done
echo "image: $files files, $(stat -c %s "$img") bytes"
printf '%-40s %6s ms %6s ms  ratio %s\n' "save-as with UDF / with --udf off" \
  "$(awk '{print $1}' "$work/pairs" | median)" "$(awk '{print $2}' "$work/pairs" | median)" \
  "$(awk '{printf "%.3f\n", $1 / ($2 ? $2 : 1)}' "$work/pairs" | median)"
rm -rf "$work"
