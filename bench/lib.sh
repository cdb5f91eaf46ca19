# Shared by the bench scripts: the CLI, a work folder, a large test image and
# the timing helpers.
# shellcheck shell=bash

cli=build/release/src/cli/dravoiso-cli
[ -x "$cli" ] || { echo "build first: ./test.sh" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make_big_iso SIZE_MIB: $work/big.iso, one file of random bytes, made by
# genisoimage and read once so the page cache is warm.
make_big_iso() {
  mkdir "$work/src"
  head -c $(($1 * 1024 * 1024)) /dev/urandom >"$work/src/big.dat"
  genisoimage -quiet -o "$work/big.iso" "$work/src"
  rm -r "$work/src"
  cat "$work/big.iso" >/dev/null
}

# t CMD...: microseconds CMD took (its output dropped).
t() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(( (e - s) / 1000 )); }
# median < numbers
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
