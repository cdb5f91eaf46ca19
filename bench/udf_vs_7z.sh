#!/usr/bin/env bash
# Listing a UDF bridge image of a many-file tree: dravoiso-cli ls -R --fs
# udf (its UDF) and ls -R (the tree shown by default, Rock Ridge, chosen
# after counting UDF's files) against 7z l -tudf, warm cache, medians of
# RUNS alternating runs, and the peak memory of each.
#   bench/udf_vs_7z.sh [FILES=50000] [FOLDERS=500] [RUNS=5]
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-50000}
folders=${2:-500}
runs=${3:-5}
cli=$PWD/build/release/src/cli/dravoiso-cli
[ -x "$cli" ] || { echo "build first: ./test.sh" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. bench/common.sh
make_many_tree "$work/src" "$files" "$folders"
genisoimage -quiet -udf -J -R -joliet-long -o "$work/image.iso" "$work/src"
rm -rf "$work/src"
img=$work/image.iso
cat "$img" >/dev/null

# Both list every entry (the folders and the files).
ours=$("$cli" ls -R --fs udf "$img" | wc -l)
[ "$ours" = $((files + folders)) ] || { echo "ls --fs udf listed $ours entries" >&2; exit 1; }
ours=$("$cli" ls -R "$img" | wc -l)
[ "$ours" = $((files + folders)) ] || { echo "ls listed $ours entries" >&2; exit 1; }

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
echo "image: $files files in $folders folders, $(stat -c %s "$img") bytes"
compare "dravoiso-cli ls -R --fs udf" "'$cli' ls -R --fs udf '$img'" "7z l -tudf" "7z l -tudf '$img'"
compare "dravoiso-cli ls -R" "'$cli' ls -R '$img'" "7z l -tudf" "7z l -tudf '$img'"
echo "peak KiB: dravoiso-cli ls -R --fs udf $(peak "$cli" ls -R --fs udf "$img"), dravoiso-cli ls -R $(peak "$cli" ls -R "$img"), 7z l -tudf $(peak 7z l -tudf "$img")"
