#!/usr/bin/env bash
# Reading UDF into the entry tree: `search --fs udf --name '*'` (every
# entry, through the tree) of a many-file UDF bridge image against
# `7z l -tudf` (time and peak memory), and `extract --fs udf` of an image of
# a few large files against `cp -r` of the same files; warm cache,
# alternating runs, medians. (`ls --fs udf` lists without the tree:
# bench/udf_vs_7z.sh.)
#   bench/udf_vs_peers.sh [FILES=50000] [FOLDERS=500] [SIZE_MIB=1024] [LARGE=8] [RUNS=5] [WORKDIR]
# Put WORKDIR on a tmpfs (/dev/shm) to time the copies, not the disk.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-50000}
folders=${2:-500}
size=${3:-1024}
large=${4:-8}
runs=${5:-5}
work=${6:-$(mktemp -d)}
cli=$PWD/build/release/src/cli/dravoiso-cli
[ -x "$cli" ] || { echo "build first: ./test.sh" >&2; exit 1; }
. bench/common.sh
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

make_many_tree "$work/many" "$files" "$folders"
genisoimage -quiet -udf -J -R -joliet-long -o "$work/many.iso" "$work/many"
rm -rf "$work/many"
cat "$work/many.iso" >/dev/null
echo "many: $files files in $folders folders, $(stat -c %s "$work/many.iso") bytes"
compare "dravoiso-cli search --fs udf" "'$cli' search --fs udf --name '*' '$work/many.iso'" \
  "7z l -tudf" "7z l -tudf '$work/many.iso'"
echo "peak KiB: dravoiso-cli search --fs udf $(peak "$cli" search --fs udf --name '*' "$work/many.iso")," \
  "7z l -tudf $(peak 7z l -tudf "$work/many.iso")"
rm -f "$work/many.iso"

mkdir -p "$work/src"
for i in $(seq "$large"); do
  head -c $((size * 1024 * 1024 / large)) /dev/urandom >"$work/src/file_$i.dat"
done
genisoimage -quiet -udf -J -R -o "$work/large.iso" "$work/src"
cat "$work/large.iso" "$work/src"/* >/dev/null
compare "dravoiso-cli extract --fs udf" \
  "rm -rf '$work/x' && mkdir '$work/x' && '$cli' extract --fs udf '$work/large.iso' -o '$work/x'" \
  "cp -r" "rm -rf '$work/c' && cp -r '$work/src' '$work/c'"
cmp "$work/x/file_1.dat" "$work/src/file_1.dat"
rm -rf "$work"
