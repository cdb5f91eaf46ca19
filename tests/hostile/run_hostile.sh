#!/bin/bash
# Runs the hostile image corpus through dravoiso-cli: info, ls -R, extract
# and edit --save-as (with and without --force), each under a time limit
# and a memory limit. Every command must end by itself (no hang), without a
# crash (exit status below 124), and nothing may be written outside the
# folders the commands were given.
#
# usage: run_hostile.sh CLI MAKE_HOSTILE [SANITIZED(0|1)] [UDF_PATCH]
set -u
CLI=$1
MAKE=$2
SANITIZED=${3:-0}
UDF_PATCH=${4:-}
SECONDS_EACH=20
MEMORY_KB=$((1024 * 1024))

work=$(mktemp -d "${TMPDIR:-/tmp}/hostile.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/img" "$work/out" "$work/saved"
"$MAKE" "$work/img" || { echo "make_hostile failed"; exit 1; }
# The root of this one claims 4 GiB: make the file that long, sparse.
truncate -s 4400M "$work/img/claimed-4g.iso"
# Nodes that are no image: a FIFO (opening it would block) and a device
# that never ends, under an image's name.
mkfifo "$work/img/fifo.iso"
ln -s /dev/zero "$work/img/zero.bin"

# UDF with hostile records: genisoimage's UDF bridge, each case one
# record changed by the patcher (see udf_patch.py), the same moved into a
# metadata partition with both copies of its metadata file damaged,
# folders that all list the root's records, and thousands of links to a
# file whose allocation extents chain through thousands of sectors.
udf_cases=()
if [ -n "$UDF_PATCH" ] && command -v genisoimage >/dev/null && command -v python3 >/dev/null; then
  mkdir -p "$work/udf" "$work/udf-src/dir/sub" "$work/udf-src/empty" "$work/udf-wide" \
    "$work/udf-chain"
  echo hello >"$work/udf-src/a.txt"
  head -c 5000 /dev/urandom >"$work/udf-src/dir/big.bin"
  echo x >"$work/udf-src/dir/sub/leaf.c"
  for i in $(seq 1000 1299); do mkdir "$work/udf-wide/d$i$(printf 'x%.0s' $(seq 190))"; done
  genisoimage -quiet -udf -o "$work/udf/bridge.iso" "$work/udf-src"
  genisoimage -quiet -udf -o "$work/udf/wide.iso" "$work/udf-wide"
  echo hello >"$work/udf-chain/a.txt"
  head -c 8000000 /dev/zero >"$work/udf-chain/big.bin"
  genisoimage -quiet -udf -o "$work/udf/chain.iso" "$work/udf-chain"
  for case in $(python3 "$UDF_PATCH" cases); do
    source=bridge
    [ "$case" = shared-folders ] && source=wide
    [ "$case" = linked-chain ] && source=chain
    python3 "$UDF_PATCH" hostile "$case" "$work/udf/$source.iso" "$work/udf/$case.iso" ||
      { echo "udf_patch.py $case failed"; exit 1; }
    udf_cases+=("$case")
  done
  python3 "$UDF_PATCH" metadata "$work/udf/bridge.iso" "$work/udf/metadata.iso" &&
    python3 "$UDF_PATCH" damage-metadata both "$work/udf/bridge.iso" "$work/udf/metadata-damaged.iso" ||
    { echo "udf_patch.py metadata failed"; exit 1; }
  udf_cases+=(metadata metadata-damaged)
else
  echo "hostile images: no genisoimage or UDF patcher, UDF cases skipped"
fi

if [ "$SANITIZED" = 1 ]; then
  # The address sanitizer reserves far more address space than any limit
  # that would matter; it bounds the heap itself.
  export ASAN_OPTIONS=allocator_may_return_null=1:hard_rss_limit_mb=1024:malloc_limit_mb=1024
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run NAME ARGS...: runs the CLI under the limits; sets $status and $log.
run() {
  local name=$1
  shift
  log="$work/$name.log"
  (
    [ "$SANITIZED" = 1 ] || ulimit -v "$MEMORY_KB"
    exec timeout -k 5 "$SECONDS_EACH" "$CLI" "$@"
  ) >"$log.out" 2>"$log"
  status=$?
  if [ "$status" -ge 124 ]; then
    fail "$name: exit status $status (124: hung, above 128: killed by a signal)"
    sed 's/^/    /' "$log" | head -20
  fi
}

snapshot() {
  find "$work" -path "$work/out" -prune -o -path "$work/saved" -prune -o -path "$work/*.log*" \
    -prune -o -print | sort
}

before=$(snapshot)

# Images with a tree the loader cut: each opens with warnings, and a save
# needs --force.
for image in cycle shared-levels far-extents bad-records deep multi-extent multi-extent-small; do
  img="$work/img/$image.iso"
  run "$image-info" info "$img"
  [ "$status" = 0 ] || fail "$image: info exit $status"
  grep -q '^WARNING: .* left out of ' "$log" || fail "$image: info printed no warning"
  run "$image-ls" ls -R "$img"
  [ "$status" = 0 ] || fail "$image: ls -R exit $status"
  run "$image-extract" extract "$img" -o "$work/out/$image"
  run "$image-save" edit "$img" --save-as "$work/saved/$image.iso"
  [ "$status" = 1 ] || fail "$image: save without --force exit $status"
  [ ! -e "$work/saved/$image.iso" ] || fail "$image: save without --force wrote the image"
  run "$image-force" edit "$img" --force --save-as "$work/saved/$image-forced.iso"
  [ "$status" = 0 ] || fail "$image: save with --force exit $status"
done

# Extraction goes past refused entries and lists them.
for image in far-extents bad-records; do
  run "$image-extract2" extract "$work/img/$image.iso" -o "$work/out/$image-2"
  [ "$status" = 1 ] || fail "$image: extract exit $status, expected 1"
  grep -q '^not extracted: /' "$log" || fail "$image: extract listed no refused entry"
done
[ -s "$work/out/far-extents-2/Z.TXT" ] || fail "far-extents: entries after a refused one missing"
[ ! -e "$work/out/far-extents-2/CUT.BIN" ] || fail "far-extents: partial file left"
[ -s "$work/out/bad-records-2/LAST.TXT" ] || fail "bad-records: entries after a refused one missing"

# Of the multi-extent chains only the good file and its neighbour are
# left, the file whole.
[ "$(stat -c %s "$work/out/multi-extent/GOOD.BIN" 2>/dev/null)" = 2053 ] ||
  fail "multi-extent: GOOD.BIN not extracted whole"
[ -s "$work/out/multi-extent/OTHER.TXT" ] || fail "multi-extent: OTHER.TXT missing"
[ "$(ls "$work/out/multi-extent" | wc -l)" = 2 ] || fail "multi-extent: broken chains extracted"

# A directory claiming 4 GiB loads in bounded memory and saves as it is.
img="$work/img/claimed-4g.iso"
run claimed-ls ls -R "$img"
[ "$status" = 0 ] || fail "claimed-4g: ls -R exit $status"
run claimed-extract extract "$img" -o "$work/out/claimed"
[ "$status" = 0 ] || fail "claimed-4g: extract exit $status"
run claimed-save edit "$img" --save-as "$work/saved/claimed.iso"

# Hostile boot catalog and system area: reported and saved, never a crash.
img="$work/img/hostile-boot.iso"
run boot-info info --json "$img"
[ "$status" = 0 ] || fail "hostile-boot: info exit $status"
grep -q '"entries"' "$log.out" || fail "hostile-boot: no catalog entries reported"
run boot-save edit "$img" --save-as "$work/saved/hostile-boot.iso"
[ "$status" = 0 ] || fail "hostile-boot: save exit $status"
run boot-export boot-export "$img" "$work/saved/hostile-boot.bin"
[ "$status" = 0 ] || fail "hostile-boot: boot-export exit $status"

# Nodes without a size are refused at once, naming themselves.
for node in fifo.iso zero.bin; do
  for command in info ls; do
    run "$node-$command" "$command" "$work/img/$node"
    [ "$status" = 2 ] || fail "$node: $command exit $status, expected 2"
    grep -q "$node: not a regular file or block device" "$log" || fail "$node: no detail"
  done
  run "$node-save" edit "$work/img/$node" --save-as "$work/saved/$node.iso"
  [ "$status" = 2 ] || fail "$node: save exit $status, expected 2"
done

# Searching by name reads the directory records without the tree only
# where the loaded tree would be whole: whatever the image, the output,
# the warnings and the exit status are the tree search's.
for img in "$work"/img/*.iso; do
  [ -f "$img" ] || continue
  image=$(basename "$img" .iso)
  for query in name json; do
    args=(--json)
    [ "$query" = json ] || args=(--name '*')
    run "$image-search" search "$img" "${args[@]}"
    walked=$status
    cp "$log.out" "$log.walked.out"
    cp "$log" "$log.walked"
    export DRAVOISO_SEARCH_WALK=tree
    run "$image-search-tree" search "$img" "${args[@]}"
    unset DRAVOISO_SEARCH_WALK
    [ "$walked" = "$status" ] || fail "$image: search $query exit $walked, the tree's $status"
    cmp -s "$log.out" "$work/$image-search.log.walked.out" ||
      fail "$image: search $query printed other matches than the tree's"
    cmp -s "$log" "$work/$image-search.log.walked" ||
      fail "$image: search $query warned otherwise than the tree's"
  done
done

# The UDF reader meets every image and node of the corpus: a listing or
# an error, never a hang or a crash; an image without UDF is an error.
for img in "$work"/img/*; do
  run "udf-$(basename "$img")" ls --fs udf -R "$img"
  [ "$status" != 0 ] || fail "$(basename "$img"): ls --fs udf listed an image without UDF"
done

# Each hostile UDF: the listing from UDF shows the tree with what was left
# out and why, or refuses the volume saying why; info, the ISO 9660 listing
# and extraction go on. The expected exit status and text of ls --fs udf:
declare -A udf_expect=(
  [indirect-loop]="0 indirect entries chain too long"
  [dir-in-itself]="0 /dir/sub: a directory already listed (a loop)"
  [chain-loop]="0 /dir/big.bin: allocation extents chain in a loop"
  [chain-past]="0 /dir/big.bin: allocation extent: block 2147483632 is outside its partition"
  [bad-tags]="0 /a.txt: file entry: descriptor tag checksum is wrong"
  [file-set-self]="1 root directory: no file entry at block"
  [names]="0 /dir/big?bin: not a usable file name"
  [sizes]="0 /empty: file larger than the image"
  [counts]="0 /dir/big.bin: file entry's fields run past its block"
  [partition-maps]="1 partition map table runs past its block"
  [shared-folders]="0 listing stopped here: more entries than the image holds"
  [linked-chain]="0 listing stopped here: more sectors to read than the image has"
  [metadata]="0 "
  [metadata-damaged]="1 metadata file: file entry: descriptor tag checksum is wrong; its mirror"
)
for case in "${udf_cases[@]}"; do
  img="$work/udf/$case.iso"
  expect=${udf_expect[$case]:-}
  [ -n "$expect" ] || { fail "udf $case: no expectation"; continue; }
  run "udf-$case-ls" ls --fs udf -R "$img"
  [ "$status" = "${expect%% *}" ] || fail "udf $case: ls --fs udf exit $status, expected ${expect%% *}"
  text=${expect#* }
  if [ -n "$text" ]; then
    grep -qF -- "$text" "$log" || fail "udf $case: ls --fs udf did not say \"$text\""
  else
    [ ! -s "$log" ] || fail "udf $case: ls --fs udf warned: $(head -3 "$log")"
    [ "$(wc -l <"$log.out")" = 6 ] || fail "udf $case: ls --fs udf listed $(wc -l <"$log.out") entries, not 6"
  fi
  run "udf-$case-info" info "$img"
  [ "$status" = 0 ] || fail "udf $case: info exit $status"
  run "udf-$case-ls-iso" ls -R "$img"
  run "udf-$case-extract" extract "$img" -o "$work/out/udf-$case"
done

after=$(snapshot)
[ "$before" = "$after" ] || fail "files written outside the destinations: $(diff <(echo "$before") <(echo "$after"))"
leftovers=$(find "$work/saved" -name '*.dravo-*')
[ -z "$leftovers" ] || fail "temporary files left: $leftovers"

if [ "$failures" -ne 0 ]; then
  echo "$failures hostile image check(s) failed"
  exit 1
fi
echo "hostile images: all checks passed"
