#!/usr/bin/env bash
# Adding one file in place to a many-file image against `ls -R` of the same
# image, warm cache, side by side in one run: each run copies the image
# afresh (not timed), then times `ls -R` of it and `edit --add --save` of
# the copy. With BASELINE_CLI the same edit by that build is timed in the
# same runs (a copy of its own).
#   bench/in_place_vs_ls.sh [FILES=50000] [FOLDERS=500] [RUNS=7] [WORKDIR=mktemp] [BASELINE_CLI]
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-50000}
folders=${2:-500}
runs=${3:-7}
work=${4:-$(mktemp -d)}
baseline=${5:-}
cli=$PWD/build/release/src/cli/dravoiso-cli
[ -x "$cli" ] || { echo "build first: ./test.sh" >&2; exit 1; }
. bench/common.sh
make_many_tree "$work/src" "$files" "$folders"
genisoimage -quiet -J -R -joliet-long -o "$work/image.iso" "$work/src"
rm -rf "$work/src"
img=$work/image.iso
printf 'one more file\n' >"$work/add.txt"
cat "$img" >/dev/null

: >"$work/ls"; : >"$work/add"; : >"$work/base"
for _ in $(seq "$runs"); do
  cp "$img" "$work/w.iso"
  t "$cli" ls -R "$img" >>"$work/ls"
  t "$cli" edit "$work/w.iso" --add "$work/add.txt" --save >>"$work/add"
  if [ -n "$baseline" ]; then
    cp "$img" "$work/b.iso"
    t "$baseline" edit "$work/b.iso" --add "$work/add.txt" --save >>"$work/base"
  fi
done
ls_ms=$(median <"$work/ls")
add_ms=$(median <"$work/add")
printf '%-44s %6d ms\n' "dravoiso-cli ls -R IMAGE" "$ls_ms"
printf '%-44s %6d ms   ratio to ls -R %s\n' "dravoiso-cli edit COPY --add FILE --save" "$add_ms" \
  "$(awk -v a="$add_ms" -v b="$ls_ms" 'BEGIN {printf "%.2f", a / b}')"
if [ -n "$baseline" ]; then
  base_ms=$(median <"$work/base")
  printf '%-44s %6d ms   ratio to ls -R %s\n' "BASELINE_CLI edit COPY --add FILE --save" "$base_ms" \
    "$(awk -v a="$base_ms" -v b="$ls_ms" 'BEGIN {printf "%.2f", a / b}')"
fi
