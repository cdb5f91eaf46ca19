#!/usr/bin/env bash
# The layer check on a small repository of its own: clean, it passes; each
# upward include, in every form it reads and from src/, tests/, fuzz/ and
# bench/, fails it with the file and the header named.
set -euo pipefail

check=$(realpath "${1:?usage: $0 PATH/TO/CheckLayers.cmake}")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

mkdir -p "$root"/src/{base,iso,tree,engine,ui} "$root"/tests/{support,iso,engine} "$root"/fuzz "$root"/bench
printf '#pragma once\n' > "$root/src/base/errors.h"
printf '#pragma once\n#include "base/errors.h"\n' > "$root/src/iso/iso9660.h"
printf '#pragma once\n#include "iso/iso9660.h"\n' > "$root/src/tree/entry.h"
printf '#pragma once\n#include "tree/entry.h"\n' > "$root/src/engine/control.h"
printf '#pragma once\n#include "engine/control.h"\n' > "$root/src/ui/main_window.h"
printf '#include "iso9660.h"\n#include <vector>\n' > "$root/src/iso/records.cpp"
printf '#pragma once\n#include "iso/iso9660.h"\n' > "$root/tests/support/mini_iso.h"
printf '#pragma once\n' > "$root/tests/engine/tree_compare.h"
printf '#include "support/mini_iso.h"\n#include "iso/iso9660.h"\n' > "$root/tests/iso/records_test.cpp"
printf '#include "tree_compare.h"\n#include "engine/control.h"\n' > "$root/tests/engine/save_test.cpp"
printf '#include "engine/control.h"\n' > "$root/fuzz/fuzz_image.cpp"
printf '#include "ui/main_window.h"\n' > "$root/bench/gui_open.cpp"

run() { cmake -DROOT="$root" -P "$check" 2>&1; }

failures=0
if ! out=$(run); then
  echo "FAIL: the clean tree is refused:"; echo "$out"; failures=1
fi

# file | line to add | what the message must name
cases=(
  'src/iso/records.cpp|#include "tree/entry.h"|src/iso/records.cpp includes "tree/entry.h"'
  'src/iso/records.cpp|#include <tree/entry.h>|src/iso/records.cpp includes <tree/entry.h>'
  'src/iso/records.cpp|#include "../tree/entry.h"|src/iso/records.cpp includes "../tree/entry.h"'
  'src/iso/records.cpp|#  include   "engine/control.h"|src/iso/records.cpp includes "engine/control.h"'
  'src/tree/entry.h|#include "../ui/main_window.h"|src/tree/entry.h includes "../ui/main_window.h"'
  'tests/iso/records_test.cpp|#include "tree/entry.h"|tests/iso/records_test.cpp includes "tree/entry.h"'
  'tests/iso/records_test.cpp|#include "../engine/tree_compare.h"|tests/iso/records_test.cpp includes "../engine/tree_compare.h"'
  'tests/iso/records_test.cpp|#include "../../src/engine/control.h"|tests/iso/records_test.cpp includes "../../src/engine/control.h"'
  'tests/support/mini_iso.h|#include "tree/entry.h"|tests/support/mini_iso.h includes "tree/entry.h"'
  'fuzz/fuzz_image.cpp|#include <ui/main_window.h>|fuzz/fuzz_image.cpp includes <ui/main_window.h>'
  'bench/gui_open.cpp|#include "../src/cli/main.h"|bench/gui_open.cpp includes "../src/cli/main.h"'
)
mkdir -p "$root/src/cli" && printf '#pragma once\n' > "$root/src/cli/main.h"
for c in "${cases[@]}"; do
  IFS='|' read -r file line expected <<<"$c"
  cp "$root/$file" "$root/$file.orig"
  printf '%s\n' "$line" >> "$root/$file"
  if out=$(run); then
    echo "FAIL: $file with $line passes"; failures=1
  elif ! grep -qF "$expected" <<<"$out"; then
    echo "FAIL: $file with $line: the message does not name it:"; echo "$out"; failures=1
  fi
  mv "$root/$file.orig" "$root/$file"
done

# A folder of src/ or tests/ that is in no layer is refused too.
mkdir -p "$root/src/extra" "$root/tests/extra"
printf '#pragma once\n' > "$root/tests/extra/x.h"
out=$(run) && { echo "FAIL: folders in no layer pass"; failures=1; }
grep -qF "src/extra/ is in no layer" <<<"$out" || { echo "FAIL: src/extra/ not named"; failures=1; }
grep -qF "tests/extra/ is in no layer" <<<"$out" || { echo "FAIL: tests/extra/ not named"; failures=1; }

exit $failures
