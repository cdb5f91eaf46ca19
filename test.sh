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

# The tests whose code runs threads (searches beside edits, the tree
# loader's read-ahead, background releases, jobs, the drive layer's
# routes), under the thread sanitizer.
echo "== Thread sanitizer tests"
tsan_tests=(search_test engine_test tree_test base_test convert_test drive_test)
build_tree build/tsan RelWithDebInfo -DDRAVO_TSAN=ON -DDRAVO_BENCH=OFF -DBUILD_TESTING=ON \
  --target "${tsan_tests[@]}"
for t in "${tsan_tests[@]}"; do
  bin=$(find build/tsan/tests -name "$t" -type f -perm -u+x | head -n 1)
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$bin" --gtest_brief=1 --gtest_print_time=0 >"build/tsan/$t.log" 2>&1 || {
    tail -n 80 "build/tsan/$t.log"
    echo "thread sanitizer: $t failed (log build/tsan/$t.log)" >&2
    exit 1
  }
  echo "$t: $(tail -n 1 "build/tsan/$t.log")"
done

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
