#!/usr/bin/env bash
# Installs what is missing, builds a Release tree and an address+undefined
# sanitizer tree, runs every test in both, then smoke-runs the fuzz targets.
#   FUZZ_SECONDS=N  seconds per fuzz target (default 30, 0 skips fuzzing)
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

jobs=$(nproc)
echo "== Release build"
build_tree build/release Release -DBUILD_TESTING=ON -DDRAVO_BENCH=ON
echo "== Release tests"
ctest --test-dir build/release --output-on-failure -j "$jobs"

echo "== Sanitizer build"
build_tree build/asan Debug -DDRAVO_SANITIZE=ON -DDRAVO_BENCH=OFF -DBUILD_TESTING=ON
echo "== Sanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

fuzz_seconds=${FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== Fuzz smoke (${fuzz_seconds}s a target)"
  CXX=clang++-14 build_tree build/fuzz Debug -DDRAVO_FUZZ=ON
  for target in build/fuzz/fuzz/fuzz_*; do
    name=$(basename "$target")
    work=$(mktemp -d)
    "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/" "$work" "fuzz/corpus/${name#fuzz_}" >"$work/log" 2>&1 || {
      tail -n 60 "$work/log"
      echo "fuzz target $name failed; crashing input kept in $work" >&2
      exit 1
    }
    grep -E '^Done|#[0-9]+.*DONE' "$work/log" | tail -n 1
    rm -rf "$work"
  done
fi
echo "== All tests passed"
